// The net writer's class plans and direct writing: the steps a class's
// published properties take, built once per property list, and the runs of
// plain values stored straight into the value block, also for the items of
// sorted collections.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "base/collections/sortcoll.h"
#include "base/errors/errors.h"
#include "base/netstream/comprw.h"
#include "base/netstream/comprw_coll.h"
#include "base/netstream/comprw_runs.h"
#include "base/netstream/comprw_types.h"
#include "base/object/scopeexit.h"
#include "platform/mutex.h"
#include "platform/taskterminate.h"

namespace qv {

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

}  // namespace qv
