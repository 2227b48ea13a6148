/*
 * Holds tables of typed fields and records, loads and saves them through component streams, and
 * reads and sets values by position or at a cursor. A position is turned into a raw record by
 * RecAt, and record * FWidth + field is the cell; the texts of reference fields lie in a second
 * array with one slot per such field. Definitions can change before the cells follow, so Resize
 * brings widths and slots up to date and accessors check a field against FWidth as well. During a
 * load, announced record counts are checked before memory is taken for them.
 */
#include "printdoc/data/pddb.h"

#include <algorithm>
#include <cstring>

#include "base/netstream/compstream.h"
#include "base/text/format.h"
#include "platform/taskterminate.h"

namespace qv::printdoc {

bool PDStoreCaptions = false;

namespace {
// A static inside a function is built on first use, so hooks can be set even while other static
// objects are still being initialised.
TPDReferenceHooks& HookStore() {
  static TPDReferenceHooks hooks;
  return hooks;
}
}  // namespace

void SetPDReferenceHooks(TPDReferenceHooks hooks) { HookStore() = std::move(hooks); }
const TPDReferenceHooks& PDReferenceHooks() { return HookStore(); }

void RegisterPDDataSetClasses() { RegisterClasses({TPDDataSet::ClassInfo(), TPDVDataSet::ClassInfo()}); }

// ---------------------------------------------------------------------------
// Field definitions

void TPDFieldDef::SetFieldName(const std::string& v) {
  FFieldName = v;
  // Only an empty caption follows the name; one that is already there stays when the name changes.
  if (FCaption.empty()) FCaption = v;
}

TPDFieldDefs::TPDFieldDefs(TPDDataSet* dataSet) : TCollection(TPDFieldDef::ClassInfo()), FDataSet(dataSet) {}

TPDFieldDef* TPDFieldDefs::Add(TVarType kind, const std::string& fieldName, const std::string& caption,
                               int32_t refColNum) {
  auto* d = static_cast<TPDFieldDef*>(TCollection::Add());
  d->SetFieldName(fieldName);
  d->SetVarType(kind);
  d->SetCaption(caption.empty() ? fieldName : caption);
  d->SetRefColNum(refColNum);
  return d;
}

TPDFieldDef* TPDFieldDefs::AddCopy(const TPDFieldDef& def) {
  std::string caption = def.GetCaption().empty() ? def.GetFieldName() : def.GetCaption();
  TPDFieldDef* d = Add(def.GetVarType(), def.GetFieldName(), caption, def.GetRefColNum());
  // The caption chosen above becomes the user name too, whereas CopyFrom carries the source's user
  // name over as it is.
  d->SetUserName(caption);
  d->FExpression = def.FExpression;
  return d;
}

void TPDFieldDefs::Merge(const TPDFieldDefs& other) {
  for (int i = 0; i < other.Count(); ++i) {
    if (IndexOfName(other.Items(i)->GetFieldName()) < 0) AddCopy(*other.Items(i));
  }
  // Setting the count to itself still has an effect: Resize compares the number of fields with
  // FWidth. With 10 records and 3 fields merged up to 5, the cells grow from 30 to 50 and the old
  // values stay.
  if (FDataSet) FDataSet->SetRawRecCount(FDataSet->RawRecCount());
}

int TPDFieldDefs::IndexOfName(std::string_view name) const {
  for (int i = 0; i < Count(); ++i) {
    if (SameText(Items(i)->GetFieldName(), name)) return i;
  }
  return -1;
}

IPDFieldDef* TPDFieldDefs::TIntf::GetItem(int32_t index) {
  if (index < 0 || index >= O->Count()) return nullptr;
  return O->Items(index)->Intf();
}

int32_t TPDFieldDefs::TIntf::IndexOf(const char* name) {
  if (!name) return -1;
  std::string n(name);
  // Cuts a sort direction off, so "Price desc" finds "Price". The offset comes from the
  // upper-cased copy and is used on the original, so UpperCase must keep the length.
  size_t desc = UpperCase(n).find(" DESC");
  if (desc != std::string::npos) n.resize(desc);
  return O->IndexOfName(n);
}

// ---------------------------------------------------------------------------
// Data sets

TPDDataSet::TPDDataSet() : FFieldDefs(std::make_unique<TPDFieldDefs>(this)) {}
TPDDataSet::~TPDDataSet() = default;

void TPDDataSet::SetName(const std::string& v) {
  FName = v;
  if (FCaption.empty()) FCaption = v;
}

void TPDDataSet::SetRawRecCount(int32_t value) {
  if (value < 0) {
    // While loading, a negative count is reported as a read error of the stream; otherwise it is
    // the caller's list error.
    if (FLoadSource) TComponentStreamReader::ReadError();
    throw EListError(FormatText("List count out of bounds (%d)", value));
  }
  if (FLoadSource) {
    // Job data comes from the network: the records it announces must fit
    // in the bytes that follow, a value taking one byte at least. Records
    // without fields hold nothing to count, so their number has the cap of
    // a virtual data set's.
    int64_t left = FLoadSource->LoadBytesLeft();
    // With 4 fields and 100 bytes left, 25 records pass and 26 do not. A negative number of bytes
    // means that no reader is at work, and nothing is checked. The product is formed in 64 bits so
    // that it cannot overflow on the way.
    if (left >= 0 && (FieldCount() == 0 ? value > TPDVDataSet::kMaxVirtualRecords
                                        : int64_t(value) * FieldCount() > left)) {
      TComponentStreamReader::ReadError();
    }
  }
  Resize(value, false);
}

// The early return compares only the numbers of records and fields. A caller whose definitions may
// have changed at the same number passes force, so that slots are dealt out again and empty cells
// get their kinds.
void TPDDataSet::Resize(int32_t count, bool force) {
  const size_t width = size_t(FieldCount());
  if (!force && count == FRawRecCount && width == FWidth) return;
  // Values kept where row and field remain.
  if (width == FWidth) {
    FValues.Resize(size_t(count) * width);
  } else {
    // A new width moves the cells, so they go to a fresh array: from 3 fields to 4, row 2 field 1
    // moves from index 7 to index 9.
    TPDCells rec;
    rec.Resize(size_t(count) * width);
    size_t rows = std::min<size_t>(size_t(count), size_t(FRawRecCount));
    size_t keep = std::min(width, FWidth);
    for (size_t r = 0; r < rows; ++r) {
      for (size_t f = 0; f < keep; ++f) rec.Set(r * width + f, FValues.Get(r * FWidth + f));
    }
    FValues = std::move(rec);
  }
  // Reference slots in field order.
  size_t slots = 0;
  // Fields that are plain, reference, reference get the slots -1, 0, 1.
  for (size_t f = 0; f < width; ++f) {
    TPDFieldDef* d = FFieldDefs->Items(int(f));
    d->FRefSlot = d->IsReference() ? int32_t(slots++) : -1;
  }
  if (FRefTexts.Size() == 0) {
    // No text yet: none is kept until one is set.
  } else if (slots == FRefWidth) {
    FRefTexts.Resize(size_t(count) * slots);
  } else {
    TPDCells texts;
    texts.Resize(size_t(count) * slots);
    size_t rows = std::min<size_t>(size_t(count), size_t(FRawRecCount));
    size_t keep = std::min(slots, FRefWidth);
    for (size_t r = 0; r < rows; ++r) {
      for (size_t s = 0; s < keep; ++s) texts.Set(r * slots + s, FRefTexts.Get(r * FRefWidth + s));
    }
    FRefTexts = std::move(texts);
  }
  // Set only now, as the loops above need the old widths and the old count to find the old cells.
  FWidth = width;
  FRefWidth = slots;
  FRawRecCount = count;
  ResetView();
  std::vector<TVarType> kinds(width);
  for (size_t f = 0; f < width; ++f) kinds[f] = FFieldDefs->Items(int(f))->GetVarType();
  // Cells still of kind vtNone get the kind of their field, with number 0 and no text. Cells that
  // already have a kind are left alone, even when their field's kind differs.
  VarType empty;
  for (size_t r = 0; r < size_t(count); ++r) {
    for (size_t f = 0; f < width; ++f) {
      if (FValues.Kind(r * width + f) != vtNone) continue;
      empty.Kind = kinds[f];
      FValues.Set(r * width + f, empty);
    }
  }
}

void TPDDataSet::MaterializeOrder() {
  // An empty FOrder stands for the raw order, so nothing is stored until the order is to change; 3
  // records then give 0, 1, 2.
  if (!FOrder.empty() || FRawRecCount == 0) return;
  FOrder.resize(size_t(FRawRecCount));
  for (int32_t i = 0; i < FRawRecCount; ++i) FOrder[size_t(i)] = i;
}

void TPDDataSet::MaterializeGroupCounts() {
  if (FGroupCounts.size() < size_t(FRawRecCount)) FGroupCounts.resize(size_t(FRawRecCount), 0);
}

void TPDDataSet::SetRefText(size_t rec, size_t slot, std::string text) {
  // As long as no text is set there is no array, and RefText answers empty for that. The first
  // text that is not empty makes room for each record and slot at once.
  if (FRefTexts.Size() == 0) {
    if (text.empty()) return;
    FRefTexts.Resize(size_t(FRawRecCount) * FRefWidth);
  }
  FRefTexts.Set(rec * FRefWidth + slot, VarType::Str(std::move(text)));
}

void TPDDataSet::FinishLoading(int64_t streamSize) {
  FLoadSource = nullptr;
  if (FWidth == size_t(FieldCount())) return;
  // Field definitions read after the record count leave the cells too narrow. The load source is
  // gone by now, so the bound is the size of the whole stream, again with one byte per value at
  // least.
  if (int64_t(FRawRecCount) * FieldCount() > streamSize) TComponentStreamReader::ReadError();
  Resize(FRawRecCount, true);
}

void TPDDataSet::ResetView() {
  FOrder.clear();
  // Counts of an earlier grouping stay with their records.
  if (!FGroupCounts.empty()) FGroupCounts.resize(size_t(FRawRecCount), 0);
  // The view shows the full set of raw records again, so an earlier filter or order is undone by
  // each Resize that does its work.
  FRecCount = FRawRecCount;
}

int TPDDataSet::FieldIndexByName(std::string_view name) const {
  std::string n(name);
  size_t desc = UpperCase(n).find(" DESC");
  if (desc != std::string::npos) n.resize(desc);
  // Each pass covers the whole list before the next begins: a field named "Sum" at index 4 wins
  // over one merely captioned "Sum" at index 0. User names come last.
  const int count = FieldCount();
  for (int i = 0; i < count; ++i) {
    if (SameText(FFieldDefs->Items(i)->GetFieldName(), n)) return i;
  }
  for (int i = 0; i < count; ++i) {
    if (AnsiSameText(FFieldDefs->Items(i)->GetCaption(), n)) return i;
  }
  for (int i = 0; i < count; ++i) {
    if (AnsiSameText(FFieldDefs->Items(i)->RawUserName(), n)) return i;
  }
  return -1;
}

// A virtual set accepts whatever name contains "[", so IndexOfName stops at the first virtual set
// for "Lines[5]" unless a set before it matches. FName is not compared; loading copies it to the
// internal name.
bool TPDDataSet::MatchesName(std::string_view name) const {
  return AnsiSameText(name, FInternalName) || AnsiSameText(name, FCaption) ||
         (FVirtual && name.find('[') != std::string_view::npos);
}

std::string TPDDataSet::RefText(int32_t rec, int field) const {
  const TPDFieldDef* d = FFieldDefs->Items(field);
  if (d->FRefSlot < 0 || size_t(d->FRefSlot) >= FRefWidth || FRefTexts.Size() == 0) return {};
  return FRefTexts.Text(size_t(rec) * FRefWidth + size_t(d->FRefSlot));
}

VarType TPDDataSet::GetValue(int32_t pos, int field) const {
  // The bound is the raw count, not the count of the view.
  if (pos >= 0 && pos < FRawRecCount) {
    // Field -2 asks for the number of the raw record behind the position.
    if (field == -2) return VarType::Integer(RecAt(pos));
    if (field >= 0 && field < FieldCount() && size_t(field) < FWidth) {
      int32_t rec = RecAt(pos);
      if (FFieldDefs->Items(field)->IsReference()) return VarType::Str(RefText(rec, field));
      return RawValue(rec, field);
    }
  }
  // Field -1, the result of a failed name lookup, ends here too: the error text if there are
  // records, an empty text if there are none.
  return VarType::Str(FRawRecCount > 0 ? kErrorText : "");
}

void TPDDataSet::SetValue(int32_t pos, int field, const VarType& value) {
  if (pos < 0 || pos >= FRawRecCount || field < 0 || field >= FieldCount() || size_t(field) >= FWidth) {
    return;
  }
  int32_t rec = RecAt(pos);
  FValues.Set(size_t(rec) * FWidth + size_t(field), value);
  const TPDFieldDef* d = FFieldDefs->Items(field);
  // The text of the value itself is kept, without asking the resolver, so GetValue reads back what
  // was set here.
  if (d->IsReference() && size_t(d->FRefSlot) < FRefWidth) SetRefText(size_t(rec), size_t(d->FRefSlot), ValueToText(value));
}

// Differs from GetValue in two ways: a reference field gives its raw value instead of its text,
// and the cursor has to lie within the view. Otherwise the result is an empty value.
VarType TPDDataSet::GetCurrentValue(int field) const {
  if (field < 0 || field >= FieldCount() || size_t(field) >= FWidth || FCursor < 0 || FCursor >= FRecCount) {
    return VarType();
  }
  return RawValue(RecAt(FCursor), field);
}

void TPDDataSet::SetCurrentValue(int field, const VarType& value) {
  if (field < 0 || field >= FieldCount() || size_t(field) >= FWidth || FCursor < 0 || FCursor >= FRecCount) return;
  int32_t rec = RecAt(FCursor);
  FValues.Set(size_t(rec) * FWidth + size_t(field), value);
  const TPDFieldDef* d = FFieldDefs->Items(field);
  // Here the value counts as the ident of a reference, so its text comes from the resolver, unlike
  // in SetValue.
  if (d->IsReference() && size_t(d->FRefSlot) < FRefWidth) SetRefText(size_t(rec), size_t(d->FRefSlot), ResolvedText(value, d));
}

VarType TPDDataSet::GetValueByName(std::string_view name) const {
  int f = FieldIndexByName(name);
  return f < 0 ? VarType() : GetCurrentValue(f);
}

void TPDDataSet::SetValueByName(std::string_view name, const VarType& value) {
  int f = FieldIndexByName(name);
  if (f >= 0) SetCurrentValue(f, value);
}

void TPDDataSet::Append() {
  // The resize resets the view, so the last position is the new raw record: after appending to 5
  // records the cursor is 5. A filter or order set before is lost.
  SetRawRecCount(FRawRecCount + 1);
  FCursor = FRecCount - 1;
}

std::string TPDDataSet::ResolvedText(const VarType& value, const TPDFieldDef* def) const {
  const TPDReferenceHooks& hooks = PDReferenceHooks();
  // Without a resolver the text is that of the ident itself.
  if (!hooks.Resolver) return ValueToText(value);
  // Keeps the low 32 bits: 4294967297 becomes 1, and -1 stays -1.
  int32_t ident = int32_t(uint32_t(uint64_t(ValueToInt64(value))));
  std::string text = hooks.Resolver(ident, def->GetRefColNum());
  if (text.size() > 255) text.resize(255);
  return text;
}

void TPDDataSet::Open() {
  FCursor = 0;
  FRecCount = FRawRecCount;
  // Texts are resolved once only. Data that was read or copied with its texts has the flag set
  // already, so those texts are not replaced by the resolver's.
  if (FRefResolved) return;
  FRefResolved = true;
  for (int f = 0; f < FieldCount() && size_t(f) < FWidth; ++f) {
    const TPDFieldDef* d = FFieldDefs->Items(f);
    if (!d->IsReference() || size_t(d->FRefSlot) >= FRefWidth) continue;
    for (int32_t r = 0; r < FRawRecCount; ++r) {
      SetRefText(size_t(r), size_t(d->FRefSlot), ResolvedText(RawValue(r, f), d));
    }
  }
}

void TPDDataSet::CopyFrom(TPDDataSet* other, bool viewOnly) {
  ++FUpdateCount;
  int32_t savedCursor = other->FCursor;
  FName = other->FName;
  FInternalName = other->FInternalName;
  FRefColNum = other->FRefColNum;
  FCaption = other->FCaption;
  FAliasInfo = other->FAliasInfo;
  // The definitions go first, because Resize takes width, slots and kinds from them.
  FFieldDefs->Clear();
  for (int i = 0; i < other->FieldCount(); ++i) {
    const TPDFieldDef* s = other->FFieldDefs->Items(i);
    TPDFieldDef* d = FFieldDefs->Add(s->GetVarType(), s->GetFieldName(), s->GetCaption(), s->GetRefColNum());
    d->SetUserName(s->RawUserName());
    d->FVisible = s->FVisible;
    d->FLinkTable = s->FLinkTable;
    d->FExpression = s->FExpression;
    d->FDesc = s->FDesc;
    d->FAliasInfo = s->FAliasInfo;
  }
  int32_t count = viewOnly ? other->FRecCount : other->FRawRecCount;
  // Emptied down to width 0, so that Resize has no old rows to carry over.
  FValues.Clear();
  FRefTexts.Clear();
  FWidth = 0;
  FRefWidth = 0;
  FRawRecCount = 0;
  Resize(count, true);
  // The source may have fields defined after its cells were sized; for those the copy keeps the
  // empty values Resize gave it.
  const size_t w = std::min(FWidth, other->FWidth);
  const bool sameRefs = FRefWidth == other->FRefWidth;
  for (int32_t r = 0; r < count; ++r) {
    // A copy of the view takes the records in the order shown and leaves the others out: a view of
    // records 4 and 1 becomes records 0 and 1.
    int32_t src = viewOnly ? other->RecAt(r) : r;
    for (size_t f = 0; f < w; ++f) FValues.Set(size_t(r) * FWidth + f, other->FValues.Get(size_t(src) * other->FWidth + f));
    if (sameRefs && other->FRefTexts.Size() != 0) {
      for (size_t s = 0; s < FRefWidth; ++s)
        SetRefText(size_t(r), s, other->FRefTexts.Text(size_t(src) * other->FRefWidth + s));
    }
  }
  FRefResolved = other->FRefResolved;
  if (viewOnly && count > 0) {
    const int32_t first = other->GroupCount(other->RecAt(0));
    // An array is not made just to hold a zero, but one that exists must have its first entry
    // overwritten.
    if (first != 0 || !FGroupCounts.empty()) {
      MaterializeGroupCounts();
      FGroupCounts[0] = first;
    }
  }
  other->FCursor = savedCursor;
  --FUpdateCount;
}

void TPDDataSet::Assign(TPersistent* source) {
  if (auto* other = dynamic_cast<TPDDataSet*>(source)) return CopyFrom(other, false);
  tAutoCreatePersistent::Assign(source);
}

void TPDDataSet::CopyView(TPDDataSet* other) { CopyFrom(other, true); }

void TPDDataSet::AppendDataSet(TPDDataSet* other) {
  ++FUpdateCount;
  int32_t base = FRawRecCount;
  std::vector<int> map(size_t(other->FieldCount()));
  // Fields are paired by looking up the source's field name here, which may also match a caption
  // or user name. Those without a partner get -1, and their values are left out below.
  for (int f = 0; f < other->FieldCount(); ++f) map[size_t(f)] = FieldIndexByName(other->FFieldDefs->Items(f)->GetFieldName());
  // Room is made before the values are set. Appended to 10 records, the source's raw record 2
  // becomes record 12; the source's own view plays no part.
  SetRawRecCount(base + other->FRawRecCount);
  for (int32_t r = 0; r < other->FRawRecCount; ++r) {
    for (int f = 0; f < other->FieldCount() && size_t(f) < other->FWidth; ++f) {
      int to = map[size_t(f)];
      if (to < 0) continue;
      FValues.Set(size_t(base + r) * FWidth + size_t(to), other->RawValue(r, f));
      const TPDFieldDef* d = FFieldDefs->Items(to);
      // A reference field takes over the text the source has, without asking the resolver; if the
      // source's field is a plain one, the text of its value is used.
      if (d->IsReference() && size_t(d->FRefSlot) < FRefWidth) {
        SetRefText(size_t(base + r), size_t(d->FRefSlot),
                   other->FFieldDefs->Items(f)->IsReference() ? other->RefText(r, f)
                                                              : ValueToText(other->RawValue(r, f)));
      }
    }
  }
  --FUpdateCount;
}

void TPDDataSet::DefineProperties(TFiler& filer) {
  filer.DefineBinaryProperty(
      "Data", [this](TStream& s) { ReadData(s); }, [this](TStream& s) { WriteData(s); }, true);
}

void TPDDataSet::ReadData(TStream& stream) {
  // The stream holds exactly the declared bytes of "Data".
  auto& ms = dynamic_cast<TCustomMemoryStream&>(stream);
  const uint8_t* p = static_cast<const uint8_t*>(ms.Memory());
  const uint8_t* end = p + ms.Size();
  // Checked before the records are sized: field definitions may have come
  // after the record count.
  if (int64_t(FRawRecCount) * FieldCount() > end - p) TComponentStreamReader::ReadError();
  // Sized (and reference slots given) by the definitions as they stand now.
  Resize(FRawRecCount, true);
  std::vector<bool> intField(FWidth);
  for (size_t f = 0; f < FWidth; ++f) intField[f] = FFieldDefs->Items(int(f))->GetVarType() == vtInteger;
  VarType v;
  for (size_t r = 0; r < size_t(FRawRecCount); ++r) {
    for (size_t f = 0; f < FWidth; ++f) {
      ReadValue(p, end, v);
      // Integers beyond 32 bits travel as fixed point with the raw number.
      if (v.Kind == vtFrac && intField[f]) v.Kind = vtInteger;
      FValues.Set(r * FWidth + f, v);
    }
  }
  // In version 2 a flag byte follows the values and, when it is set, one text per record and
  // reference slot. The flag also keeps Open from resolving again.
  if (FStreamVersion == 2) {
    if (p >= end) TComponentStreamReader::ReadError();
    FRefResolved = *p++ != 0;
    if (FRefResolved) {
      for (size_t r = 0; r < size_t(FRawRecCount); ++r) {
        for (size_t s = 0; s < FRefWidth; ++s) {
          ReadValue(p, end, v);
          SetRefText(r, s, v.Kind == vtString ? std::move(v.Text) : ValueToText(v));
        }
      }
    }
  }
}

void TPDDataSet::WriteData(TStream& stream) {
  // One value per record and field definition, as a reader sizes them; a
  // field defined after the records were sized has the empty value of its kind.
  std::string out;
  const int fields = FieldCount();
  // Six bytes a value is only a first guess at the size; the string grows when it needs more.
  out.reserve(size_t(FRawRecCount) * size_t(fields) * 6);
  for (size_t r = 0; r < size_t(FRawRecCount); ++r) {
    for (int f = 0; f < fields; ++f) {
      if (size_t(f) < FWidth) {
        AppendValue(out, FValues.Get(r * FWidth + size_t(f)));
      } else {
        VarType empty;
        empty.Kind = FFieldDefs->Items(f)->GetVarType();
        AppendValue(out, empty);
      }
    }
  }
  if (FStreamVersion == 2) {
    out.push_back(FRefResolved ? 1 : 0);
    if (FRefResolved) {
      for (int32_t r = 0; r < FRawRecCount; ++r) {
        // Going through the fields in order gives the order of the slots, since Resize deals them
        // out that way, so ReadData can read the texts slot by slot. A reference field that has no
        // slot yet writes an empty text and keeps the count right.
        for (int f = 0; f < fields; ++f) {
          if (FFieldDefs->Items(f)->IsReference()) AppendValue(out, VarType::Str(RefText(r, f)));
        }
      }
    }
  }
  stream.WriteBuffer(out.data(), int32_t(out.size()));
}

namespace {
// The flat interfaces answer 0 / nothing where the engine raises.
template <class F>
auto NoRaise(F&& f, decltype(f()) fallback) -> decltype(f()) {
  try {
    return f();
  } catch (...) {
    // Apart from a task termination, whatever was thrown ends here as the fallback.
    RethrowIfTaskTerminate();
    return fallback;
  }
}
// A null name gives -1 like an unknown one, and a setter then does nothing. Captions and user
// names are not searched here, as they are in FieldIndexByName.
int FieldOfName(const TPDDataSet* ds, const char* name) {
  return name ? ds->FieldDefs()->Intf()->IndexOf(name) : -1;
}
}  // namespace

const char* TPDDataSet::TIntf::GetName() {
  // GetName and GetText share this buffer, so a returned pointer holds only until the next call of
  // either; a caller that needs two texts must copy the first.
  Buffer = O->FName;
  return Buffer.c_str();
}

int64_t TPDDataSet::TIntf::GetInt64(int32_t pos, int32_t field) {
  return NoRaise([&] { return ValueToInt64(O->GetValue(pos, field)); }, int64_t(0));
}

int64_t TPDDataSet::TIntf::GetInt64ByName(int32_t pos, const char* field) {
  return GetInt64(pos, FieldOfName(O, field));
}

void TPDDataSet::TIntf::SetInt64(int32_t pos, int32_t field, int64_t value) {
  // The 0 is there because NoRaise passes a result on, and its fallback has to have the same type.
  NoRaise([&] { O->SetValue(pos, field, VarType::Integer(value)); return 0; }, 0);
}

void TPDDataSet::TIntf::SetInt64ByName(int32_t pos, const char* field, int64_t value) {
  SetInt64(pos, FieldOfName(O, field), value);
}

const char* TPDDataSet::TIntf::GetText(int32_t pos, int32_t field) {
  Buffer = NoRaise([&] { return ValueToText(O->GetValue(pos, field)); }, std::string());
  return Buffer.c_str();
}

const char* TPDDataSet::TIntf::GetTextByName(int32_t pos, const char* field) {
  return GetText(pos, FieldOfName(O, field));
}

void TPDDataSet::TIntf::SetText(int32_t pos, int32_t field, const char* text) {
  NoRaise([&] { O->SetValue(pos, field, VarType::Str(text ? text : "")); return 0; }, 0);
}

void TPDDataSet::TIntf::SetTextByName(int32_t pos, const char* field, const char* text) {
  SetText(pos, FieldOfName(O, field), text);
}

// ---------------------------------------------------------------------------
// Virtual data sets

TPDVDataSet::TPDVDataSet() {
  FInternalName = "Virtual";
  FVirtual = true;
}

TPDVDataSet::TPDVDataSet(const std::string& name) : TPDVDataSet() {
  SetName(name);
  size_t open = name.find('[');
  if (open == std::string::npos) return;
  // Between the first "[" and the last character.
  std::string_view inner;
  // "Loop[12]" gives "12": the last character is dropped whatever it is. For "Loop[" the text
  // stays empty, as the length to take would fall below zero.
  if (name.size() >= open + 2) inner = std::string_view(name).substr(open + 1, name.size() - open - 2);
  int64_t n;
  // A count that cannot be read makes one record.
  if (!TryStrToInt64(inner, n)) n = 1;
  // Checked in 64 bits, before the cast to 32 bits could change the number.
  if (n < 0 || n > kMaxVirtualRecords) TComponentStreamReader::ReadError();
  SetRawRecCount(int32_t(n));
}

void TPDVDataSet::Filter(const std::vector<std::string>&, std::string_view, const TFilterEvaluator&, void*) {
  // The conditions are ignored, so a virtual set shows all its records whatever the filter.
  ResetView();
}

// ---------------------------------------------------------------------------
// Holders and links

TPDCont::~TPDCont() = default;

std::string TPDCont::GetObjClass() const {
  return FDataSet && FDataSet->IsVirtual() ? "TPDVDataSet" : "TPDDataSet";
}

void TPDCont::SetObjClass(const std::string& name) {
  FDataSet.reset();
  TClass cls = GetClass(name);
  std::unique_ptr<TObject> obj;
  // The name can come from a stream, so an object is created only if its class is TPDDataSet or
  // derives from it. For other names a plain data set is made below, so the holder is not left
  // empty.
  if (cls && cls->InheritsFrom(TPDDataSet::ClassInfo()) && cls->CanCreate()) obj.reset(cls->Create());
  auto* ds = dynamic_cast<TPDDataSet*>(obj.get());
  if (ds) {
    // Given up by obj before FDataSet takes it, so that the object has one owner.
    obj.release();
    FDataSet.reset(ds);
  } else {
    FDataSet = std::make_unique<TPDDataSet>();
  }
  auto* sets = dynamic_cast<TPDDataSets*>(Collection());
  // Only a set made during a load gets the source, and with it the check of record counts in
  // SetRawRecCount.
  if (sets && sets->Owner() && sets->Owner()->LoadBytesLeft() >= 0) FDataSet->SetLoadSource(sets->Owner());
}

TDataSetLink* TDataSetLinks::FindLink(std::string_view a, std::string_view b) const {
  for (int i = 0; i < Count(); ++i) {
    TDataSetLink* l = Items(i);
    // The two names may come in either order, so a caller has to ask the link itself which table
    // is the master. The first fitting link wins.
    if ((SameText(l->FMasterTable, a) && SameText(l->FChildTable, b)) ||
        (SameText(l->FMasterTable, b) && SameText(l->FChildTable, a))) {
      return l;
    }
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// The source

TPDDataSource::TPDDataSource(TComponent* owner)
    : TComponent(owner), FLinks(std::make_unique<TDataSetLinks>()), FDataSets(std::make_unique<TPDDataSets>(this)) {}

TPDDataSource::~TPDDataSource() = default;

int64_t TPDDataSource::LoadBytesLeft() const { return FReader ? FReader->BytesLeft() : -1; }

void TPDDataSource::LoadFromStream(TStream& stream, int32_t version) {
  // Taken before reading starts, for the bound in FinishLoading.
  const int64_t streamSize = stream.Size();
  FStreamVersion = version;
  FDataSets->Clear();
  ReadResHeader(stream);
  {
    TComponentStreamReader reader(stream, 4096);
    // Properties the classes lack and bad values are skipped.
    reader.OnError = [](const Exception&) { return true; };
    // LoadBytesLeft answers from this reader while the components are read. It is a local object,
    // so the pointer must not be used after the block.
    FReader = &reader;
    try {
      reader.ReadRootComponent(this);
    } catch (...) {
      RethrowIfTaskTerminate();
      FReader = nullptr;
      for (int i = 0; i < DataSetCount(); ++i) {
        if (DataSet(i)) DataSet(i)->SetLoadSource(nullptr);
      }
      throw;
    }
    FReader = nullptr;
  }
  // Done for the whole list before the checks below, which may throw: no set then still has a load
  // source.
  for (int i = 0; i < DataSetCount(); ++i) {
    if (TPDDataSet* ds = DataSet(i)) ds->SetLoadSource(nullptr);
  }
  for (int i = 0; i < DataSetCount(); ++i) {
    TPDDataSet* ds = DataSet(i);
    if (!ds) throw EPDDataError(Format("Error loading datasets: no dataset %d", {i}));
    ds->FinishLoading(streamSize);
    // The name read from the stream becomes the internal name, under which MatchesName finds the
    // set.
    ds->SetInternalName(ds->GetName());
  }
}

void TPDDataSource::LoadFromString(const std::string& text, int32_t version) {
  Close();
  if (text.empty()) return;
  // Read where it lies: a job's bytes are not copied to be read.
  TReadOnlyMemoryStream s(text);
  LoadFromStream(s, version);
}

void TPDDataSource::LoadFromFile(const std::string& fileName) {
  FFileName = fileName;
  TFileStream s(fileName, fmOpenRead);
  // A file is read as version 1, so only its values are expected and Open resolves the reference
  // texts.
  LoadFromStream(s, 1);
}

void TPDDataSource::SaveToStream(TStream& stream) {
  // Written to memory first, because the header that goes ahead of it states its size.
  TMemoryStream component;
  TComponentStreamWriter writer(component);
  writer.WriteRootComponent(this);
  WriteResourceHeader(stream, ClassName(), uint32_t(component.Size()));
  stream.WriteBuffer(component.Memory(), int32_t(component.Size()));
}

std::string TPDDataSource::SaveToString() {
  TStringStream s;
  SaveToStream(s);
  return s.DataString();
}

void TPDDataSource::Open() {
  if (FOpened) return;
  // The file is read anew at each opening, since Close has cleared the sets. This comes before the
  // loop, which opens what was loaded.
  if (!FFileName.empty()) LoadFromFile(FFileName);
  for (int i = 0; i < DataSetCount(); ++i) {
    if (TPDDataSet* ds = DataSet(i)) ds->Open();
  }
  // Set last: when loading or opening throws, the source still counts as closed and Open can be
  // called again.
  FOpened = true;
}

void TPDDataSource::Close() {
  if (!FOpened) return;
  FOpened = false;
  FDataSets->Clear();
}

TPDDataSet* TPDDataSource::AddDataSet(std::unique_ptr<TPDDataSet> ds) {
  auto* holder = static_cast<TPDCont*>(FDataSets->Add());
  TPDDataSet* raw = ds.get();
  holder->SetDataSet(std::move(ds));
  // The holder owns the set; the pointer is good only as long as the holder keeps it, and clearing
  // the sets ends that.
  return raw;
}

int TPDDataSource::IndexOfDataSet(const TPDDataSet* ds) const {
  for (int i = 0; i < DataSetCount(); ++i) {
    if (DataSet(i) == ds) return i;
  }
  return -1;
}

int TPDDataSource::IndexOfName(std::string_view name) const {
  for (int i = 0; i < DataSetCount(); ++i) {
    // A holder without a set is passed over but still counts, so the result fits DataSet(i).
    if (DataSet(i) && DataSet(i)->MatchesName(name)) return i;
  }
  return -1;
}

TPDDataSet* TPDDataSource::FindDataSet(std::string_view name, bool mustExist) const {
  int i = IndexOfName(name);
  if (i >= 0) return DataSet(i);
  if (mustExist) throw EPDDataError(Format("Unknown dataset \"%s\"", {std::string(name)}));
  return nullptr;
}

IPDDataSet* TPDDataSource::TIntf::GetDataSet(int32_t index) {
  if (index < 0 || index >= O->DataSetCount() || !O->DataSet(index)) return nullptr;
  return O->DataSet(index)->Intf();
}

IPDDataSet* TPDDataSource::TIntf::GetDataSetByName(const char* name) {
  // Asked without mustExist, so that an unknown name gives null here instead of an exception.
  TPDDataSet* ds = name ? O->FindDataSet(name, false) : nullptr;
  return ds ? ds->Intf() : nullptr;
}

}  // namespace qv::printdoc

namespace qv {
QV_CLASS_IMPL(printdoc::EPDDataError)
QV_CLASS_IMPL(printdoc::TPDFieldDef)
QV_CLASS_IMPL(printdoc::TPDFieldDefs)
QV_CLASS_IMPL(printdoc::TPDDataSet)
QV_CLASS_IMPL(printdoc::TPDVDataSet)
QV_CLASS_IMPL(printdoc::TPDCont)
QV_CLASS_IMPL(printdoc::TPDDataSets)
QV_CLASS_IMPL(printdoc::TDataSetLink)
QV_CLASS_IMPL(printdoc::TDataSetLinks)
QV_CLASS_IMPL(printdoc::TPDDataSource)
}  // namespace qv
