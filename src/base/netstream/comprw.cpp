#include "base/netstream/comprw.h"

#include "platform/clock.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <typeinfo>
#include <unordered_map>

#include "base/netstream/comprw_coll.h"
#include "base/netstream/comprw_types.h"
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
