// The net writer's records without a writer object: a record of plain
// fields and sorted collections of plain items written on its own, straight
// from the pieces its class's plans keep.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <typeinfo>
#include <vector>

#include "base/collections/sortcoll.h"
#include "base/errors/errors.h"
#include "base/netstream/comprw.h"
#include "base/netstream/comprw_coll.h"
#include "base/netstream/comprw_runs.h"
#include "base/object/scopeexit.h"
#include "platform/taskterminate.h"

namespace qv {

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

}  // namespace qv
