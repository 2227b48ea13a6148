#include "base/netstream/comprw.h"

#include "platform/clock.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <typeinfo>
#include <unordered_map>

#include "base/netstream/comprw_coll.h"
#include "base/collections/sortcoll.h"
#include "base/errors/errors.h"
#include "base/object/scopeexit.h"
#include "platform/taskterminate.h"
#include "platform/mutex.h"

namespace qv {

namespace {

TNetLogProc gLogProc = nullptr;

void NetLog(int code, const std::string& text) {
  if (gLogProc) gLogProc(code, text);
  else LogMessage(code, text);
}

uint64_t SteadyTicks() { return uint64_t(platform::Clock().NowMs()); }

bool IsBooleanType(const TTypeInfo* t) { return t == TypeInfo<bool>(); }
bool IsDateTimeType(const TTypeInfo* t) { return t == TypeInfo<TDateTime>() || t->Name == "TDateTime"; }
bool IsIntervalType(const TTypeInfo* t) { return t->Name == "TDTInterval"; }

// "P%dDT%dH%dM%dS" / "PT%dH%dM%dS"; milliseconds dropped; "-" for negatives.
std::string DurationText(double v) {
  if (!std::isfinite(v) || std::fabs(v) > 1e12) return "PT0H0M0S";  // no real interval is that long
  if (v < 0) return "-" + DurationText(-v);
  double whole = std::trunc(v);
  int64_t totalSec = int64_t(std::floor((v - whole) * 86400.0 + 1e-7));
  if (totalSec >= 86400) totalSec = 86399;
  int64_t h = totalSec / 3600, m = totalSec / 60 % 60, s = totalSec % 60;
  char buf[96];
  if (whole != 0)
    std::snprintf(buf, sizeof buf, "P%lldDT%lldH%lldM%lldS", (long long)whole, (long long)h, (long long)m,
                  (long long)s);
  else
    std::snprintf(buf, sizeof buf, "PT%lldH%lldM%lldS", (long long)h, (long long)m, (long long)s);
  return buf;
}

platform::TMutex gSelfDescribingLock;
std::vector<TClass>& SelfDescribingClasses() REQUIRES(gSelfDescribingLock) {
  static std::vector<TClass> list GUARDED_BY(gSelfDescribingLock);
  return list;
}

thread_local bool tPendingSet = false;
thread_local std::string tPendingMask;

}  // namespace

void SetNetLogProc(TNetLogProc proc) { gLogProc = proc; }

bool NetValueCannotLog(const TPropInfo* prop, bool writing) {
  if (!(writing ? prop->FieldGet : prop->FieldSet)) return false;
  switch (prop->Kind()) {
    case tkInteger:
    case tkInt64:
    case tkFloat:
    case tkString:
    case tkLString:
    case tkChar:
    case tkSet: return true;
    // Writing an enumeration logs a value out of range; reading one cannot.
    case tkEnumeration: return !writing || IsBooleanType(prop->PropType);
    default: return false;
  }
}

std::string NetDurationText(double days) { return DurationText(days); }

// ------------------------------------------------------------------ filters

namespace {
// The transfer filter keeps no state (it ignores SetNext): every writer
// installs the same one. It lives as long as the process, so it keeps no
// count either: every writer of every thread takes and drops a reference to
// it, and a shared counter made each one wait for the others' cache line.
class TProcessTransferFilter final : public TTransferNetWriterFilterClass {
 public:
  int32_t _AddRef() override { return 1; }
  int32_t _Release() override { return 1; }
};

const TIntfPtr<INetWriterFilter>& TransferFilter() {
  // Never freed, and held by a plain pointer as well: the pointer below lets
  // go of it (uncounted) when the process ends.
  static TProcessTransferFilter* const instance = new TProcessTransferFilter;
  static const TIntfPtr<INetWriterFilter> filter(instance);
  return filter;
}
}  // namespace

const void* NetTransferFilterIdentity() { return TransferFilter().Get(); }

void TTransferNetWriterFilterClass::Allows(TNetWriter&, TSortCollection*, bool& allow, TIdentItem* item) {
  allow = allow && ItemCanBeTransfered(item);
}

// ------------------------------------------------------------------ writer

TNetWriter::TNetWriter(TStream* structureStream, std::string_view maskText, TStream& valueStream)
    : Form(TForm::TwoStream), Target(&valueStream), StructureStream(structureStream) {
  AddTransferFilter();
  Mask = MaskFromText(maskText);
  HasStructure = structureStream != nullptr;
  if (structureStream) StructureStart = structureStream->Position();
  ValueStart = valueStream.Position();
}

TNetWriter::TNetWriter(TStream& stream, std::string_view maskText) : TNetWriter(&stream, maskText, stream) {
  Form = TForm::OneStream;
  StructureStream = nullptr;
  HasStructure = true;
  LengthPosition = stream.Position();
  const char zeros[4] = {0, 0, 0, 0};
  stream.WriteBuffer(zeros, 4);
}

TNetWriter::TNetWriter(std::string& out, std::string_view maskText) : Form(TForm::OneStream), DirectOut(&out) {
  AddTransferFilter();
  if (maskText != "*") Mask = MaskFromText(maskText);  // "*": no mask, as MaskFromText answers
  HasStructure = true;
  LengthPosition = int64_t(out.size());
  out.append(4, '\0');
}

TNetWriter::TNetWriter(TStream& stream, TSelfDescribingForm form) : Form(TForm::SelfDescribing), Target(&stream) {
  AddTransferFilter();
  XmlMode = form.Xml;
  WriteAll = form.Xml;
  SelfDescribing = true;
  ValueStart = stream.Position();
}

TNetWriter::~TNetWriter() = default;

void TNetWriter::AddFilter(const TIntfPtr<INetWriterFilter>& filter) {
  if (!filter) return;
  filter->SetNext(Filter);
  Filter = filter;
  TransferOnly = false;
}

// The transfer filter every writer installs first, which alone makes a chain
// the plain paths may read as "transfer only".
void TNetWriter::AddTransferFilter() {
  // The first link: the chain before it is empty, and the filter keeps no
  // next link (its SetNext does nothing), so it is simply the chain.
  Filter = TransferFilter();
  TransferOnly = true;
}

uint64_t TNetWriter::Ticks() { return SteadyTicks(); }

namespace {
// Streams take at most 2 GB per call.
void WriteBytes(TStream& s, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    size_t n = std::min<size_t>(bytes.size() - done, size_t(1) << 30);
    s.WriteBuffer(bytes.data() + done, int32_t(n));
    done += n;
  }
}
}  // namespace

namespace {
// The structure block's size of the last writes into byte strings, by the
// root's class, per thread: a record written again mostly has the same.
struct TStructureSizeMemo {
  std::array<std::pair<const void*, size_t>, 4> Slots{};
  unsigned Next = 0;
};
constinit thread_local TStructureSizeMemo tStructureSizes;
}  // namespace

size_t TNetWriter::RememberedStructureSize(TPersistent* root) {
  const void* key = root->ClassType();
  for (const auto& e : tStructureSizes.Slots)
    if (e.first == key) return e.second;
  return 0;
}

void TNetWriter::RememberStructureSize(TPersistent* root, size_t size) {
  if (!root) return;
  const void* key = root->ClassType();
  TStructureSizeMemo& m = tStructureSizes;
  for (auto& e : m.Slots)
    if (e.first == key) {
      e.second = size;
      return;
    }
  m.Slots[m.Next] = {key, size};
  m.Next = (m.Next + 1) % unsigned(m.Slots.size());
}

void TNetWriter::FinishOutput() {
  if (Finished) return;
  Finished = true;
  switch (Form) {
    case TForm::SelfDescribing:
      if (!KeepOwnValues) WriteBytes(*Target, Values);
      break;
    case TForm::TwoStream:
      if (StructureStream && !Structure.empty()) {
        StructureStream->SetPosition(StructureStart);
        WriteBytes(*StructureStream, Structure);
      }
      WriteBytes(*Target, Values);
      break;
    case TForm::OneStream: {
      // Nothing written (a nil object): the length stays 0. An object whose
      // values are all left out still gets its structure, so that it reads
      // back as an object rather than as nil.
      if (Structure.empty()) break;
      if (Structure.size() > size_t(INT32_MAX)) throw ENetWriteError("Stream write error");
      const uint32_t n = uint32_t(Structure.size());
      const char head[4] = {char(n), char(n >> 8), char(n >> 16), char(n >> 24)};
      // The value block's buffer, with room for what goes before it, gets
      // the output so far, the length and the structure there and becomes
      // the output.
      auto handOver = [&](std::string& out) {
        char* v = Values.data();
        std::memcpy(v, out.data(), out.size());
        std::memcpy(v + LengthPosition, head, 4);
        std::memcpy(v + out.size(), Structure.data(), Structure.size());
        out = std::move(Values);
        Values.clear();
      };
      if (DirectOut && ValuesFront > 0) {
        std::string& out = *DirectOut;
        const size_t front = out.size() + Structure.size();
        RememberStructureSize(RootObject, Structure.size());
        // The room kept before the value block is made the size of what
        // goes there (it already is when the structure is as long as the
        // last one of the class), and filled.
        if (front != ValuesFront) Values.replace(0, ValuesFront, front, '\0');
        handOver(out);
        ValuesFront = 0;
        break;
      }
      if (DirectOut && Values.size() <= 4096) {
        std::string& out = *DirectOut;
        const size_t front = out.size() + Structure.size();
        if (front + Values.size() <= Values.capacity()) {
          // The value block's buffer has room for what goes before it: the
          // result is built in it (one move of the values, no new buffer)
          // and handed over.
          Values.insert(size_t(0), front, '\0');
          handOver(out);
          break;
        }
        // Else the value block is appended behind the structure, in a result
        // sized once.
        out.reserve(out.size() + Structure.size() + Values.size());
        std::memcpy(out.data() + LengthPosition, head, 4);
        out.append(Structure.data(), Structure.size());
        out.append(Values);
        break;
      }
      if (DirectOut) {
        // The value block becomes the result: what goes before it (the
        // caller's bytes, the length, the structure) is put in front in place,
        // so the large block is never copied into a second buffer.
        DirectOut->replace(size_t(LengthPosition), 4, head, 4);
        DirectOut->append(Structure.data(), Structure.size());
        Values.insert(0, *DirectOut);
        DirectOut->swap(Values);
        Values.clear();
        break;
      }
      Target->SetPosition(LengthPosition);
      Target->WriteBuffer(head, 4);
      WriteBytes(*Target, Structure);
      WriteBytes(*Target, Values);
      break;
    }
  }
}

namespace {
// What the root's class is to the writer, remembered on each thread for the
// last class written: a program writes one record after another of a
// class, and each then takes its kind from one comparison instead of two
// class walks.
enum class TRootKind : uint8_t { Object, SortCollection, IdentItem };
struct TRootKindMemo {
  TClass Cls = nullptr;
  TRootKind Kind = TRootKind::Object;
};
constinit thread_local TRootKindMemo tRootKind;

TRootKind RootKindOf(TPersistent* obj) {
  const TClass cls = obj->ClassType();
  TRootKindMemo& last = tRootKind;
  if (last.Cls == cls) return last.Kind;
  const TRootKind kind = AsSortCollection(obj) ? TRootKind::SortCollection
                         : AsIdentItem(obj)    ? TRootKind::IdentItem
                                               : TRootKind::Object;
  last = {cls, kind};
  return kind;
}
}  // namespace

void TNetWriter::WriteObject(TPersistent* obj) {
  if (!SelfDescribing && !HasStructure) QV_NET_ASSERT_FAIL("writing without structure stream");
  if (!obj) {
    FinishOutput();
    return;
  }
  Trace = NeedProcessForCode(kNetTraceArea);
  PlainWriter = typeid(*this) == typeid(TNetWriter);
  int64_t structSize = 0, valuePos = 0;
  {
    // A failure deep inside names its causes: every object, property and
    // item is written inside its own protocol level.
    TProtocolStackGuard level;
    RootObject = obj;
    SetRoot(obj);
    Structure.reserve(256);
    if (Form == TForm::OneStream && DirectOut && !SelfDescribing) {
      // The value block goes behind room for what precedes it in the result.
      const size_t front = DirectOut->size() + RememberedStructureSize(obj);
      Values.reserve(std::max<size_t>(front + 256, 1024));
      Values.assign(front, '\0');
      ValuesFront = front;
    } else {
      Values.reserve(1024);
    }
    if (!SelfDescribing) WriteStructureName(obj->ClassName());
    Depth = 1;
    Nesting = 1;
    // Property lists are computed once per class (and mask) and write.
    Storages.clear();
    StorageValid = false;
    StorageMask.reset();
    PropListStorage = nullptr;
    TScopeExit dropLists([&] {
      PlanRefs.clear();
      Plans.clear();
      LastPlan = nullptr;
      PlanCache.fill({nullptr, nullptr});
      RunChecksSet = 0;  // they point into the plans just freed
      Storages.clear();
      StorageValid = false;
      StorageMask.reset();
      PropListStorage = nullptr;
    });
    const TRootKind kind = RootKindOf(obj);
    if (kind == TRootKind::SortCollection) {
      WriteSortCollection(static_cast<TSortCollection*>(obj));
    } else if (kind == TRootKind::IdentItem) {
      WriteOneItemCollection(static_cast<TIdentItem*>(obj));
    } else {
      if (Trace)
        LogFormatted(kNetTraceArea, "Write object of class %s position=%d",
                     {obj->ClassName(), ValuePos()});
      WriteProperties(obj);
      EndLevel();
    }
    structSize = int64_t(Structure.size());
    valuePos = ValuePos();
    FinishOutput();
  }
  if (Trace) {
    LogFormatted(kNetTraceArea, "Writing finished, StrucSize=%d, Data position=%d", {structSize, valuePos});
    LogMessage(kNetTraceArea, "Writing finished");
  }
}

// ---- structure block

void TNetWriter::WriteStructureName(const std::string& name) {
  if (name.size() > 255) QV_NET_ASSERT_FAIL("name longer than 255 characters");
  if (!HasStructure) QV_NET_ASSERT_FAIL("no structure stream");
  if (InsertMode) {
    if (StructPos == Structure.size()) {
      Structure.push_back(char(uint8_t(name.size())));
      Structure.append(name);
    } else {
      Structure.insert(StructPos, 1, char(uint8_t(name.size())));
      Structure.insert(StructPos + 1, name);
      ++StructEdits;
    }
    StructPos += name.size() + 1;
  } else {
    if (StructPos >= Structure.size() || uint8_t(Structure[StructPos]) != name.size())
      QV_NET_ASSERT_FAIL("structure name length mismatch");
    StructPos += name.size() + 1;
    if (StructPos > Structure.size()) QV_NET_ASSERT_FAIL("structure name length mismatch");
  }
}

void TNetWriter::EndLevel() {
  if (SelfDescribing) {
    Enc().Tag(TNetTag::ListEnd);
    return;
  }
  if (!HasStructure) return;
  if (InsertMode && StructPos == Structure.size()) {
    const char le[2] = {0, char(Depth)};
    Structure.append(le, 2);
    StructPos += 2;
    return;
  }
  if (StructPos + 2 > Structure.size()) QV_NET_ASSERT_FAIL("missing level end");
  if (Structure[StructPos] != 0) QV_NET_ASSERT_FAIL("level end expected");
  if (uint8_t(Structure[StructPos + 1]) == Depth) {
    StructPos += 2;
    return;
  }
  if (!InsertMode) QV_NET_ASSERT_FAIL("level end of another depth");
  const char le[2] = {0, char(Depth)};
  Structure.insert(StructPos, le, 2);
  ++StructEdits;
  StructPos += 2;
}

void TNetWriter::SkipLevel() {
  if (SelfDescribing) return;
  if (InsertMode) return EndLevel();
  if (!HasStructure) return;
  for (;;) {
    if (StructPos >= Structure.size()) QV_NET_ASSERT_FAIL("missing level end");
    uint8_t len = uint8_t(Structure[StructPos++]);
    if (len != 0) {
      StructPos += len;
      continue;
    }
    if (StructPos >= Structure.size()) QV_NET_ASSERT_FAIL("missing level end");
    uint8_t d = uint8_t(Structure[StructPos++]);
    if (d == Depth) return;
  }
}

void TNetWriter::EnterLevel() {
  if (!SelfDescribing) ++Depth;
  ++Nesting;
}

void TNetWriter::LeaveLevel() {
  if (!SelfDescribing) --Depth;
  --Nesting;
}

void TNetWriter::WritePropName(const std::string& name) {
  if (!Prefix.empty()) {
    std::string full = Prefix + name;
    if (SelfDescribing) Enc().ShortName(full);
    else WriteStructureName(full);
    return;
  }
  if (SelfDescribing) Enc().ShortName(name);
  else WriteStructureName(name);
}

// ---- property lists

bool TMultiClassPropListStorage::Get(TClass cls, const TPropList*& list) {
  for (size_t i = Lists.size(); i-- > 0;) {
    if (Lists[i].first == cls) {
      list = Lists[i].second.get();
      return true;
    }
  }
  list = nullptr;
  return false;
}

void TMultiClassPropListStorage::Add(TClass cls, TPropList list) {
  Lists.emplace_back(cls, std::make_unique<TPropList>(std::move(list)));
}

void TNetWriter::CreatePropListStorage(IPropListStoragePtr& storage) {
  storage = IPropListStoragePtr(new TMultiClassPropListStorage);
}

namespace {

// The lists of plain writers without mask and list provider depend on the
// class alone: they are computed once for the process and kept for its life
// (uncounted, like the transfer filter: every plain write takes it).
class TSharedPropListStorage final : public TCountedIntf<IPropListStorage> {
 public:
  int32_t _AddRef() override { return 1; }
  int32_t _Release() override { return 1; }
  bool Get(TClass cls, const TPropList*& list) override {
    platform::TLockGuard g(Lock);
    auto it = Lists.find(cls);
    list = it == Lists.end() ? nullptr : it->second.get();
    return list != nullptr;
  }
  void Add(TClass cls, TPropList list) override {
    platform::TLockGuard g(Lock);
    Lists.try_emplace(cls, std::make_unique<TPropList>(std::move(list)));
  }

 private:
  platform::TMutex Lock;
  std::unordered_map<TClass, std::unique_ptr<TPropList>> Lists GUARDED_BY(Lock);
};

IPropListStorage* SharedPlainStorage() {
  static IPropListStorage* storage = new TSharedPropListStorage;  // never freed
  return storage;
}

}  // namespace

const TPropList& TNetWriter::PropListOf(TClass cls) {
  // The storage of the mask in force; the mask object is kept alive so that
  // its address cannot come back with other contents.
  if (!StorageValid || StorageMask != Mask) {
    SharedLists = PlainWriter && !Mask && !PropListProvider && !XmlMode;
    if (SharedLists) {
      PropListStorage = SharedPlainStorage();
    } else {
      IPropListStoragePtr& s = Storages[MaskKey()];
      if (!s) CreatePropListStorage(s);
      PropListStorage = s;
    }
    StorageMask = Mask;
    StorageValid = true;
    ListCache.fill({nullptr, nullptr});
    PlanCache.fill({nullptr, nullptr});
  }
  // A plain writer keeps the last few lists at hand.
  if (PlainWriter)
    for (const auto& e : ListCache)
      if (e.first == cls) return *e.second;
  const TPropList* list = nullptr;
  // Shared lists live as long as the process: each thread remembers those it
  // has met, so that one record at a time takes no lock.
  thread_local std::vector<std::pair<TClass, const TPropList*>> tShared;
  if (SharedLists) {
    for (const auto& e : tShared)
      if (e.first == cls) list = e.second;
  }
  if (list) {
  } else if (!PropListStorage->Get(cls, list) || !list) {
    PropListStorage->Add(cls, GetPropList(cls));
    if (!PropListStorage->Get(cls, list) || !list) QV_NET_ASSERT_FAIL("property list storage lost a list");
  }
  if (SharedLists && tShared.size() < 64 &&
      std::find_if(tShared.begin(), tShared.end(), [&](const auto& e) { return e.first == cls; }) == tShared.end())
    tShared.emplace_back(cls, list);
  if (PlainWriter) {
    ListCache[ListCacheNext] = {cls, list};
    ListCacheNext = (ListCacheNext + 1) % int(ListCache.size());
  }
  return *list;
}

std::string TNetWriter::MaskKey() const {
  if (!Mask) return std::string();
  std::string k = Mask->Negated ? "!" : "+";
  k += Mask->AllowAll ? "*" : "-";
  for (const std::string& e : Mask->GetEntries()) k += e + ',';
  k += '|';
  for (const std::string& c : Mask->ClassFilter) k += c + ',';
  return k;
}

bool TNetWriter::MaskAllows(const std::string& upperName, const std::string& className) {
  return !Mask || Mask->Allows(upperName, className);
}

bool TNetWriter::AllowReadOnlyProp(TObject*, const TPropInfo*) { return XmlMode; }

bool TNetWriter::PropertyAllowed(TClass cls, const std::string& className, const TPropInfo* prop) {
  if (!MaskAllows(UpperAscii(prop->Name), className)) return false;
  if (prop->Kind() == tkClass || prop->HasSetter()) return prop->HasGetter();
  return AllowReadOnlyProp(nullptr, prop) && prop->HasGetter();
}

TPropList TNetWriter::GetPropList(TClass cls) {
  TPropList all = PropListProvider ? PropListProvider(cls, ProviderFlag) : cls->Props();
  TPropList r;
  r.reserve(all.size());
  for (const TPropInfo* p : all) {
    if (!p) break;
    if (PropertyAllowed(cls, cls->ClassName(), p)) r.push_back(p);
  }
  return r;
}

void TNetWriter::CheckObjectDepth() const {
  if (ObjectDepth >= 64) throw ENetWriteError("Stream write error: objects nested too deep");
}

void TNetWriter::WriteProperties(TObject* obj) {
  CheckObjectDepth();
  ++ObjectDepth;
  TScopeExit down([&] { --ObjectDepth; });
  TClass cls = PlainWriter ? obj->ClassType() : GetObjectClass(obj);
  // The list depends on the mask in force as well as on the class: two
  // objects of one class under different masks get different lists. The
  // storage keeps it alive for the whole write.
  if (PlainWriter && !SelfDescribing && !XmlMode) RunPlan(obj, ClassPlan(obj, cls));
  else
    WritePropertyList(obj, PropListOf(cls));
  // Whether the class is persistent is remembered for the last few classes
  // (a record, its nested collection and their items alternate). A plain
  // writer's object class is the object's own.
  TClass real = PlainWriter ? cls : obj->ClassType();
  const bool persistent = IsPersistentClass(real);
  if (auto* pers = persistent ? static_cast<TPersistent*>(obj) : nullptr) {
    TObject* saved = DefiningObject;
    DefiningObject = obj;
    TScopeExit restore([&] { DefiningObject = saved; });
    pers->CallDefineProperties(*this);
  }
}

void TNetWriter::WritePropertyList(TObject* obj, const TPropList& list) {
  for (const TPropInfo* p : list) WriteProperty(obj, p);
}

void TNetWriter::WriteCollectionItem(TIdentItem* item) {
  {
    // The ident and the item's list tag in one append.
    char head[10];
    size_t n = EncodeNetInteger(item->GetIdent(), head);
    head[n] = char(TNetTag::ListBegin);
    Values.append(head, n + 1);
  }
  WriteProperties(item);
  EndLevel();
}

const TNetWriter::TWritePlan& TNetWriter::ClassPlan(TObject* obj, TClass cls) {
  // Without mask and list provider the plan depends on the class alone and
  // lives as long as the process: each thread keeps the plans of the last
  // few classes it wrote, so that a write of one record finds them at once.
  const bool shared = !Mask && !PropListProvider;
  thread_local std::array<std::pair<TClass, const TWritePlan*>, 8> tSharedPlans{};
  thread_local unsigned tSharedNext = 0;
  if (shared) {
    for (const auto& e : tSharedPlans)
      if (e.first == cls) return *e.second;
  } else if (StorageValid && StorageMask == Mask) {
    for (const auto& e : PlanCache)
      if (e.first == cls) return *e.second;
  }
  // PropListOf may change the storage and empty the cache first.
  const TWritePlan* plan = &PlanOf(PropListOf(cls), obj);
  if (shared && SharedLists) {
    tSharedPlans[tSharedNext] = {cls, plan};
    tSharedNext = (tSharedNext + 1) % unsigned(tSharedPlans.size());
  } else {
    PlanCache[size_t(PlanCacheNext)] = {cls, plan};
    PlanCacheNext = (PlanCacheNext + 1) % int(PlanCache.size());
  }
  return *plan;
}

namespace {
platform::TMutex gSharedPlansLock;
}  // namespace

const TNetWriter::TWritePlan& TNetWriter::PlanOf(const TPropList& list, TObject* obj) {
  if (LastPlan && LastPlan->List == &list) return *LastPlan;
  for (const TWritePlan* p : PlanRefs)
    if (p->List == &list) return *(LastPlan = p);
  if (SharedLists) {
    // Lists of the shared storage live as long as the process; so do their
    // plans. Each thread remembers the plans it has met.
    thread_local std::vector<const TWritePlan*> tPlans;
    for (const TWritePlan* p : tPlans)
      if (p->List == &list) return *(LastPlan = p);
    static std::unordered_map<const TPropList*, std::unique_ptr<TWritePlan>> shared GUARDED_BY(gSharedPlansLock);
    const TWritePlan* plan;
    {
      platform::TLockGuard g(gSharedPlansLock);
      auto it = shared.find(&list);
      if (it == shared.end()) it = shared.emplace(&list, BuildPlan(list, obj)).first;
      plan = it->second.get();
    }
    if (tPlans.size() < 64) tPlans.push_back(plan);
    return *(LastPlan = plan);
  }
  Plans.push_back(BuildPlan(list, obj));
  PlanRefs.push_back(Plans.back().get());
  return *(LastPlan = Plans.back().get());
}

namespace {

// The direct codes of run steps: how a value is loaded (a field of a given
// representation, or the typed getter) and encoded, in one switch.
enum TDirectCode : uint8_t {
  dGetInt, dGetBool, dGetEnum, dGetFloat, dGetDate, dGetStrRef, dGetStr,
  dIntI8, dIntU8, dIntI16, dIntU16, dIntI32, dIntU32, dIntI64,
  dBoolU8,
  dEnumI8, dEnumU8, dEnumI16, dEnumU16, dEnumI32, dEnumU32, dEnumI64,
  dFloatF32, dFloatF64, dDateF32, dDateF64,
  dStrField,
};

// The offset of an integer representation's code from the first one.
int IntRepIndex(TFieldRep r) {
  switch (r) {
    case TFieldRep::I8: return 0;
    case TFieldRep::U8: return 1;
    case TFieldRep::I16: return 2;
    case TFieldRep::U16: return 3;
    case TFieldRep::I32: return 4;
    case TFieldRep::U32: return 5;
    case TFieldRep::I64: return 6;
    default: return -1;
  }
}

// The most bytes a value of the code takes in a run (strings: their head
// and up to TNetRawOut::kShortString bytes).
size_t DirectRoom(uint8_t code) {
  switch (code) {
    case dGetBool:
    case dBoolU8: return 1;
    case dGetFloat:
    case dFloatF32:
    case dFloatF64: return 11;
    case dGetStrRef:
    case dGetStr:
    case dStrField: return 2 + TNetRawOut::kShortString;
    default: return 9;  // an integer: tag and at most eight bytes
  }
}

}  // namespace

std::unique_ptr<TNetWriter::TWritePlan> TNetWriter::BuildPlan(const TPropList& list, TObject* obj) {
  auto plan = std::make_unique<TWritePlan>();
  plan->List = &list;
  for (const TPropInfo* p : list) {
    TWriteStep step{p, TStepOp::General, !NetValueCannotLog(p, true), {}};
    if (p->Name.size() <= 255) {
      step.Entry.reserve(p->Name.size() + 1);
      step.Entry.push_back(char(uint8_t(p->Name.size())));
      step.Entry.append(p->Name);
    }
    const TTypeInfo* t = p->PropType;
    switch (p->Kind()) {
      case tkInteger:
      case tkSet:
        if (p->OrdGet) step.Op = TStepOp::Ord;
        break;
      case tkEnumeration:
        if (p->OrdGet) step.Op = IsBooleanType(t) ? TStepOp::Bool : TStepOp::Enum;
        break;
      case tkInt64:
        if (p->OrdGet) step.Op = TStepOp::Int64;
        break;
      case tkFloat:
        if (p->FloatGet) step.Op = IsDateTimeType(t) ? TStepOp::DateTime : TStepOp::Float;
        break;
      case tkString:
      case tkLString:
        // Named string types have no typed getter, but their field is read
        // in place like a std::string's.
        if (p->StrGet || (p->FieldAddr && p->FieldRep == TFieldRep::Str)) step.Op = TStepOp::Str;
        break;
      case tkClass:
        if (p->ObjGet) step.Op = TStepOp::Object;
        break;
      default: break;
    }
    // An enumeration field logs only a value out of range, and such a value
    // leaves the step for WriteProperty, which opens its own level.
    if (step.Op == TStepOp::Enum && p->FieldGet) step.Level = false;
    if (step.Op == TStepOp::Enum) {
      const TTypeInfo* base = t->BaseType ? t->BaseType : t;
      step.EnumMin = base->MinValue;
      step.EnumMax = base->MaxValue;
    }
    // A plain writer's stored rule does not depend on the object.
    if (step.Op != TStepOp::General && !IsPropStored(nullptr, p)) continue;
    // The direct code: a plain field is read at its distance from the
    // object's start (the same for every object the descriptor serves, see
    // TPropInfo::FieldAddr), anything else through its typed getter.
    bool at = false;
    if (p->FieldAddr && obj && step.Op != TStepOp::General) {
      const ptrdiff_t off =
          static_cast<const char*>(p->FieldAddr(obj)) - reinterpret_cast<const char*>(obj);
      if (off >= 0 && off <= INT32_MAX) {
        step.Off = int32_t(off);
        at = true;
      }
    }
    const int ir = at ? IntRepIndex(p->FieldRep) : -1;
    switch (step.Op) {
      case TStepOp::Ord:
      case TStepOp::Int64: step.Direct = ir >= 0 ? uint8_t(dIntI8 + ir) : uint8_t(dGetInt); break;
      case TStepOp::Bool: step.Direct = at && p->FieldRep == TFieldRep::U8 ? dBoolU8 : dGetBool; break;
      case TStepOp::Enum: step.Direct = ir >= 0 ? uint8_t(dEnumI8 + ir) : uint8_t(dGetEnum); break;
      case TStepOp::Float:
        step.Direct = at && p->FieldRep == TFieldRep::F64   ? dFloatF64
                      : at && p->FieldRep == TFieldRep::F32 ? dFloatF32
                                                            : dGetFloat;
        break;
      case TStepOp::DateTime:
        step.Direct = at && p->FieldRep == TFieldRep::F64   ? dDateF64
                      : at && p->FieldRep == TFieldRep::F32 ? dDateF32
                                                            : dGetDate;
        break;
      case TStepOp::Str:
        step.Direct = at && p->FieldRep == TFieldRep::Str ? dStrField : p->StrRef ? dGetStrRef : dGetStr;
        // Without a getter only the field can be read.
        if (!p->StrGet && step.Direct != dStrField) step.Op = TStepOp::General;
        break;
      case TStepOp::Object:
      case TStepOp::General: break;
    }
    plan->Steps.push_back(std::move(step));
  }
  // Runs of steps written straight into the value block.
  static std::atomic<uint32_t> runIds{0};
  for (size_t i = 0; i < plan->Steps.size();) {
    auto direct = [](const TWriteStep& s) { return s.Op != TStepOp::General && !s.Level && !s.Entry.empty(); };
    if (!direct(plan->Steps[i])) {
      ++i;
      continue;
    }
    TWriteRun run;
    run.Begin = i;
    run.Id = runIds.fetch_add(1, std::memory_order_relaxed);
    for (; i < plan->Steps.size() && direct(plan->Steps[i]); ++i) {
      const size_t room = DirectRoom(plan->Steps[i].Direct);
      if (i > run.Begin && run.Room + room > TNetRawOut::kSize / 2) break;
      plan->Steps[i].NameAt = run.Names.size();
      run.Names += plan->Steps[i].Entry;
      run.Room += room;
    }
    run.End = i;
    plan->Runs.push_back(std::move(run));
  }
  plan->AllDirect = plan->Runs.size() == 1 && plan->Runs[0].Begin == 0 && plan->Runs[0].End == plan->Steps.size();
  plan->Quiet = plan->AllDirect && std::none_of(plan->Steps.begin(), plan->Steps.end(),
                                                [](const TWriteStep& s) { return s.Op == TStepOp::Enum; });
  return plan;
}

inline void TNetWriter::PutName(const TWriteStep& step) {
  const std::string& name = step.Prop->Name;
  if (InsertMode && Prefix.empty() && HasStructure && StructPos == Structure.size() && !step.Entry.empty()) {
    // A new structure grows at its end: the entry goes in as one piece.
    Structure.append(step.Entry);
    StructPos += step.Entry.size();
    return;
  }
  if (!InsertMode && Prefix.empty() && HasStructure) {
    // Walking the structure an earlier item wrote: the entry must match.
    if (StructPos >= Structure.size() || uint8_t(Structure[StructPos]) != name.size() ||
        StructPos + name.size() + 1 > Structure.size())
      QV_NET_ASSERT_FAIL("structure name length mismatch");
    StructPos += name.size() + 1;
    return;
  }
  TNetWriter::WritePropName(name);
}

// One value the plan knows; false when it must take the general path (an
// enumeration value out of range, which is logged there).
bool TNetWriter::FastStep(TObject* obj, const TWriteStep& step) {
  const TPropInfo* p = step.Prop;
  switch (step.Op) {
    case TStepOp::Ord: {
      int64_t v = p->OrdGet(*p, obj);
      if (!WriteAll && p->HasDefault() && v == p->Default) return true;
      PutName(step);
      Enc().Integer(v);
      return true;
    }
    case TStepOp::Bool: {
      int64_t v = p->OrdGet(*p, obj);
      if (!WriteAll && p->HasDefault() && v == p->Default) return true;
      PutName(step);
      Enc().Boolean(v != 0);
      return true;
    }
    case TStepOp::Enum: {
      int64_t v = p->OrdGet(*p, obj);
      const TTypeInfo* base = p->PropType->BaseType ? p->PropType->BaseType : p->PropType;
      if (v < base->MinValue || v > base->MaxValue) return false;
      if (!WriteAll && p->HasDefault() && v == p->Default) return true;
      PutName(step);
      Enc().Integer(v);
      return true;
    }
    case TStepOp::Int64: {
      int64_t v = p->OrdGet(*p, obj);
      if (!WriteAll && v == 0) return true;
      PutName(step);
      Enc().Integer(v);
      return true;
    }
    case TStepOp::Float: {
      double v = p->FloatGet(*p, obj);
      if (!WriteAll && v == 0) return true;
      PutName(step);
      Enc().Extended(v);
      return true;
    }
    case TStepOp::DateTime: {
      double v = p->FloatGet(*p, obj);
      if (!WriteAll && v == 0) return true;
      int64_t ms = NetDateTimeToMs(v);
      PutName(step);
      Enc().Integer(ms);
      return true;
    }
    case TStepOp::Str: {
      if (p->StrGet) p->StrGet(*p, obj, StrScratch);
      else StrScratch = *static_cast<const std::string*>(p->FieldAddr(obj));  // a named string type's field
      if (!WriteAll && StrScratch.empty()) return true;
      PutName(step);
      Enc().RawString(StrScratch);
      return true;
    }
    case TStepOp::Object: {
      // As WritePropertyValue does, with the object read through the typed
      // getter rather than a TPropValue.
      TObject* v = p->ObjGet(*p, obj);
      if (!v) {
        if (!WriteAll) return true;
        PutName(step);
        Enc().Tag(TNetTag::Nil);
        return true;
      }
      // The C++ type last found to be a sorted collection on this thread
      // (one comparison instead of the class walk).
      static constinit thread_local const std::type_info* tSortType = nullptr;
      const std::type_info* type = &typeid(*v);
      TSortCollection* sc = type == tSortType ? static_cast<TSortCollection*>(v) : AsSortCollection(v);
      if (sc) {
        tSortType = type;
        PutName(step);
        EnterLevel();
        TScopeExit leave([&] { LeaveLevel(); });
        WriteSortCollection(sc);
        return true;
      }
      WriteObjectProperty(obj, p, v);
      return true;
    }
    case TStepOp::General: break;
  }
  return false;
}

void TNetWriter::RunPlan(TObject* obj, const TWritePlan& plan) {
  if (plan.Runs.empty()) {
    if (!plan.Steps.empty()) RunSteps(obj, plan, 0, plan.Steps.size());
    return;
  }
  TNetRawOut out(Values);
  RunPlanInto(obj, plan, out);
}

// The plan's values: runs into out, which is flushed before anything else
// writes (a step of its own).
void TNetWriter::RunPlanInto(TObject* obj, const TWritePlan& plan, TNetRawOut& out) {
  size_t i = 0;
  for (const TWriteRun& run : plan.Runs) {
    if (i < run.Begin) {
      out.Flush();
      RunSteps(obj, plan, i, run.Begin);
    }
    if (!RunDirect(obj, plan, run, out)) {
      out.Flush();
      RunSteps(obj, plan, run.Begin, run.End);
    }
    i = run.End;
  }
  if (i < plan.Steps.size()) {
    out.Flush();
    RunSteps(obj, plan, i, plan.Steps.size());
  }
}

void TNetWriter::RunSteps(TObject* obj, const TWritePlan& plan, size_t begin, size_t end) {
  const TWriteStep* step = nullptr;
  try {
    for (size_t k = begin; k < end; ++k) {
      const TWriteStep& s = plan.Steps[k];
      if (s.Op == TStepOp::General) {
        WriteProperty(obj, s.Prop);  // reports its own failure
        continue;
      }
      step = &s;
      bool done;
      if (s.Level) {
        TProtocolStackGuard level;
        done = FastStep(obj, s);
      } else {
        done = FastStep(obj, s);
      }
      step = nullptr;
      if (!done) {
        WriteProperty(obj, s.Prop);
        continue;
      }
      if (Trace) LogFormatted(kNetTraceArea, "Writed property %s position=%d", {s.Prop->Name, ValuePos()});
    }
  } catch (...) {
    RethrowIfTaskTerminate();
    if (!step) throw;
    RaiseNetCodedNested(323,
                        FormatText("Property %s.%s writing", obj->ClassName().c_str(), step->Prop->Name.c_str()));
  }
}

// A run of typed values straight into the value block. False (nothing
// written) when the run must take the step by step path: not every value is
// written, a trace is on, names carry a prefix, or the structure is neither
// new at its end nor holds the run's names where the walk stands.
// Appends the names [from, to) of a run to a new structure.
void TNetWriter::AppendRunNames(const TWriteRun& run, size_t from, size_t to) {
  if (to <= from) return;
  Structure.append(run.Names, from, to - from);
  StructPos += to - from;
}

// Whether a walked structure holds the run's names where the walk stands.
// A run found at the same place of an unchanged structure is not compared
// again (the items of a collection walk the same names over and over).
inline bool TNetWriter::RunNamesMatch(const TWriteRun& run) {
  const unsigned slot = run.Id % RunChecks.size();
  TRunCheck& c = RunChecks[slot];
  if ((RunChecksSet >> slot & 1) && c.Run == &run && c.At == StructPos && c.Edits == StructEdits) return true;
  if (Structure.size() - StructPos < run.Names.size() ||
      std::memcmp(Structure.data() + StructPos, run.Names.data(), run.Names.size()) != 0)
    return false;
  c = {&run, StructPos, StructEdits};
  RunChecksSet = uint8_t(RunChecksSet | 1u << slot);
  return true;
}

// The values of run steps from s on, stored through w: stops at the end or
// at an enumeration value out of range (s is left at its step), which the
// general path logs. s and w are the caller's, so that a failure finds them
// where the value failed. Inline in every caller.
[[gnu::always_inline]] inline void TNetWriter::PutRunValues(TObject* obj, const TWriteStep*& s, const TWriteStep* end,
                                                             char*& w, TNetRawOut& out, size_t after,
                                                             std::string& scratch) {
  const char* base = reinterpret_cast<const char*>(obj);
  for (; s != end; ++s) {
    int64_t v;
    // An integer field of type T, loaded as the typed getter answers it.
#define QV_LOAD(T)                            \
  {                                           \
    T x;                                      \
    std::memcpy(&x, base + s->Off, sizeof x); \
    v = int64_t(x);                           \
  }
    switch (s->Direct) {
      case dIntI8: QV_LOAD(int8_t) w = TNetRawOut::PutInteger(w, v); continue;
      case dIntU8: QV_LOAD(uint8_t) w = TNetRawOut::PutInteger(w, v); continue;
      case dIntI16: QV_LOAD(int16_t) w = TNetRawOut::PutInteger(w, v); continue;
      case dIntU16: QV_LOAD(uint16_t) w = TNetRawOut::PutInteger(w, v); continue;
      case dIntI32: QV_LOAD(int32_t) w = TNetRawOut::PutInteger(w, v); continue;
      case dIntU32: QV_LOAD(uint32_t) w = TNetRawOut::PutInteger(w, v); continue;
      case dIntI64: QV_LOAD(int64_t) w = TNetRawOut::PutInteger(w, v); continue;
      case dGetInt: w = TNetRawOut::PutInteger(w, s->Prop->OrdGet(*s->Prop, obj)); continue;
      case dBoolU8: QV_LOAD(uint8_t) *w++ = char(v != 0 ? TNetTag::True : TNetTag::False); continue;
      case dGetBool: *w++ = char(s->Prop->OrdGet(*s->Prop, obj) != 0 ? TNetTag::True : TNetTag::False); continue;
      case dEnumI8: QV_LOAD(int8_t) break;
      case dEnumU8: QV_LOAD(uint8_t) break;
      case dEnumI16: QV_LOAD(int16_t) break;
      case dEnumU16: QV_LOAD(uint16_t) break;
      case dEnumI32: QV_LOAD(int32_t) break;
      case dEnumU32: QV_LOAD(uint32_t) break;
      case dEnumI64: QV_LOAD(int64_t) break;
      case dGetEnum: v = s->Prop->OrdGet(*s->Prop, obj); break;
      case dFloatF64: {
        double d;
        std::memcpy(&d, base + s->Off, sizeof d);
        w = TNetRawOut::PutExtended(w, d);
        continue;
      }
      case dFloatF32: {
        float f;
        std::memcpy(&f, base + s->Off, sizeof f);
        w = TNetRawOut::PutExtended(w, double(f));
        continue;
      }
      case dGetFloat: w = TNetRawOut::PutExtended(w, s->Prop->FloatGet(*s->Prop, obj)); continue;
      case dDateF64: {
        double d;
        std::memcpy(&d, base + s->Off, sizeof d);
        w = TNetRawOut::PutInteger(w, NetDateTimeToMsInline(d));
        continue;
      }
      case dDateF32: {
        float f;
        std::memcpy(&f, base + s->Off, sizeof f);
        w = TNetRawOut::PutInteger(w, NetDateTimeToMsInline(double(f)));
        continue;
      }
      case dGetDate: w = TNetRawOut::PutInteger(w, NetDateTimeToMsInline(s->Prop->FloatGet(*s->Prop, obj))); continue;
      case dStrField:
      case dGetStrRef:
      case dGetStr: {
        const std::string* str;
        if (s->Direct == dStrField) {
          str = reinterpret_cast<const std::string*>(base + s->Off);
        } else if (s->Direct == dGetStrRef) {
          str = &s->Prop->StrRef(*s->Prop, obj);
        } else {
          s->Prop->StrGet(*s->Prop, obj, scratch);
          str = &scratch;
        }
        if (str->size() <= TNetRawOut::kShortString) {
          w = TNetRawOut::PutShortString(w, *str);
        } else {
          out.SetCursor(w);
          w = nullptr;  // the buffer holds the cursor meanwhile
          out.LongString(*str, after);
          w = out.Cursor();
        }
        continue;
      }
      default: continue;  // never in a run
    }
#undef QV_LOAD
    // An enumeration: in range it is written as an integer.
    if (v >= s->EnumMin && v <= s->EnumMax) {
      w = TNetRawOut::PutInteger(w, v);
      continue;
    }
    return;
  }
}

// Inline in both callers (the plan's runs and the items' loop).
[[gnu::always_inline]] inline bool TNetWriter::RunDirect(TObject* obj, const TWritePlan& plan, const TWriteRun& run,
                                                          TNetRawOut& out, bool formChecked, bool walked) {
  if (!formChecked && !RunsAllowed()) return false;
  bool walk;
  if (walked) {
    walk = true;
  } else if (!InsertMode) {
    if (!RunNamesMatch(run)) return false;
    walk = true;
  } else if (StructPos == Structure.size()) {
    walk = false;
  } else {
    return false;
  }
  // A new structure takes the run's names in one piece when the run ends:
  // run.Names from namesFrom on are not appended yet. A walk moves past the
  // run's names once, when the run ends (or stands at the name of a value
  // that leaves the run or fails).
  size_t namesFrom = 0;
  const size_t walkFrom = StructPos;
  // Room for every value of the run at once (strings up to 32 bytes; a
  // longer one makes its own and keeps this much behind it).
  const size_t after = run.Room;
  const TWriteStep* s = plan.Steps.data() + run.Begin;
  const TWriteStep* const end = plan.Steps.data() + run.End;
  // The buffer's cursor, kept in a local: stores through it cannot be taken
  // for changes of the buffer object.
  char* w = out.Room(after);
  bool general = false;  // a value on the general path, which reports its own failure
  try {
    for (;; ++s) {
      PutRunValues(obj, s, end, w, out, after, StrScratch);
      if (s == end) break;
      // Out of range it is logged on the general path, which also writes the
      // name.
      out.SetCursor(w);
      w = nullptr;
      out.Flush();
      if (!walk) {
        AppendRunNames(run, namesFrom, s->NameAt);
        namesFrom = s->NameAt + s->Entry.size();
      } else {
        StructPos = walkFrom + s->NameAt;
      }
      general = true;
      WriteProperty(obj, s->Prop);  // moves past or appends its own name
      general = false;
      w = out.Room(after);
    }
    out.SetCursor(w);
    if (!walk) AppendRunNames(run, namesFrom, run.Names.size());
    else StructPos = walkFrom + run.Names.size();
  } catch (...) {
    RethrowIfTaskTerminate();
    // The values already stored go before anything else; the names of the
    // values already written stay with them.
    if (w) out.SetCursor(w);
    out.Flush();
    const TWriteStep* failed = general ? nullptr : s;
    if (!walk) AppendRunNames(run, namesFrom, failed ? failed->NameAt : namesFrom);
    else if (failed) StructPos = walkFrom + failed->NameAt;
    if (!failed) throw;
    RaiseNetCodedNested(323,
                        FormatText("Property %s.%s writing", obj->ClassName().c_str(), failed->Prop->Name.c_str()));
  }
  return true;
}

// The items of a plain writer whose filter chain is the transfer filter
// alone, without trace, skip, stop or time budget: what the general loop
// does for each item, with the item class's plan found once, the values of
// consecutive items (ident, list tag, runs of values) gathered in one buffer
// that is appended when full or before code of the item's own may write,
// and DefineProperties left out where the class has none of its own.
namespace {
// The last item type the items' loop met on this thread without mask and
// list provider: its class, what ItemTypeCode answered and its class's plan
// (a plain writer's plan without mask and list provider is built from the
// process-wide lists and lives as long as the process, see ClassPlan). A
// record's nested items find them at once, also in the next write.
struct TItemTypeMemo {
  const std::type_info* Type = nullptr;
  TClass Class = nullptr;
  const void* Plan = nullptr;
  bool Defines = true;
  bool NoCode = false;
};
constinit thread_local TItemTypeMemo tLastItems;
}  // namespace

void TNetWriter::WriteItemsDirect(TSortCollection* collection, int count, size_t P, int& n, int& written) {
  TNetRawOut out(Values);
  TClass itemClass = nullptr;
  const std::type_info* itemType = nullptr;
  const TWritePlan* plan = nullptr;
  bool defines = true;
  bool noCode = false;  // items of itemType run no code of their own
  // What RunDirect asks of the writer's form holds for every item: whatever
  // an item's own code changes (nested collections) is restored behind it.
  const bool runs = RunsAllowed();
  // WriteProperties' nesting count, taken once for all items (at the first
  // item written, so that its failure is reported as that item's).
  bool counted = false;
  TScopeExit down([&] {
    if (counted) --ObjectDepth;
  });
  int i = 0;
  if (runs && !Mask && !PropListProvider) {
    // Items of the type the loop met last on this thread, known to run no
    // code of their own and to write one quiet run, start in the uniform loop.
    const TItemTypeMemo& last = tLastItems;
    TIdentItem* first = collection->GetItem(0);
    if (first && &typeid(*first) == last.Type && last.NoCode && last.Plan &&
        static_cast<const TWritePlan*>(last.Plan)->Quiet) {
      itemType = last.Type;
      itemClass = last.Class;
      plan = static_cast<const TWritePlan*>(last.Plan);
      defines = false;
      noCode = true;
      i = WriteUniformItems(collection, 0, count, P, n, written, out, *plan, *itemType, &counted);
    }
  }
  while (i < count) {
    // Set when item i and those of its type after it go to the uniform loop.
    bool uniform = false;
    try {
      // Left on every path, also when the item is skipped.
      TProtocolStackGuard level;
      TIdentItem* item = collection->GetItem(i);
      if (!item) {
        ++i;
        continue;
      }
      if (!item->CanBeTransfered(nullptr, nullptr)) {
        ++i;
        continue;
      }
      // Items of one C++ type share the class and what the class defines; a
      // C++ subclass without a class object of its own answers its parent's
      // class but may define properties of its own.
      const std::type_info* type = &typeid(*item);
      if (type != itemType) {
        // Without mask and list provider the plan depends on the class
        // alone: the answers for the last item type are kept for the next
        // collection (a record's nested items).
        const bool memo = !Mask && !PropListProvider;
        TItemTypeMemo& last = tLastItems;
        TClass cls;
        if (memo && type == last.Type) {
          cls = last.Class;
          defines = last.Defines;
          noCode = last.NoCode;
          if (!plan) plan = static_cast<const TWritePlan*>(last.Plan);
        } else {
          cls = item->ClassType();
          const TItemTypeCode code = ItemTypeCode(item, *type);
          defines = code.Defines;
          noCode = code.NoCode;
          if (memo) last = {type, cls, nullptr, defines, noCode};
        }
        if (cls != itemClass) {
          if (itemClass) RaiseNetCoded(339, "tSortCollection items must be of the same type.");
          itemClass = cls;
        }
        itemType = type;
      }
      if (!counted) {
        // WriteProperties' check and count for the items (a failure is this
        // item's).
        CheckObjectDepth();
        ++ObjectDepth;
        counted = true;
      }
      if (!plan) {
        plan = &ClassPlan(item, itemClass);
        TItemTypeMemo& last = tLastItems;
        if (last.Type == itemType && last.Class == itemClass && !Mask && !PropListProvider) last.Plan = plan;
      }
      if (noCode && runs && plan->Quiet) {
        uniform = true;
      } else {
        ++n;
        StructPos = P;
        const size_t itemStart = Values.size() + out.Pending();
        out.Ensure(10);
        out.Integer(item->GetIdent());
        out.Tag(TNetTag::ListBegin);
        // WriteProperties for an item of a plain writer.
        if (!plan->AllDirect) {
          RunPlanInto(item, *plan, out);
        } else if (!runs || !RunDirect(item, *plan, plan->Runs[0], out, true)) {
          out.Flush();
          RunSteps(item, *plan, 0, plan->Steps.size());
        }
        if (defines) {
          out.Flush();
          TObject* saved = DefiningObject;
          DefiningObject = item;
          TScopeExit restore([&] { DefiningObject = saved; });
          item->CallDefineProperties(*this);
        }
        ItemWritten(out, count, itemStart, written);
        ++i;
      }
    } catch (...) {
      RethrowIfTaskTerminate();
      out.Flush();
      RaiseItemWriteError(collection);
    }
    if (uniform) i = WriteUniformItems(collection, i, count, P, n, written, out, *plan, *itemType);
  }
}

void TNetWriter::RaiseItemWriteError(TSortCollection* collection) {
  std::string msg = CurrentExceptionMessage();
  RaiseNetCodedNested(324, FormatText("Sort collection %s writing error: %s", collection->ClassName().c_str(),
                                      msg.c_str()));
}

// What follows an item's values: its level end (one an earlier item wrote is
// passed over in place), and the first item of the outermost collection
// tells how large the value block will be (one allocation instead of a
// doubling series).
inline void TNetWriter::ItemWritten(TNetRawOut& out, int count, size_t itemStart, int& written) {
  if (StructPos + 2 <= Structure.size() && Structure[StructPos] == 0 && uint8_t(Structure[StructPos + 1]) == Depth)
    StructPos += 2;
  else
    EndLevel();
  InsertMode = false;
  ++written;
  if (written == 1 && Nesting < 2 && count > 1) {
    const size_t per = Values.size() + out.Pending() - itemStart;
    out.Flush();
    Values.reserve(Values.size() + per * size_t(count) + per * size_t(count) / 8);
  }
}

// The items from `from` on of a type that runs no code of its own
// (ItemTypeCode) and writes every value in one quiet run (the item at `from`
// is of that type and transferred). The first finds or writes its structure
// entries as any item does; every item after it of that very type walks the
// same entries (its run's names and the level end at structAt), so they are
// neither compared nor looked at again. The items' protocol levels are one
// level around the loop: nothing inside it reaches the error library before
// a failure, which ends the loop as it would have ended the item's own
// level. Returns the index of the first item it left to the general loop
// (one of another type or class), count when none.
int TNetWriter::WriteUniformItems(TSortCollection* collection, int from, int count, size_t structAt, int& seen,
                                  int& written, TNetRawOut& out, const TWritePlan& plan, const std::type_info& type,
                                  bool* counted) {
  const TWriteRun& run = plan.Runs[0];
  const size_t itemEnd = structAt + run.Names.size() + 2;
  int i = from;
  try {
    TProtocolStackGuard level;
    if (counted && !*counted) {
      // WriteProperties' check and count for the items (a failure is the
      // first item's).
      CheckObjectDepth();
      ++ObjectDepth;
      *counted = true;
    }
    {
      auto* item = static_cast<TIntegerID*>(collection->GetItem(i));
      ++seen;
      StructPos = structAt;
      const size_t itemStart = Values.size() + out.Pending();
      out.Ensure(10);
      out.Integer(item->TIntegerID::GetIdent());
      out.Tag(TNetTag::ListBegin);
      if (!RunDirect(item, plan, run, out, true)) {
        out.Flush();
        RunSteps(item, plan, 0, plan.Steps.size());
      }
      ItemWritten(out, count, itemStart, written);
      ++i;
    }
    if (StructPos != itemEnd) return i;  // not the shape the walk below assumes
    for (; i < count; ++i) {
      TIdentItem* item = collection->GetItem(i);
      if (!item) continue;
      if (&typeid(*item) != &type) break;
      ++seen;
      StructPos = structAt;
      out.Ensure(10);
      out.Integer(static_cast<TIntegerID*>(item)->TIntegerID::GetIdent());
      out.Tag(TNetTag::ListBegin);
      RunDirect(item, plan, run, out, true, true);
      StructPos = itemEnd;
      ++written;
    }
  } catch (...) {
    RethrowIfTaskTerminate();
    out.Flush();
    RaiseItemWriteError(collection);
  }
  return i;
}

// ---- records without a writer object
//
// A record written on its own (ObjectToNetString: a remote call's answer)
// spent as long on the writer as on its values: setting the writer up and
// tearing it down, and building the structure step by step, each level's
// start and end. For a record of plain fields and sorted collections of
// plain items the short path writes the same bytes directly: the structure
// from the pieces the plans keep (each run's names, the level ends), the
// values through the runs' stores. Anything else it meets leaves it before
// the record's first byte is kept, and WriteObject writes the record.

struct TNetWriter::TRecordNested {
  // The C++ type of the sorted collection last met at the step (one that
  // publishes and defines nothing), its items' C++ type and their class's
  // plan (quiet, plain fields only).
  const std::type_info* CollType = nullptr;
  const std::type_info* ItemType = nullptr;
  const TWritePlan* ItemPlan = nullptr;
};

struct TNetWriter::TRecordShape {
  const std::type_info* Type = nullptr;  // the record's C++ type; nullptr: a free slot
  bool Fast = false;                     // false: the record's writes take WriteObject
  // The plan of the record's class. Without mask and list provider a plain
  // writer's plans are built once for the process from the class's property
  // list (ClassPlan), so this one is what every writer would use.
  const TWritePlan* Plan = nullptr;
  std::string Head;                   // the class name's entry and the item level's end
  std::vector<TRecordNested> Nested;  // by step
  // The last write's length field and structure block: the next record of
  // the type most often has the very same, and starts its result with them.
  std::string Last = std::string(4, '\0');
  size_t LastSize = 0;  // the last result's size (reserved at once)
};

namespace {
// Steps whose value is read from a field of the object: no code runs for
// them (the codes before dIntI8 call a getter).
bool FieldStep(uint8_t direct) { return direct >= dIntI8; }
}  // namespace

// Whether obj's C++ type takes the short path: an identified item that
// defines nothing, whose class's steps are runs of plain fields or
// object-valued properties (sorted collections are written, anything else
// leaves the path).
bool TNetWriter::LearnRecord(TPersistent* obj, TRecordShape& shape) {
  shape.Fast = false;
  if (AsSortCollection(obj) || !AsIdentItem(obj) || !DefinesNothing(obj)) return false;
  const std::string name = obj->ClassName();
  if (name.size() > 255) return false;
  std::string sink;
  TNetWriter w(sink, "*");
  w.PlainWriter = true;
  const TWritePlan& plan = w.ClassPlan(obj, obj->ClassType());
  // Kept only if it lives as long as the process: found among the thread's
  // plans of the process-wide lists (the storage untouched), or built from
  // those lists, as a plain writer without mask or list provider does.
  if (w.StorageValid && !w.SharedLists) return false;
  auto objectStep = [&](size_t k) {
    const TWriteStep& st = plan.Steps[k];
    return st.Op == TStepOp::Object && !st.Entry.empty();
  };
  size_t i = 0;
  for (const TWriteRun& run : plan.Runs) {
    for (; i < run.Begin; ++i)
      if (!objectStep(i)) return false;
    for (size_t k = run.Begin; k < run.End; ++k)
      if (!FieldStep(plan.Steps[k].Direct)) return false;
    i = run.End;
  }
  for (; i < plan.Steps.size(); ++i)
    if (!objectStep(i)) return false;
  shape.Plan = &plan;
  shape.Head.assign(1, char(uint8_t(name.size())));
  shape.Head += name;
  shape.Head.append("\0\1", 2);
  shape.Nested.assign(plan.Steps.size(), TRecordNested{});
  shape.Fast = true;
  return true;
}

// Whether an object value is a sorted collection the short path writes: one
// that publishes and defines nothing of its own.
bool TNetWriter::LearnCollection(TObject* value, TRecordNested& nested) {
  TSortCollection* collection = AsSortCollection(value);
  if (!collection) return false;
  std::string sink;
  TNetWriter w(sink, "*");
  w.PlainWriter = true;
  if (!w.QuietCollectionClass(collection)) return false;
  nested = TRecordNested{&typeid(*value), nullptr, nullptr};
  return true;
}

// Whether a collection's items take the short path: they run no code of
// their own and their class's values are one quiet run of plain fields.
bool TNetWriter::LearnItems(TIdentItem* item, TRecordNested& nested) {
  const std::type_info& type = typeid(*item);
  if (!ItemTypeCode(item, type).NoCode) return false;
  std::string sink;
  TNetWriter w(sink, "*");
  w.PlainWriter = true;
  const TWritePlan& plan = w.ClassPlan(item, item->ClassType());
  if ((w.StorageValid && !w.SharedLists) || !plan.Quiet) return false;  // as LearnRecord asks
  for (const TWriteStep& st : plan.Steps)
    if (!FieldStep(st.Direct)) return false;
  nested.ItemType = &type;
  nested.ItemPlan = &plan;
  return true;
}

// The record's values into out and its structure into structure, as
// WriteOneItemCollection, WriteProperties, WritePlainSortCollection and
// WriteUniformItems write them for a new structure. False when a value
// leaves the short path.
bool TNetWriter::WriteRecordValues(TIdentItem* item, TRecordShape& shape, std::string& out,
                                   TNetStructBytes& structure) {
  const TWritePlan& plan = *shape.Plan;
  TNetRawOut o(out);
  structure.append(shape.Head.data(), shape.Head.size());
  if (!ItemCanBeTransfered(item)) {
    // The empty pseudo-collection: its level is kept whole for the reader.
    const char le[2] = {0, 1};
    structure.append(le, 2);
    o.Ensure(2);
    o.Tag(TNetTag::Collection);
    o.Tag(TNetTag::ListEnd);
    return true;
  }
  o.Ensure(12);
  o.Tag(TNetTag::Collection);
  o.Integer(item->GetIdent());
  o.Tag(TNetTag::ListBegin);
  std::string scratch;  // for string getters, which field runs have none of
  // An object-valued step: nil, or a sorted collection one level down.
  auto objectStep = [&](size_t k) {
    const TWriteStep& st = plan.Steps[k];
    TObject* v;
    if (st.Level) {
      TProtocolStackGuard level;
      v = st.Prop->ObjGet(*st.Prop, item);
    } else {
      v = st.Prop->ObjGet(*st.Prop, item);
    }
    structure.append(st.Entry.data(), st.Entry.size());
    o.Ensure(1);
    if (!v) {
      o.Tag(TNetTag::Nil);
      return true;
    }
    TRecordNested& nested = shape.Nested[k];
    if (&typeid(*v) != nested.CollType && !LearnCollection(v, nested)) return false;
    auto* collection = static_cast<TSortCollection*>(v);
    const char le[2] = {0, 2};
    structure.append(le, 2);  // the collection's own level: nothing published
    o.Tag(TNetTag::Collection);
    const int count = collection->Count();
    if (count > 0) {
      collection->BeginWriting();
      TScopeExit endWriting([&] { collection->EndWriting(); });
      // The items' type and their plan's one run, fixed by the first item.
      const std::type_info* itemType = nullptr;
      const TWriteStep* steps = nullptr;
      const TWriteStep* stepsEnd = nullptr;
      size_t after = 0;
      for (int j = 0; j < count; ++j) {
        TIdentItem* it = collection->GetItem(j);
        if (!it) continue;
        if (!itemType) {
          if (&typeid(*it) != nested.ItemType && !LearnItems(it, nested)) return false;
          const TWritePlan& itemPlan = *nested.ItemPlan;
          const TWriteRun& run = itemPlan.Runs[0];
          structure.append(run.Names.data(), run.Names.size());
          itemType = nested.ItemType;
          steps = itemPlan.Steps.data();
          stepsEnd = steps + itemPlan.Steps.size();
          after = run.Room;
        } else if (&typeid(*it) != itemType) {
          return false;  // items of one type only (another one takes the general loop)
        }
        // The ident (at most 9 bytes), the list tag and the values in one room.
        char* w = o.Room(10 + after);
        w = TNetRawOut::PutInteger(w, static_cast<TIntegerID*>(it)->TIntegerID::GetIdent());
        *w++ = char(TNetTag::ListBegin);
        const TWriteStep* s = steps;
        PutRunValues(it, s, stepsEnd, w, o, after, scratch);
        o.SetCursor(w);
      }
    }
    structure.append(le, 2);  // the items' level (empty when none was written)
    o.Ensure(1);
    o.Tag(TNetTag::ListEnd);
    return true;
  };
  size_t i = 0;
  for (const TWriteRun& run : plan.Runs) {
    for (; i < run.Begin; ++i)
      if (!objectStep(i)) return false;
    const TWriteStep* s = plan.Steps.data() + run.Begin;
    const TWriteStep* const end = plan.Steps.data() + run.End;
    char* w = o.Room(run.Room);
    PutRunValues(item, s, end, w, o, run.Room, scratch);
    o.SetCursor(w);
    if (s != end) return false;  // an enumeration out of range: logged on the general path
    structure.append(run.Names.data(), run.Names.size());
    i = run.End;
  }
  for (; i < plan.Steps.size(); ++i)
    if (!objectStep(i)) return false;
  const char le[2] = {0, 1};
  structure.append(le, 2);
  o.Ensure(1);
  o.Tag(TNetTag::ListEnd);
  return true;
}

bool TNetWriter::WriteRecordDirect(TPersistent* obj, std::string& out) {
  // The last few root types of this thread, records or not (a type found
  // not to be one answers at once). Busy while a record is written: a getter
  // that writes an object of its own meanwhile takes WriteObject and leaves
  // these alone.
  struct TShapes {
    std::array<TRecordShape, 8> Slots;
    unsigned Next = 0;
    bool Busy = false;
  };
  thread_local TShapes t;
  if (!obj || t.Busy || !out.empty()) return false;
  const std::type_info* type = &typeid(*obj);
  TRecordShape* shape = nullptr;
  for (TRecordShape& e : t.Slots)
    if (e.Type == type) {
      if (!e.Fast) return false;
      shape = &e;
      break;
    }
  // The trace lines are the general path's (the area is asked every time).
  if (NeedProcessForCode(kNetTraceArea)) return false;
  t.Busy = true;
  TScopeExit idle([&] { t.Busy = false; });
  try {
    if (!shape) {
      shape = &t.Slots[t.Next];
      t.Next = (t.Next + 1) % unsigned(t.Slots.size());
      *shape = TRecordShape{};
      shape->Type = type;
      if (!LearnRecord(obj, *shape)) return false;
    }
    // Left as WriteObject leaves it: a failure inside names its causes.
    TProtocolStackGuard level;
    // The last write's length and structure go first; the values follow.
    const size_t room = shape->Last.size() - 4;
    // (A large record before does not make every result after it as large.)
    out.reserve(std::max<size_t>(std::min<size_t>(shape->LastSize, 4096), shape->Last.size() + 64));
    out.append(shape->Last);
    TNetStructBytes structure;
    if (!WriteRecordValues(static_cast<TIdentItem*>(obj), *shape, out, structure)) {
      // Taken the general way from now on (nothing but plain fields and
      // object getters ran): the record is written again there.
      shape->Fast = false;
      out.clear();
      return false;
    }
    // A structure other than the last one (a collection empty or missing
    // this time, or filled again) replaces it in the result and the shape.
    const size_t n = structure.size();
    if (n != room || std::memcmp(out.data() + 4, structure.data(), n) != 0) {
      out.replace(4, room, structure.data(), n);
      const uint32_t len = uint32_t(n);
      const char head[4] = {char(len), char(len >> 8), char(len >> 16), char(len >> 24)};
      std::memcpy(out.data(), head, 4);
      shape->Last.assign(out, 0, 4 + n);
    }
    shape->LastSize = out.size();
    return true;
  } catch (...) {
    RethrowIfTaskTerminate();
    // The general path writes it again and reports the failure as it does.
    out.clear();
    return false;
  }
}

bool TNetWriter::IsPropStored(TObject*, const TPropInfo* prop) {
  if (XmlMode) return true;
  if (prop->StoredIsPredicate()) return true;
  return prop->StoredConst;
}

// ---- values

void TNetWriter::WriteWideRule(const std::u16string& w) {
  std::string utf8 = Utf16ToUtf8(w);
  if (utf8.size() < 2 * w.size() || w.empty()) {
    std::string ansi = WideToAnsi(w);
    if (ansi == utf8) Enc().RawString(utf8);
    else Enc().Utf8String(utf8);
  } else {
    Enc().WideString(w);
  }
}

void TNetWriter::WriteStringValue(TObject*, const TPropInfo*, const std::string& text) { Enc().RawString(text); }

void TNetWriter::WriteEnumValue(TObject* obj, const TPropInfo* prop, int64_t value) {
  const TTypeInfo* t = prop->PropType;
  if (IsSelfDescribing()) {
    std::string name = GetEnumName(t, value);
    if (name.empty()) {
      RaiseNetCoded(322, FormatText("Bad enum %s value %lld, property %s.%s writing", t->Name.c_str(),
                                    (long long)value, obj->ClassName().c_str(), prop->Name.c_str()));
    }
    Enc().Ident(name);
    return;
  }
  if (IsBooleanType(t)) {
    Enc().Boolean(value != 0);
    return;
  }
  const TTypeInfo* base = t->BaseType ? t->BaseType : t;
  if (value < base->MinValue || value > base->MaxValue) {
    NetLog(322, FormatText("Bad enum %s value %lld, property %s.%s writing", t->Name.c_str(), (long long)value,
                           obj->ClassName().c_str(), prop->Name.c_str()));
  }
  Enc().Integer(value);
}

void TNetWriter::WriteSetValue(const TPropInfo* prop, int64_t value) {
  if (!IsSelfDescribing()) {
    Enc().Integer(value);
    return;
  }
  const TTypeInfo* comp = prop->PropType->CompType;
  int64_t high = comp ? std::min<int64_t>(comp->MaxValue, 31) : 31;
  std::vector<std::string> names;
  for (int64_t i = 0; i <= high; ++i) {
    if (!((uint64_t(value) >> i) & 1)) continue;
    std::string n = comp ? GetEnumName(comp, i) : std::string();
    if (n.empty()) n = std::to_string(i);
    names.push_back(n);
  }
  Enc().Set(names);
}

void TNetWriter::WriteVariantValue(const Variant& v) {
  switch (v.VarType()) {
    case varEmpty: Enc().Tag(TNetTag::Nil); return;
    case varNull: Enc().Tag(TNetTag::ListEnd); return;
    case varByte:
    case varSmallint:
    case varInteger: Enc().Integer(v.AsInt64()); return;
    case varSingle: Enc().Single(float(v.AsDouble())); return;
    case varDouble: Enc().Extended(v.AsDouble()); return;
    case varCurrency: Enc().Currency(v.CurrencyScaledValue()); return;
    case varDate: Enc().Date(v.AsDouble()); return;
    case varOleStr: WriteWideRule(v.AsWideString()); return;
    case varBoolean: Enc().Boolean(v.AsBoolean()); return;
    default: break;
  }
  std::string text;
  try {
    text = v.AsString();
  } catch (...) {
    RethrowIfTaskTerminate();
    throw ENetWriteError("Stream write error");
  }
  if (XmlMode) WriteWideRule(AnsiToWide(text));
  else Enc().RawString(text);
}

int64_t TNetWriter::GetOrdValue(TObject* obj, const TPropInfo* prop) { return GetOrdProp(obj, prop); }

void TNetWriter::GetStrValue(TObject* obj, const TPropInfo* prop, std::string& text) {
  GetStrPropInto(obj, prop, text);
}

void TNetWriter::WriteProperty(TObject* obj, const TPropInfo* prop) {
  if (!IsPropStored(obj, prop)) return;
  try {
    if (PlainWriter && NetValueCannotLog(prop, true)) {
      // No code runs and nothing can be logged: a protocol level would
      // leave the error chain as it was.
      WritePropertyValue(obj, prop);
    } else {
      TProtocolStackGuard level;
      WritePropertyValue(obj, prop);
    }
  } catch (...) {
    RethrowIfTaskTerminate();
    RaiseNetCodedNested(323, FormatText("Property %s.%s writing", obj->ClassName().c_str(), prop->Name.c_str()));
  }
  if (Trace)
    LogFormatted(kNetTraceArea, "Writed property %s position=%d",
                 {prop->Name, ValuePos()});
}

void TNetWriter::WritePropertyValue(TObject* obj, const TPropInfo* prop) {
  {
    const TTypeInfo* t = prop->PropType;
    switch (prop->Kind()) {
      case tkInteger: {
        int64_t v = GetOrdValue(obj, prop);
        if (!WriteAll && prop->HasDefault() && v == prop->Default) break;
        WritePropName(prop->Name);
        Enc().Integer(v);
        break;
      }
      case tkChar: {
        int64_t v = GetOrdValue(obj, prop);
        if (!WriteAll && prop->HasDefault() && v == prop->Default) break;
        WritePropName(prop->Name);
        if (XmlMode) Enc().Integer(v);
        else Enc().RawString(std::string(1, char(uint8_t(v))));
        break;
      }
      case tkEnumeration: {
        int64_t v = GetOrdValue(obj, prop);
        if (!WriteAll && prop->HasDefault() && v == prop->Default) break;
        WritePropName(prop->Name);
        WriteEnumValue(obj, prop, v);
        break;
      }
      case tkSet: {
        int64_t v = GetOrdValue(obj, prop);
        if (!WriteAll && prop->HasDefault() && v == prop->Default) break;
        WritePropName(prop->Name);
        WriteSetValue(prop, v);
        break;
      }
      case tkFloat: {
        double v = GetFloatProp(obj, prop);
        if (!WriteAll && v == 0) break;
        if (IsDateTimeType(t)) {
          int64_t ms = NetDateTimeToMs(v);
          WritePropName(prop->Name);
          Enc().Integer(ms);
        } else if (XmlMode && IsIntervalType(t)) {
          WritePropName(prop->Name);
          Enc().RawString(DurationText(v));
        } else {
          WritePropName(prop->Name);
          Enc().Extended(v);
        }
        break;
      }
      case tkString:
      case tkLString: {
        // One buffer for every string value of the write.
        std::string& v = StrScratch;
        GetStrValue(obj, prop, v);
        if (!WriteAll && v.empty()) break;
        WritePropName(prop->Name);
        WriteStringValue(obj, prop, v);
        break;
      }
      case tkWString: {
        if (XmlMode) {
          std::u16string v = GetWideStrProp(obj, prop);
          if (!WriteAll && v.empty()) break;
          WritePropName(prop->Name);
          WriteWideRule(v);
        } else {
          std::string v = GetStrProp(obj, prop);
          if (!WriteAll && v.empty()) break;
          WritePropName(prop->Name);
          Enc().RawString(v);
        }
        break;
      }
      case tkInt64: {
        int64_t v = GetInt64Prop(obj, prop);
        if (!WriteAll && v == 0) break;
        WritePropName(prop->Name);
        Enc().Integer(v);
        break;
      }
      case tkVariant: {
        Variant v = GetVariantProp(obj, prop);
        if (!WriteAll && v.IsEmpty()) break;
        WritePropName(prop->Name);
        WriteVariantValue(v);
        break;
      }
      case tkClass: {
        TObject* v = GetObjectProp(obj, prop);
        if (!v) {
          if (!WriteAll) break;
          WritePropName(prop->Name);
          Enc().Tag(TNetTag::Nil);
          break;
        }
        WriteObjectProperty(obj, prop, v);
        break;
      }
      case tkMethod: {
        TMethod m = GetMethodProp(obj, prop);
        if (!WriteAll && !m.Assigned()) break;
        if (OnWriteMethodProperty) {
          OnWriteMethodProperty(*this, obj, prop);
          break;
        }
        // Method names are not known at run time here: an event travels as
        // unassigned, which every reader accepts.
        WritePropName(prop->Name);
        Enc().Tag(TNetTag::Nil);
        break;
      }
      default:
        break;  // tkWChar and the other kinds are not written
    }
  }
}

void TNetWriter::WriteObjectProperty(TObject* obj, const TPropInfo* prop, TObject* value) {
  if (TSortCollection* sc = AsSortCollection(value)) {
    WritePropName(prop->Name);
    EnterLevel();
    TScopeExit leave([&] { LeaveLevel(); });
    WriteSortCollection(sc);
    return;
  }
  if (TCollection* c = AsPlatformCollection(value)) {
    WritePropName(prop->Name);
    WriteCollectionProperty(c);
    return;
  }
  if (!dynamic_cast<TPersistent*>(value)) return;  // only persistent objects travel
  std::shared_ptr<TMask> saved = Mask;
  std::shared_ptr<TMask> inner(SubMaskOf(saved.get(), UpperAscii(prop->Name)));
  if (!SelfDescribing && IsSelfDescribingClass(value)) {
    WritePropName(prop->Name);
    std::string savedPrefix = Prefix;
    TScopeExit restore([&] {
      Mask = saved;
      SelfDescribing = false;
      Prefix = savedPrefix;
    });
    Mask = inner;
    Prefix.clear();
    Enc().Tag(TNetTag::ListBegin);
    SelfDescribing = true;
    WriteProperties(value);
    Enc().Tag(TNetTag::ListEnd);
    return;
  }
  std::string savedPrefix = Prefix;
  TScopeExit restore([&] {
    Mask = saved;
    Prefix = savedPrefix;
  });
  Mask = inner;
  Prefix = Prefix + prop->Name + ".";
  WriteProperties(value);
}

// ---- defined properties

void TNetWriter::DefineProperty(const std::string& name, const TReaderProc&, const TWriterProc& writeData,
                                bool hasData) {
  std::string upper = UpperAscii(name);
  if (!MaskAllows(upper, std::string()) || !(hasData || WriteAll) || !writeData) return;
  WritePropName(name);
  std::shared_ptr<TMask> saved = Mask;
  std::shared_ptr<TMask> inner(SubMaskOf(saved.get(), upper));
  std::string savedPrefix = Prefix;
  Mask = inner;
  EnterLevel();
  TScopeExit restore([&] {
    Mask = saved;
    Prefix = savedPrefix;
    LeaveLevel();
  });
  // The lines of a string list travel as raw strings (no code-page
  // conversion), like every string property.
  if (auto* lines = dynamic_cast<TStrings*>(DefiningObject); lines && name == "Strings") {
    Enc().Tag(TNetTag::ListBegin);
    for (int i = 0; i < lines->Count(); ++i) WriteStringValue(lines, nullptr, lines->Get(i));
    Enc().Tag(TNetTag::ListEnd);
    return;
  }
  writeData(*this);
}

void TNetWriter::DefineBinaryProperty(const std::string& name, const TStreamProc&, const TStreamProc& writeData,
                                      bool hasData) {
  std::string upper = UpperAscii(name);
  if (!MaskAllows(upper, std::string()) || !(hasData || WriteAll) || !writeData) return;
  WritePropName(name);
  TMemoryStream ms;
  writeData(ms);
  Enc().Binary(StreamBytes(ms));
}

// ---- TWriter primitives

void TNetWriter::WriteValue(TValueType value) { Enc().Tag(TNetTag(value)); }
void TNetWriter::WriteListBegin() { Enc().Tag(TNetTag::ListBegin); }
void TNetWriter::WriteListEnd() { Enc().Tag(TNetTag::ListEnd); }
void TNetWriter::WriteInteger(int64_t value) { Enc().Integer(value); }
void TNetWriter::WriteFloat(double value) { Enc().Extended(value); }
void TNetWriter::WriteSingle(float value) { Enc().Single(value); }
void TNetWriter::WriteDate(double value) { Enc().Date(value); }
void TNetWriter::WriteCurrency(int64_t amountX10000) { Enc().Currency(amountX10000); }
void TNetWriter::WriteBoolean(bool value) { Enc().Boolean(value); }
void TNetWriter::WriteChar(char value) { Enc().RawString(std::string(1, value)); }
void TNetWriter::WriteIdent(const std::string& ident) { Enc().Ident(ident); }

void TNetWriter::WriteString(const std::string& value) {
  std::string utf8 = Utf16ToUtf8(AnsiToWide(value));
  if (utf8 != value) Enc().Utf8String(utf8);
  else Enc().RawString(value);
}

void TNetWriter::WriteWideString(const std::u16string& value) { WriteWideRule(value); }
void TNetWriter::WriteVariant(const Variant& value) { WriteVariantValue(value); }

void TNetWriter::Write(const void* buffer, int32_t count) {
  if (count > 0) Values.append(static_cast<const char*>(buffer), size_t(count));
}

void TNetWriter::WriteRawString(const std::string& text) {
  if (XmlMode) Enc().Binary(text);
  else Enc().RawString(text);
}

// ------------------------------------------------------------------ entry points

TPendingMaskScope::TPendingMaskScope(std::string maskText) {
  tPendingSet = true;
  tPendingMask = std::move(maskText);
}

TPendingMaskScope::~TPendingMaskScope() { ClearPendingMask(); }

bool HasPendingMask() { return tPendingSet; }

void ClearPendingMask() {
  tPendingSet = false;
  tPendingMask.clear();
}

void WriteObjectToStreams(TPersistent* obj, TStream* structureStream, TStream& valueStream,
                          std::string_view maskText) {
  std::string mask(maskText);
  if (mask == "*" && tPendingSet) mask = tPendingMask;
  ClearPendingMask();
  if (structureStream) {
    TNetWriter w(structureStream, mask, valueStream);
    w.WriteObject(obj);
  } else {
    TNetWriter w(valueStream, mask);
    w.WriteObject(obj);
  }
}

std::string ObjectToNetString(TPersistent* obj) {
  std::string out;
  if (TNetWriter::WriteRecordDirect(obj, out)) return out;
  TNetWriter w(out, "*");
  w.WriteObject(obj);
  return out;
}

void WriteObjectToStrings(TPersistent* obj, std::string* structure, std::string& values,
                          std::string_view maskText) {
  TMemoryStream vs;
  if (structure) {
    TMemoryStream ss;
    WriteObjectToStreams(obj, &ss, vs, maskText);
    *structure = StreamBytes(ss);
  } else {
    WriteObjectToStreams(obj, nullptr, vs, maskText);
  }
  values = StreamBytes(vs);
}

std::string StreamBytes(TCustomMemoryStream& s) {
  return std::string(static_cast<const char*>(s.Memory()), size_t(s.Size()));
}

void WritePersistentProc(TPersistent* obj, ITransportStream* structure, ITransportStream* values,
                         const char* maskText) {
  if (!values) throw ENetWriteError("Stream write error");
  std::unique_ptr<TTransportStream> s(structure ? new TTransportStream(structure) : nullptr);
  TTransportStream v(values);
  WriteObjectToStreams(obj, s.get(), v, maskText ? std::string_view(maskText) : std::string_view());
}

TPersistent* ReadPersistentProc(TPersistent* obj, ITransportStream* structure, ITransportStream* values) {
  if (!values) throw ENetReadError("Stream read error");
  std::unique_ptr<TTransportStream> s(structure ? new TTransportStream(structure) : nullptr);
  TTransportStream v(values);
  return ReadObjectFromStreams(obj, s.get(), v);
}

namespace {

// Hooks of the error library; they never throw.
void HookWriteObject(TObject* obj, std::string& out) {
  try {
    out += ObjectToNetString(dynamic_cast<TPersistent*>(obj));
  } catch (...) {
    RethrowIfTaskTerminate();
    out.append(4, '\0');  // a nil object
  }
}

TObject* HookReadObject(std::string_view data, size_t& pos) {
  try {
    if (pos > data.size()) return nullptr;
    TMemoryStream ms;
    std::string_view rest = data.substr(pos);
    if (!rest.empty()) ms.WriteBuffer(rest.data(), int32_t(rest.size()));
    ms.SetPosition(0);
    TPersistent* obj = ReadObjectFromStreams(nullptr, nullptr, ms);
    pos += size_t(ms.Position());
    return obj;
  } catch (...) {
    RethrowIfTaskTerminate();
    return nullptr;
  }
}

void HookFreeObject(TObject* obj) { delete obj; }

std::string HookWriteStorage(const tVarRecsStorage& s) {
  try {
    return ObjectToNetString(const_cast<tVarRecsStorage*>(&s));
  } catch (...) {
    RethrowIfTaskTerminate();
    return std::string(4, '\0');
  }
}

tVarRecsStoragePtr HookReadStorage(std::string_view block) {
  try {
    std::unique_ptr<TPersistent> obj(NetStringToObject(nullptr, block));
    if (auto* s = dynamic_cast<tVarRecsStorage*>(obj.get())) {
      obj.release();
      return tVarRecsStoragePtr(s);
    }
  } catch (...) {
    RethrowIfTaskTerminate();
  }
  return nullptr;
}

}  // namespace

void InitComprw() {
  // The writer's and reader's trace lines stay off unless asked for.
  IgnoreError(kNetTraceArea);
  RegisterClass(tVarRecsStorage::ClassInfo());
  TErrorStreamingHooks h;
  h.WriteObject = &HookWriteObject;
  h.ReadObject = &HookReadObject;
  h.FreeObject = &HookFreeObject;
  h.WriteStorage = &HookWriteStorage;
  h.ReadStorage = &HookReadStorage;
  SetErrorStreamingHooks(h);
}

void DoneComprw() {
  ClearPendingMask();
  SetErrorStreamingHooks(TErrorStreamingHooks{});
}

void RegisterSelfDescribingClass(TClass cls) {
  platform::TLockGuard g(gSelfDescribingLock);
  auto& list = SelfDescribingClasses();
  if (std::find(list.begin(), list.end(), cls) == list.end()) list.push_back(cls);
}

bool IsSelfDescribingClass(const TObject* obj) {
  if (!obj) return false;
  platform::TLockGuard g(gSelfDescribingLock);
  for (TClass c : SelfDescribingClasses())
    if (obj->InheritsFrom(c)) return true;
  return false;
}

}  // namespace qv
