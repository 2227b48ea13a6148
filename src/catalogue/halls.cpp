/*
 * Holds the rules for serving positions, table groups, tables and hall plans, and spreads their
 * visible changes. A collection takes a snapshot before an update and compares it afterwards; a
 * difference becomes a record in the notifier they share. Queueing a table's record first brings
 * the plans' layout items in line with the table, then keeps the record for the listeners, and
 * delivery hands the records out in order. InitHalls has to run before the collections load,
 * because without a notifier their registrations and changes are dropped.
 */
#include "catalogue/halls.h"

#include <charconv>
#include <filesystem>
#include <system_error>

#include "base/errors/coded.h"
#include "base/io/qvfileut.h"
#include "base/object/streams.h"
#include "base/object/textutils.h"
#include "base/tasks/tasks.h"
#include "base/text/qvutils.h"
#include "catalogue/catdecl.h"
#include "catalogue/catlookup.h"
#include "catalogue/employees.h"
#include "catalogue/params.h"
#include "catalogue/tradecache.h"
#include "platform/clock.h"
#include "refs/functions/qv7func.h"
#include "refs/functions/sysparams.h"
#include "refs/model/refblobs.h"
#include "refs/model/refindex.h"
#include "refs/model/refmanager.h"
#include "refs/model/refprops.h"
#include "refs/values/refnos.h"

namespace qv {

namespace {
using catlookup::NameOf;

tErrorDescriptor erCodeInvalid{.Code = 491, .SkipOSError = true, .Text = "%s %d is invalid."};
tErrorDescriptor erCodeTaken{.Code = 462, .SkipOSError = true,
                             .Text = "%s %d is already assigned to item '%s' (%s)."};
tErrorDescriptor erTableNameTaken{.Code = 530, .SkipOSError = true,
                                  .Text = "Table with name '%s' already exists. Enter another name."};
tErrorDescriptor erNoTariff{.Code = 5092, .SkipOSError = true,
                            .Text = "Can not activate rated device '%s': tariff not specified"};
tErrorDescriptor erSameRaterLane{.Code = 4121, .SkipOSError = true,
                                 .Text = "Rated Devices '%s' and '%s' have same 'Rater Device' and 'Lane' property values"};
tErrorDescriptor erDepartCode{.Code = 5069, .SkipOSError = true,
                              .Text = "Property value must be between %d and %d"};
// Reported, not raised: the stream of a packed blob that fails to unpack just stays empty.
tErrorDescriptor erUnpackBlob{.Code = 481, .SkipOSError = true, .Text = "Exception unpacking hall plan blob"};
// Logged on activation, which goes on: the code stays among the raising
// ones, so the line is written as a plain log line.
constexpr int32_t kNoPlacesCode = 470;
constexpr const char* kNoPlacesText = "Can not activate table without maximal places filled";

constexpr int32_t kServingPositions = 59, kTableAttributes = 171;
constexpr size_t kTableNameLength = 10, kLayoutTextLength = 40;
constexpr int64_t kPlanSizeInterval = 60000;  // ms between two readings of the layout size
const char* const kPackedBlobs[] = {"ORDIMG04", "ORDIMG24", "SERVIMG", "HALLPLANIMAGE24"};

THallPlanNotifier* gNotifier = nullptr;

// Accepts a number only when it fills the whole text: "12" gives 12, while "12a", " 12", an empty
// text or a number beyond 32 bits fail and leave value untouched. Callers trim first where blanks
// may occur.
bool ParseInt(std::string_view text, int32_t& value) {
  int32_t v = 0;
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, v);
  if (ec != std::errc() || p != end || text.empty()) return false;
  value = v;
  return true;
}

// Null for ident 0, for a missing plans collection and for an unknown plan, so callers need a
// single check.
THallPlan* FindHallPlan(int32_t ident) {
  TReferentCollection* plans = ident ? FindReferenceByNumber(kRefHallPlans) : nullptr;
  return plans ? dynamic_cast<THallPlan*>(plans->FindItem(ident)) : nullptr;
}

// A table's look as the plan's layout shows it: the display record's style
// code is the layout item's text alignment (a picture on top puts the text
// at the bottom, and so on).
TTableLook LookOf(Tqv7Table* t) {
  TTableVisualInfo info;
  FillTableVisualInfo(&info, t);
  // The same four values serve twice: compared before and after an update to see whether anything
  // visible changed, and copied into the layout items.
  return {info.TextColor, info.ImageIndex, info.Name, static_cast<THallItemTextAlign>(info.StyleCode)};
}

bool OffersActiveAttribute(TClass, TReferentItem* attribute) {
  return attribute && IsItemActiveInHierarchy(attribute);
}

// The copy of a table's look in a plan's layout item.
void SyncHallPlanItemFromTable(Tqv7Table* table, THallPlanItem* item) {
  const TTableLook look = LookOf(table);
  item->FImageIndex = look.Image;
  item->SetText(look.Name);
  item->FTextColor = look.TextColor;
  item->FTextAlign = look.Align;
  // Marks the entry as following its table, which SyncLayouts requires before it refreshes an
  // entry on later changes.
  item->FSynchronized = true;
}

// Builds the record and passes it to the notifier; the listeners hear of it only at the next
// DeliverQueued.
void QueueChange(THallPlanChangeKind kind, TReferentItem* item, int32_t ident, int32_t phase, TNotifyChangeType change,
                 TReferentItem* other = nullptr) {
  if (!gNotifier) return;
  THallPlanChange c;
  c.Kind = kind;
  c.Item = item;
  c.Ident = ident;
  c.Phase = phase;
  c.Change = change;
  c.Other = other;
  gNotifier->Queue(std::move(c));
}

// What the four watched collections do on their own loaded notification.
void RegisterLoaded(TReferentCollection* collection) {
  // A collection that loads while no notifier exists is not registered later by this code.
  if (!gNotifier) return;
  gNotifier->WatchImageNodes();
  gNotifier->Register(collection);
}

void DeliverQueued(TNotifyChangeType change) {
  // A parent change delivers nothing by itself; records already queued wait for the next
  // notification of another kind.
  if (gNotifier && change != nParentChanged) gNotifier->Deliver();
}
}  // namespace

// ---- serving positions and table groups -----------------------------------------------

void TServingPosition::InitNewItem(TReferentItem* source) {
  TCatVisualNamedItem::InitNewItem(source);
  // Only an item with an ident in a loaded collection gets a random colour, set after the
  // inherited initialisation so that it has the last word.
  if (GetIdent() != 0 && IsItemOfLoadedCollection(this)) VisualType_BColor = int32_t(RandomPredefinedColor());
}

void TTableGroup::SetDepartCode(int32_t v) {
  // The range 0 to 99 is enforced on items of a loaded collection only, so stored values outside
  // it can still be read in.
  if ((v < 0 || v > 99) && IsItemOfLoadedCollection(this)) RaiseCodedError(erDepartCode, {0, 99});
  FDepartCode = v;
}

void TServingPositions::NotifyBefore(int32_t ident, TReferentItem* item, intptr_t argument, TReferentItem* other,
                                     int32_t origin, TNotifyChangeType change) {
  // The colour has to be taken here, since by NotifyAfter the item already holds the new one.
  if (change == nUpdated)
    if (auto* sp = dynamic_cast<TServingPosition*>(item)) FBeforeColor = sp->VisualType_BColor;
  TClassifier::NotifyBefore(ident, item, argument, other, origin, change);
}

void TServingPositions::NotifyAfter(int32_t ident, TReferentItem* item, intptr_t argument, TReferentItem* other,
                                    int32_t origin, TNotifyChangeType change) {
  TClassifier::NotifyAfter(ident, item, argument, other, origin, change);
  if (change == nCollectionLoaded) RegisterLoaded(this);
  auto* sp = dynamic_cast<TServingPosition*>(item);
  // Edits that leave the colour alone queue nothing.
  if (change == nUpdated && sp && sp->VisualType_BColor != FBeforeColor)
    QueueChange(hckServingPosition, sp, ident, 1, nUpdated);
  DeliverQueued(change);
}

// ---- tables ---------------------------------------------------------------------------

Tqv7Table::Tqv7Table(int32_t ident) : TCatVisualNamedItem(ident) { FImage = 41; }

// Gives tables one yes/no property for each attribute of the linked collection. Reading and
// writing it go through HasAttribute and SetAttribute with the attribute's ident, and the filter
// offers only attributes active in their hierarchy.
void Tqv7Table::Meta::GetRefPropTypes(TRefPropTypes& kinds) const {
  TCatVisualNamedItem::Meta::GetRefPropTypes(kinds);
  TRefPropType attribute;
  attribute.LinkedCollection = kTableAttributes;
  attribute.PropType = TypeInfo<bool>();
  attribute.Getter = GetterOf<Tqv7Table, &Tqv7Table::HasAttribute>();
  attribute.Setter = SetterOf<Tqv7Table, &Tqv7Table::SetAttribute>();
  attribute.ItemFilter = &OffersActiveAttribute;
  kinds.push_back(attribute);
}

// A table has no restaurant of its own: it comes from the hall, and 0 means no hall was found.
int32_t Tqv7Table::RestaurantIdent() {
  THallPlan* hall = FindHallPlan(GetLink_Hall());
  return hall ? hall->RestaurantIdent() : 0;
}

// The table's own link wins; the hall's position is the fallback, and 0 means neither gives one.
int32_t Tqv7Table::ServingPositionIdent() {
  if (GetLink_ServingPosition() != 0) return GetLink_ServingPosition();
  THallPlan* hall = FindHallPlan(GetLink_Hall());
  return hall ? int32_t(hall->GetLink_ServingPosition()) : 0;
}

// Names are unique among the active tables of one restaurant, not of one hall: "5" in two halls of
// the same restaurant clashes. The restaurant is found through each table's hall, so tables
// without a hall share restaurant 0 and are compared with each other. The second argument is only
// the text shown in the error.
void Tqv7Table::CheckNameFree(const std::string& name, const std::string& shown) {
  TReferentCollection* c = Collection();
  if (!c || name.empty()) return;
  const int32_t restaurant = RestaurantIdent();
  for (int32_t i = 0; i < c->Count(); ++i) {
    auto* other = dynamic_cast<Tqv7Table*>(c->ItemAt(i));
    if (!other || other == this || other->GetStatus() != rsActive) continue;
    if (SameText(other->GetItemName(), name) && other->RestaurantIdent() == restaurant)
      RaiseCodedError(erTableNameTaken, {shown});
  }
}

void Tqv7Table::SetItemName(const std::string& v) {
  const std::string name = NormCut(v, kTableNameLength);
  const bool live = IsItemOfLoadedCollection(this);
  // Checked before the name is stored, so a refused name leaves the table as it was. Inactive
  // tables may share a name until ValidateActivation tests it.
  if (live && GetStatus() == rsActive) CheckNameFree(name, UpperCase(name));
  TCatVisualNamedItem::SetItemName(name);
  // A table without a code takes it from a numeric name: "12" gives code 12, "Bar" leaves 0. The
  // inherited setter is called directly, so this class's SetItemCode does not run in turn.
  if (live && GetItemCode() == 0) {
    int32_t number = 0;
    if (!ParseInt(Trim(name), number)) number = 0;
    TCatVisualNamedItem::SetItemCode(number);
  }
}

void Tqv7Table::SetItemCode(int32_t v) {
  TCatVisualNamedItem::SetItemCode(v);
  // The reverse of SetItemName: code 12 on a nameless table gives the name "12". Going to the
  // inherited setter skips the name check here; activation makes it.
  if (IsItemOfLoadedCollection(this) && GetItemName().empty())
    TCatVisualNamedItem::SetItemName(std::to_string(v));
}

// Replaces the inherited handling for "Code" only. Nothing is stored: each call scans the
// collection, so a deleted code has nothing to release. Codes below 1 are refused whatever the
// status, and the search for a clash concerns active tables only.
void Tqv7Table::RegisterUniqueCode(int32_t code, const std::string& propName, bool deleted) {
  if (!SameText(propName, "Code")) return TCatVisualNamedItem::RegisterUniqueCode(code, propName, deleted);
  if (deleted) return;
  if (code < 1) RaiseCodedError(erCodeInvalid, {propName, code});
  TReferentCollection* c = Collection();
  if (!c || GetStatus() != rsActive) return;
  for (int32_t i = 0; i < c->Count(); ++i) {
    auto* other = dynamic_cast<Tqv7Table*>(c->ItemAt(i));
    if (!other || other == this || other->GetStatus() != rsActive) continue;
    // Codes are unique within a hall, unlike names: code 5 may occur once in each hall of a
    // restaurant.
    if (other->GetItemCode() == code && other->GetLink_Hall() == GetLink_Hall()) {
      std::string kind;
      GetClassUserName(kind);
      RaiseCodedError(erCodeTaken, {propName, code, GetItemName(), kind});
    }
  }
}

void Tqv7Table::ValidateActivation() {
  TCatVisualNamedItem::ValidateActivation();
  const std::string name = GetItemName();
  // Repeats the name check because the name may have been set while the table was inactive and
  // other tables were free to take it.
  CheckNameFree(name, name);
  if (IsRatedDevice() && FTariff == 0) RaiseCodedError(erNoTariff, {name});
  // Rated devices need a tariff, ordinary tables a guest limit; only the missing tariff stops the
  // activation.
  if (!IsRatedDevice() && FMaxGuests == 0) {
    try {
      LogMessage(kNoPlacesCode, kNoPlacesText);
    } catch (...) {
      RethrowIfTaskTerminate();  // the code is a raising one: the activation goes on all the same
    }
  }
}

// With the parameter on, a table also needs its serving position, its own or the hall's, to be
// active along with that position's parents. A position ident that cannot be found makes the table
// inactive, unlike no position at all.
bool Tqv7Table::IsActive() {
  if (!TCatVisualNamedItem::IsActive()) return false;
  if (!ParameterBoolValue(kParamTableFollowsServingPosition, false)) return true;
  const int32_t position = ServingPositionIdent();
  if (position == 0) return true;  // no serving position: nothing to follow
  TReferentCollection* positions = FindReferenceByNumber(kServingPositions);
  return IsItemActiveInHierarchy(positions ? positions->FindItem(position) : nullptr);
}

void Tqv7Table::AssignProperty(TPersistent* source, const TPropInfo* prop) {
  // Copying from another table leaves out name and code, which would otherwise clash with those of
  // the source. Every other property, and a source of another class, takes the inherited way.
  if (dynamic_cast<Tqv7Table*>(source) && prop && (prop->Name == "Name" || prop->Name == "Code")) return;
  TCatVisualNamedItem::AssignProperty(source, prop);
}

std::string Tqv7Table::GetSecondaryOrderKeyOf(int32_t orderType) {
  // Restaurant, device and lane together form the key, so the same device and lane may occur again
  // in another restaurant.
  if (orderType == 0) return IntKey(RestaurantIdent()) + IntKey(FLogDevice) + IntKey(FLane);
  return TCatVisualNamedItem::GetSecondaryOrderKeyOf(orderType);
}

bool Tqv7Table::TakesPartInOrder(int32_t orderType) {
  // By status: the index must not change behind its back when a parent's
  // activity does.
  if (orderType == 0) return IsRatedDevice() && FLogDevice != 0 && FLane != 0 && GetStatus() == rsActive;
  return TCatVisualNamedItem::TakesPartInOrder(orderType);
}

void Tqv7Table::SetTableAttributes(TTableAttributesAssigns* v) {
  // Assigning the list to itself must stop here: FreeAll would empty the source before it is read.
  // A null leaves the present attributes in place.
  if (!v || v == &FTableAttributes) return;
  FTableAttributes.FreeAll();
  for (int32_t i = 0; i < v->Count(); ++i) FTableAttributes.AddNew(v->GetItem(i)->GetIdent());
}

bool Tqv7Table::HasAttribute(int32_t attribute) { return FTableAttributes.FindByIdent(attribute) != nullptr; }

// Repeating a call changes nothing: an attribute already set is not added twice, and clearing an
// absent one does nothing.
void Tqv7Table::SetAttribute(int32_t attribute, bool on) {
  TIdentItem* entry = FTableAttributes.FindByIdent(attribute);
  if (on && !entry) FTableAttributes.AddNew(attribute);
  if (!on && entry) FTableAttributes.RemoveAndFree(entry);
}

std::string Tqv7Tables::GetFieldName(const std::string& name) {
  return SameText(name, "TableAttributes") ? "TableAttributesAssigns" : TReferentCollection::GetFieldName(name);
}

int32_t Tqv7Tables::GetRightFor(uint8_t kind, TReferentItem* item) {
  auto* t = dynamic_cast<Tqv7Table*>(item);
  // Rated devices are guarded by a right of their own for every kind except 8, which keeps the
  // inherited answer.
  if (t && t->IsRatedDevice() && kind != 8) return kRatedDeviceRight;
  return TReferentCollection::GetRightFor(kind, item);
}

// Two active rated devices with equal keys in order 0 are refused with both names in the message;
// other orders keep the inherited handling.
void Tqv7Tables::SecondaryOrderDuplicate(TSecondaryOrder* order, const std::string& key, TReferentItem* item,
                                         TReferentItem* other) {
  if (order->OrderNumber() != 0) return TReferentCollection::SecondaryOrderDuplicate(order, key, item, other);
  RaiseCodedError(erSameRaterLane, {NameOf(item), NameOf(other)});
}

void Tqv7Tables::NotifyBefore(int32_t ident, TReferentItem* item, intptr_t argument, TReferentItem* other,
                              int32_t origin, TNotifyChangeType change) {
  if (change == nUpdated)
    if (auto* t = dynamic_cast<Tqv7Table*>(item)) FBefore = LookOf(t);
  TReferentCollection::NotifyBefore(ident, item, argument, other, origin, change);
}

// Turns table notifications into queued records. A table that is inactive after an update is also
// reported as deleted, which takes it out of the layouts.
void Tqv7Tables::NotifyAfter(int32_t ident, TReferentItem* item, intptr_t argument, TReferentItem* other,
                             int32_t origin, TNotifyChangeType change) {
  TReferentCollection::NotifyAfter(ident, item, argument, other, origin, change);
  if (change == nCollectionLoaded) {
    RegisterLoaded(this);
    return;
  }
  auto* t = dynamic_cast<Tqv7Table*>(item);
  if (!t) return;
  if (change == nUpdated) {
    if (!(LookOf(t) == FBefore)) QueueChange(hckTable, t, ident, 1, nUpdated);
    // Tested apart from the look, because a table can become inactive with its appearance
    // unchanged. When both apply, listeners get the update first and the deletion after it.
    if (!t->IsActive()) QueueChange(hckTable, t, ident, 1, nDeleted);
  } else if (change == nDeleted) {
    // Queued and delivered within the notification.
    QueueChange(hckTable, t, ident, 1, nDeleted);
  } else if (change == nAddedAsChild && other && IsItemOfLoadedCollection(other) &&
             (dynamic_cast<TServingPosition*>(other) || dynamic_cast<THallPlan*>(other))) {
    // Passes the new parent along, so that SyncLayouts can tell a move to another hall from a
    // change of serving position.
    QueueChange(hckTable, t, ident, 1, nAddedAsChild, other);
  }
  DeliverQueued(change);
}

// ---- hall plans -----------------------------------------------------------------------

void THallPlanItem::SetText(std::string v) { FText = NormCut(v, kLayoutTextLength); }

// Covers the fields that CopyFrom copies, so a fresh copy compares equal. A field added to one of
// the two belongs in the other as well, or its changes go unnoticed.
bool THallPlanItem::SameAs(const THallPlanItem& o) const {
  return GetIdent() == o.GetIdent() && FLeft == o.FLeft && FTop == o.FTop && FImageIndex == o.FImageIndex &&
         FText == o.FText && FTextAlign == o.FTextAlign && FFontType == o.FFontType &&
         FTouchRange == o.FTouchRange && FSynchronized == o.FSynchronized && FTextColor == o.FTextColor;
}

void THallPlanItems::CopyFrom(const THallPlanItems& source) {
  // Without this test, copying a list onto itself would free the entries before reading them.
  if (&source == this) return;
  FreeAll();
  for (int32_t i = 0; i < source.Count(); ++i) {
    auto* from = static_cast<THallPlanItem*>(source.GetItem(i));
    auto* to = static_cast<THallPlanItem*>(AddNew(from->GetIdent()));
    to->FLeft = from->FLeft;
    to->FTop = from->FTop;
    to->FImageIndex = from->FImageIndex;
    to->SetText(from->GetText());
    to->FTextAlign = from->FTextAlign;
    to->FFontType = from->FFontType;
    to->FTouchRange = from->FTouchRange;
    to->FSynchronized = from->FSynchronized;
    to->FTextColor = from->FTextColor;
  }
}

// Compares position by position: the same entries in another order count as a change.
bool THallPlanItems::SameAs(const THallPlanItems& other) const {
  if (Count() != other.Count()) return false;
  for (int32_t i = 0; i < Count(); ++i)
    if (!static_cast<THallPlanItem*>(GetItem(i))->SameAs(*static_cast<THallPlanItem*>(other.GetItem(i)))) return false;
  return true;
}

// Reads the size from the plan's layout text. Width and height are changed only by a line that
// parses, so a text without a usable block leaves the caller's values standing.
void ReadLayoutSize(const std::string& layoutText, int32_t& width, int32_t& height) {
  std::vector<std::string> lines;
  size_t from = 0;
  // The bound includes the end of the text, so a final line without a line break is still taken;
  // the step past the end then stops the loop.
  while (from <= layoutText.size()) {
    size_t end = layoutText.find('\n', from);
    if (end == std::string::npos) end = layoutText.size();
    lines.push_back(Trim(std::string_view(layoutText).substr(from, end - from)));
    from = end + 1;
  }
  int64_t objectLine = -1, endLine = -1;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind("object", 0) == 0) {
      // Each further object line before the first end moves the start, so the block read begins at
      // the last of them.
      objectLine = int64_t(i);
    } else if (objectLine >= 0 && lines[i].rfind("end", 0) == 0) {
      endLine = int64_t(i);
      break;
    }
  }
  if (objectLine < 0 || endLine < 0) return;
  for (int64_t i = objectLine + 1; i < endLine; ++i) {
    std::string pair;
    for (char ch : lines[size_t(i)])
      if (ch != ' ') pair += ch;
    const size_t eq = pair.find('=');
    if (eq == std::string::npos) continue;
    const std::string name = pair.substr(0, eq);
    int32_t value = 0;
    if (!ParseInt(std::string_view(pair).substr(eq + 1), value)) continue;
    if (name == "Width") width = value;
    if (name == "Height") height = value;
  }
}

// Tells which blobs WriteBlobToStream has to unpack; the layout text "DFM" is not among them and
// goes out as stored.
bool IsPackedHallPlanBlob(const std::string& name) {
  for (const char* n : kPackedBlobs)
    if (SameText(name, n)) return true;
  return false;
}

// The main parent takes precedence; the restaurant link counts only when there is no parent.
int32_t THallPlan::RestaurantIdent() {
  const int32_t parent = GetMainParentIdent();
  return parent != 0 ? parent : int32_t(GetLink_Restaurant());
}

bool THallPlan::IsActive() {
  if (!TCatVisualNamedItem::IsActive()) return false;
  const int32_t restaurant = RestaurantIdent();
  // A plan is active for the current restaurant or when it belongs to the common one; a plan of
  // any other restaurant is inactive here, whatever its status.
  return restaurant == kCommonRestaurant || restaurant == CurrentRestaurantIdent();
}

void THallPlan::WriteBlobToStream(const std::string& name, TStream& stream) {
  if (!IsPackedHallPlanBlob(name)) return TCatVisualNamedItem::WriteBlobToStream(name, stream);
  std::string text;
  try {
    // Unpacked completely before anything is written, so a failure leaves no partial data in the
    // stream.
    text = UnpackString(GetBlobAsString(this, name));
  } catch (...) {
    RethrowIfTaskTerminate();
    ReportCodedError(erUnpackBlob, {});
    return;
  }
  if (!text.empty()) stream.WriteBuffer(text.data(), static_cast<int32_t>(text.size()));
}

void THallPlan::SetItems(THallPlanItems* v) {
  if (v) FItems.CopyFrom(*v);
}

// Refreshes the cached size at most once a minute, since both getters call it. After a reading at
// 100000 ms, calls up to 159999 use the cache and 160000 reads again. A negative time counts as
// never read.
void THallPlan::ReadSize() {
  const int64_t now = platform::Clock().NowMs();
  if (FSizeReadAt >= 0 && now - FSizeReadAt < kPlanSizeInterval) return;
  // Stamped before the next test, so a new plan or one outside a collection also waits out the
  // interval before it is tried again.
  FSizeReadAt = now;
  if (!Collection() || HasFlag(rifNew)) return;
  ReadLayoutSize(GetBlobAsString(this, "DFM"), FPlanWidth, FPlanHeight);
}

int32_t THallPlan::GetPlanWidth() {
  ReadSize();
  return FPlanWidth;
}

int32_t THallPlan::GetPlanHeight() {
  ReadSize();
  return FPlanHeight;
}

THallPlans::THallPlans() {
  // The layout text plus the four packed images; a packed blob added here must also go into
  // kPackedBlobs to be written unpacked.
  for (const char* name : {"DFM", "ORDIMG04", "ORDIMG24", "SERVIMG", "HALLPLANIMAGE24"}) AddBlobFieldName(name);
  if (!TempFolder.empty()) {
    std::error_code ec;  // the folder is a convenience of the layout editor: failures are ignored
    std::filesystem::create_directories(std::filesystem::path(TempFolder) / "HPData", ec);
  }
}

THallPlans::~THallPlans() {
  // The notifier keeps a bare pointer to the plans, which would dangle once this collection is
  // gone.
  if (gNotifier) gNotifier->Forget(this);
}

std::string THallPlans::GetFieldName(const std::string& name) {
  return SameText(name, "Items") ? "HallPlanItems" : TClassifier::GetFieldName(name);
}

void THallPlans::NotifyBefore(int32_t ident, TReferentItem* item, intptr_t argument, TReferentItem* other,
                              int32_t origin, TNotifyChangeType change) {
  if (change == nUpdated)
    if (auto* plan = dynamic_cast<THallPlan*>(item)) FBefore.CopyFrom(*plan->GetItems());
  TClassifier::NotifyBefore(ident, item, argument, other, origin, change);
}

void THallPlans::NotifyAfter(int32_t ident, TReferentItem* item, intptr_t argument, TReferentItem* other,
                             int32_t origin, TNotifyChangeType change) {
  TClassifier::NotifyAfter(ident, item, argument, other, origin, change);
  if (change == nCollectionLoaded) {
    RegisterLoaded(this);
    return;
  }
  auto* plan = dynamic_cast<THallPlan*>(item);
  if (!plan) return;
  if (change == nUpdated && !FBefore.SameAs(*plan->GetItems())) QueueChange(hckHallPlan, plan, ident, 1, nUpdated);
  if (change == nBlobChanged) {
    // Only a change of exactly one blob is announced: "DFM" alone queues a record, "DFM" together
    // with "ORDIMG04" does not.
    const std::vector<std::string>& names = RefManager().ChangedBlobNames;
    if (names.size() == 1 && (SameText(names[0], "DFM") || SameText(names[0], "HALLPLANIMAGE24")))
      QueueChange(hckHallPlan, plan, ident, 1, nBlobChanged);
  }
  DeliverQueued(change);
}

uint8_t HallPlanPresetSet(TReferentItem*, TqvPresetMode, TqvPresetMode) { return 0x04; }

// ---- the notifier ---------------------------------------------------------------------

THallPlanNotifier::~THallPlanNotifier() {
  // The image collection holds a callback bound to this object, so it must be removed before the
  // object goes. The flag is already off if that collection was destroyed first.
  if (FWatchingImages)
    if (TReferentCollection* images = FindReferenceByNumber(kRefImageNodes)) images->RemoveNotifyProcsOf(this);
}

// Each call counts, including a repeated one for the same collection. Only the plans are
// remembered, because SyncLayouts walks through them.
void THallPlanNotifier::Register(TReferentCollection* collection) {
  if (!collection) return;
  if (collection->Number() == kRefHallPlans) FHallPlans = collection;
  ++FRegistrations;
}

void THallPlanNotifier::Forget(TReferentCollection* collection) {
  if (FHallPlans == collection) FHallPlans = nullptr;
}

// Called on each loaded notification of the other watched collections, so a missing image
// collection is simply tried again next time. The callback is added once.
void THallPlanNotifier::WatchImageNodes() {
  if (FWatchingImages) return;
  TReferentCollection* images = FindReferenceByNumber(kRefImageNodes);
  if (!images) return;
  images->AddNotifyProc(1, NotifyMethod<&THallPlanNotifier::ImageNodesChanged>(this));
  FWatchingImages = true;
  // A collection loaded earlier will not announce it again, so it is registered at once; otherwise
  // ImageNodesChanged does so when the loading ends.
  if (images->IsLoaded()) Register(images);
}

void THallPlanNotifier::ImageNodesChanged(TReferentCollection* collection, int32_t ident, intptr_t, TReferentItem*,
                                          uint8_t, TNotifyChangeType change, TReferentItem* item) {
  if (change == nCollectionDestroied) {
    // Lets a later image collection be watched anew and keeps the destructor from unhooking from
    // the old one.
    FWatchingImages = false;
    return;
  }
  if (change == nCollectionLoaded) {
    Register(collection);
    return;
  }
  if (change == nUpdated && item) QueueChange(hckImageNode, item, ident, 1, nUpdated);
  DeliverQueued(change);
}

// Applies a table's change to its entry in each plan. A deletion removes the entry, and so does a
// move to another hall, except in the new hall's plan. Otherwise the look is copied again, but
// only into entries marked as synchronized; the others keep their own.
void THallPlanNotifier::SyncLayouts(const THallPlanChange& change) {
  auto* table = dynamic_cast<Tqv7Table*>(change.Item.Get());
  if (!table || !FHallPlans) return;
  for (int32_t i = 0; i < FHallPlans->Count(); ++i) {
    auto* plan = dynamic_cast<THallPlan*>(FHallPlans->ItemAt(i));
    THallPlanItem* item = plan ? plan->GetItems()->Find(change.Ident) : nullptr;
    if (!item) continue;
    // Null when the new parent is a serving position: the table has not moved, so its entries stay
    // and are only refreshed.
    auto* otherPlan = dynamic_cast<THallPlan*>(change.Other.Get());
    const bool movedAway = change.Change == nAddedAsChild && otherPlan && otherPlan != plan;
    if (change.Change == nDeleted || movedAway)
      plan->GetItems()->RemoveAndFree(item);
    else if ((change.Change == nUpdated || change.Change == nAddedAsChild) && item->FSynchronized)
      SyncHallPlanItemFromTable(table, item);
  }
}

void THallPlanNotifier::Queue(THallPlanChange change) {
  if (!Ready()) return;
  // Done before the listener and length tests, so the layouts follow the tables even when the
  // record itself is not kept.
  if (change.Kind == hckTable) SyncLayouts(change);
  // Without a listener nothing would ever take the records: none is kept.
  if (FListeners.empty() || FQueue.size() >= kMaxQueued) return;
  FQueue.push_back(std::move(change));
}

// Hands out the records in the order queued. A listener may cause further changes and so a nested
// call: it carries on from the shared position, and no record is handed out twice.
void THallPlanNotifier::Deliver() {
  if (!Ready() || FQueue.empty() || FListeners.empty()) return;
  ++FDepth;
  while (FPosition < FQueue.size()) {
    // Both are copies because a listener may queue records or add and remove listeners, which
    // would invalidate references into the vectors. A listener removed meanwhile still gets the
    // current record.
    const THallPlanChange change = FQueue[FPosition++];
    const auto listeners = FListeners;
    for (const auto& listener : listeners) {
      try {
        listener.second(change);
      } catch (...) {
        RethrowIfTaskTerminate();  // a failing listener does not stop the others
      }
    }
  }
  // Only the outermost call empties the queue; a nested one would pull it from under the loops
  // still running.
  if (--FDepth == 0) {
    FPosition = 0;
    FQueue.clear();
  }
}

// The returned number is the handle for RemoveListener.
int32_t THallPlanNotifier::AddListener(TListener listener) {
  FListeners.emplace_back(FNextListener, std::move(listener));
  return FNextListener++;
}

void THallPlanNotifier::RemoveListener(int32_t id) {
  std::erase_if(FListeners, [id](const auto& l) { return l.first == id; });
  // With the last listener gone the waiting records have no taker. During a delivery the queue is
  // left to Deliver, whose loop still uses it.
  if (FListeners.empty() && FDepth == 0) {
    FQueue.clear();
    FPosition = 0;
  }
}

THallPlanNotifier* HallPlanNotifier() { return gNotifier; }

void InitHalls() {
  // A repeated call keeps the existing notifier with its listeners and registrations.
  if (!gNotifier) gNotifier = new THallPlanNotifier();
}

void DoneHalls() {
  delete gNotifier;
  // Cleared so that collections destroyed later find no notifier and skip Forget.
  gNotifier = nullptr;
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(TServingPosition)
QV_CLASS_IMPL(TTableGroup)
QV_CLASS_IMPL(TTableAttributeAssign)
QV_CLASS_IMPL(TTableAttributesAssigns)
QV_CLASS_IMPL(Tqv7Table)
QV_CLASS_IMPL(Tqv7Tables)
QV_CLASS_IMPL(THallPlanItem)
QV_CLASS_IMPL(THallPlanItems)
QV_CLASS_IMPL(THallPlan)
QV_CLASS_IMPL(THallPlans)
QV_CLASS_IMPL(TServingPositions)
QV_CLASS_IMPL(THallPlanNotifier)
QV_CLASS_IMPL(TTableGroups)
}  // namespace qv
