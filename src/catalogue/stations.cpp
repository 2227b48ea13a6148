/*
 * Implements the station side of the reference data: cash groups, stations, devices, their driver
 * configurations and the printer assignments, plus the process-wide record of the own station and
 * group. Items refer to each other by ident and are looked up in numbered collections (70 devices,
 * 71 stations, 94 cash groups) at each use, so a lookup can come back empty. Several setters check
 * or adjust values only for items of a loaded collection, which lets loading store values in
 * whatever order they come. Validate and ValidateActivation then hold the stricter rules. A
 * printer purpose leads from the station's own assignment, or else its restaurant's, to a device.
 */
#include "catalogue/stations.h"

#include <algorithm>
#include <atomic>

#include "base/errors/coded.h"
#include "base/errors/logareas.h"
#include "base/object/textutils.h"
#include "catalogue/catdecl.h"
#include "catalogue/catlookup.h"
#include "catalogue/reports.h"
#include "catalogue/sidetables.h"
#include "refs/functions/qv7func.h"
#include "refs/items/syncdatas.h"
#include "refs/model/refmanager.h"
#include "refs/model/refprops.h"

namespace qv {
using catlookup::NameOf;

// A parameter whose FValStr equals this marker keeps its real value in FValBlb. The leading
// control character keeps the marker apart from ordinary text values.
const char* const kBlobParamMarker = "\x01** BLOB **";

namespace {


// The placeholders in these texts are filled from the braced list at the raising line, so their
// number, order and type must change together with that line.
tErrorDescriptor erNoNetName{.Code = 502, .SkipOSError = true, .Text = "Network ID is not defined."};
tErrorDescriptor erNoName{.Code = 501, .SkipOSError = true, .Text = "Name is not defined."};
tErrorDescriptor erNetNameInUse{.Code = 503, .SkipOSError = true,
                                .Text = "Network ID '%s' is already in use."};
tErrorDescriptor erVideoDriverAbsent{.Code = 504, .SkipOSError = true,
                                     .Text = "Video-driver is absent."};
tErrorDescriptor erNoServerNetName{.Code = 558, .SkipOSError = true,
                                   .Text = "Cash Server Network ID is not defined."};
tErrorDescriptor erServerNetNameExists{.Code = 559, .SkipOSError = true,
                                       .Text = "Cash Server with Network ID '%s' already exists."};
tErrorDescriptor erIllegalNetName{.Code = 614, .SkipOSError = true,
                                  .Text = "Illegal Network ID '%s'. Network ID mustn't contain spaces."};
tErrorDescriptor erPurposeAssigned{.Code = 5085, .SkipOSError = true,
                                   .Text = "Can not activate cash station '%s', printer purpose '%s' already assigned to " "restaurant"};
tErrorDescriptor erPictovaneMissing{.Code = 7012, .SkipOSError = true,
                                    .Text = "Pictovane.dll is missing (required for '%s' station mode)"};
tErrorDescriptor erResolutionNotAllowed{.Code = 7013, .SkipOSError = true,
                                        .Text = "Cash Station resolution '%s' is not allowed for '%s' station mode"};
tErrorDescriptor erNoDriverForDevice{.Code = 471, .SkipOSError = true,
                                     .Text = "Can not activate device '%s': no such driver for this station."};
tErrorDescriptor erIntfInstanceInUse{.Code = 5275, .SkipOSError = true,
                                     .Text = "'%s' set to '%s' is already in use in the interface '%s' for cash server '%s'"};
tErrorDescriptor erTerminalAssigned{.Code = 4193, .SkipOSError = true,
                                    .Text = "%s %s is already assigned to item '%s' (%s)."};
tErrorDescriptor erOtherLegalEntity{.Code = 5122, .SkipOSError = true,
                                    .Text = "The selected printer has a different legal entity, the changes will be canceled"};
tErrorDescriptor erNotPrintingTypes{.Code = 4135, .SkipOSError = true,
                                    .Text = "%s (%d): Printer purposes support only printing device types"};

// The one normal form of a network name. Setters store it and lookups apply it to their argument,
// which is why stored names can be compared with a plain ==.
std::string NetNameKey(const std::string& v) { return NormTrimUpper(v, 31); }

// Pads to at least three digits: code 7 gives "QV7CASH007", code 255 gives "QV7CASH255".
std::string DefaultNetName(int32_t code) { return FormatText("QV7CASH%.3d", code); }

// Classifier items answer for their whole hierarchy, other items only for themselves. The item
// must not be null, since the fallback calls it directly.
bool ActiveInHierarchy(TReferentItem* item) {
  auto* named = dynamic_cast<TCustomNamedClassifierItem*>(item);
  return named ? named->GetActiveHierarchy() : item->IsActive();
}

// Copies the pointers of a collection's items that are of class T, so the caller's loop doesn't
// depend on the collection's indexes. The items stay owned by the collection; a collection that
// can't be found gives an empty vector.
template <class T>
std::vector<T*> ItemsOf(int32_t number) {
  std::vector<T*> r;
  TReferentCollection* c = FindReferenceByNumber(number);
  if (!c) return r;
  for (int32_t i = 0; i < c->Count(); ++i)
    if (auto* item = dynamic_cast<T*>(c->ItemAt(i))) r.push_back(item);
  return r;
}

// The process's own station and cash group.
std::atomic<TCashStation*> gCurrentStation{nullptr};
// Neither pointer owns its object. The destructors of TCashGroup and TCashStation take themselves
// out, so no pointer to a destroyed item remains here.
std::atomic<TCashGroup*> gCurrentCashGroup{nullptr};
std::atomic<int32_t> gCurrentCashGroupIdent{0};
std::atomic<bool> gStationStarted{false};

// Whether another active station bears name (the uniqueness of 503).
void CheckStationNameFree(const std::string& name, int32_t ident) {
  // The ident leaves the station being named out of the search, so it can't collide with itself.
  // An empty name finds nobody and passes.
  if (FindStationByNetName(name, ident)) RaiseCodedError(erNetNameInUse, {name});
}

}  // namespace

// ---- configuration lists ------------------------------------------------------------

TCashParamList::TCashParamList() { SetItemClass(TCashParamValue::ClassInfo()); }

// The cast is unchecked because the constructor fixes the item class of the list to
// TCashParamValue.
TCashParamValue* TCashParamList::FindParamValue(int32_t number) {
  return static_cast<TCashParamValue*>(FindByIdent(number));
}

// Returns false and leaves the outputs untouched when the parameter doesn't exist. A text is cut
// to maxText bytes. For a blob the text is byte 1 followed by the size, so 300 bytes give "\x01"
// and "300", and the view points straight into the parameter: it is valid only while the parameter
// lives and its blob is unchanged.
bool TCashConfig::DriverParamValue(int32_t number, size_t maxText, int32_t& value, std::string& text,
                                   std::string_view* blob) {
  TCashParamValue* p = Params.FindParamValue(number);
  if (!p) return false;
  value = p->FValInt;
  if (p->FValStr == kBlobParamMarker) {
    // The blob travels as (pointer, length): its address never goes through
    // a 32-bit integer.
    if (blob) *blob = std::string_view(p->FValBlb);
    value = 0;
    text = "\x01" + std::to_string(p->FValBlb.size());
  } else {
    text = p->FValStr.substr(0, maxText);
  }
  return true;
}

// An index outside the list gives null. The list keeps ownership of the entry.
TCashConfig* TCashConfList::GetConfig(int32_t index) const {
  return index >= 0 && index < Count() ? FItems[size_t(index)].get() : nullptr;
}

// Entries are held through unique_ptr, so a returned pointer survives later additions and a Sort;
// only removing the entry, as Assign does with the old ones, ends it.
TCashConfig* TCashConfList::Add() {
  FItems.push_back(std::make_unique<TCashConfig>());
  return FItems.back().get();
}

// Orders by file name, then by number. The sort is stable, so entries equal in both keep their
// relative order.
void TCashConfList::Sort() {
  std::stable_sort(FItems.begin(), FItems.end(), [](const auto& a, const auto& b) {
    int c = CompareText(a->FFileName, b->FFileName);
    return c != 0 ? c < 0 : a->FNumber < b->FNumber;
  });
}

// Takes a list of file names separated by semicolons, and the number -1 for "whatever number". The
// order of the entries decides, not the order of the names: with entries a.dll and b.dll, the
// names "b.dll; a.dll" return a.dll.
TCashConfig* TCashConfList::FindByFileNames(const std::string& names, int32_t number) const {
  std::vector<std::string> list;
  size_t start = 0;
  // The bound includes size() because start may stand right at the end, for an empty string or
  // after a closing semicolon. substr then yields an empty piece, which is skipped, and start
  // moves past the end and stops the loop.
  while (start <= names.size()) {
    size_t end = names.find(';', start);
    if (end == std::string::npos) end = names.size();
    std::string n = Trim(names.substr(start, end - start));
    if (!n.empty()) list.push_back(n);
    start = end + 1;
  }
  for (const auto& c : FItems) {
    if (number != -1 && c->FNumber != number) continue;
    for (const std::string& n : list)
      if (SameText(n, c->FFileName)) return c.get();
  }
  return nullptr;
}

// An entry without a host name has no host. The host name goes through the same search, so it may
// itself be a list of names.
TCashConfig* TCashConfList::FindHost(const TCashConfig& entry) const {
  return entry.FHostName.empty() ? nullptr : FindByFileNames(entry.FHostName, entry.FHostNum);
}

bool TCashConfList::HasModClass(int32_t modClass) const {
  return std::any_of(FItems.begin(), FItems.end(), [&](const auto& c) { return c->FModClass == modClass; });
}

// Makes a deep copy: fresh entries, with each parameter recreated under its ident. The self-check
// has to come first, since clearing the list would destroy the source.
void TCashConfList::Assign(const TCashConfList& source) {
  if (&source == this) return;
  FItems.clear();
  for (const auto& c : source.FItems) {
    TCashConfig* n = Add();
    n->Assign(c.get());
    for (int32_t i = 0; i < c->Params.Count(); ++i) {
      auto* p = static_cast<TCashParamValue*>(c->Params.GetItem(i));
      auto* q = static_cast<TCashParamValue*>(n->Params.AddNew(p->GetIdent()));
      q->FValInt = p->FValInt;
      q->FValStr = p->FValStr;
      q->FValBlb = p->FValBlb;
    }
  }
}

// Compares the file name exactly with ==, whereas FindByFileNames goes through SameText. Null
// means there is no such entry.
TObject* TCashConfOwner::FindConfig(const std::string& fileName, int32_t number) {
  for (int32_t i = 0; i < ConfigList.Count(); ++i) {
    TCashConfig* c = ConfigList.GetConfig(i);
    if (c->FFileName == fileName && c->FNumber == number) return c;
  }
  return nullptr;
}

// The cast is unchecked: the TObject handed to the functions below must be a configuration entry
// such as FindConfig returns, and not null.
static TCashConfig* AsConfig(TObject* o) { return static_cast<TCashConfig*>(o); }
int32_t TCashConfOwner::ParamCount(TObject* config) { return AsConfig(config)->Params.Count(); }
TObject* TCashConfOwner::ParamAt(TObject* config, int32_t index) { return AsConfig(config)->Params.GetItem(index); }
int32_t TCashConfOwner::ParamIdent(TObject* config, int32_t index) {
  return AsConfig(config)->Params.GetItem(index)->GetIdent();
}
// Null signals that the ident is already present. The existing parameter stays as it is, so a list
// holds no second value for an ident through this path.
TObject* TCashConfOwner::AddParam(TObject* config, int32_t ident) {
  TCashParamList& params = AsConfig(config)->Params;
  if (params.FindParamValue(ident)) return nullptr;
  return params.AddNew(ident);
}

// ---- printer assignments ------------------------------------------------------------

TPrinterAssigns::TPrinterAssigns(TClass itemClass)
    : TFieldedSortCollection(itemClass ? itemClass : TPrinterAssign::ClassInfo(), 0, 4) {}

// Translates the internal property names to the column names of the table; other names pass
// through unchanged.
std::string TPrinterAssigns::Meta::GetFieldName(const std::string& p) const {
  if (p == "$PRNTREFNO$") return "REFNO";
  if (p == "$PRNTFIELD$") return "OBJID";
  if (p == "$Imposible$") return "PURPOSE";
  return p;
}

// Zero means that the purpose has no assignment, which is why SetPrinter removes an entry instead
// of storing zero.
int32_t TPrinterAssigns::GetPrinter(int32_t purpose) {
  auto* a = static_cast<TPrinterAssign*>(FindByIdent(purpose));
  return a ? a->FPrinter : 0;
}

// Device 0 deletes the assignment, and does nothing if there was none. Another device replaces the
// present one, so a purpose keeps a single entry.
void TPrinterAssigns::SetPrinter(int32_t purpose, int32_t device) {
  auto* a = static_cast<TPrinterAssign*>(FindByIdent(purpose));
  if (device == 0) {
    if (a) RemoveAndFree(a);
    return;
  }
  if (!a) a = static_cast<TPrinterAssign*>(AddNew(purpose));
  a->FPrinter = device;
}

// The self-check must precede FreeAll, which would otherwise empty the source. Copying through
// SetPrinter drops source entries whose printer is 0.
void TPrinterAssigns::AssignFrom(TPrinterAssigns& source) {
  if (&source == this) return;
  FreeAll();
  for (int32_t i = 0; i < source.Count(); ++i) {
    auto* a = static_cast<TPrinterAssign*>(source.GetItem(i));
    SetPrinter(a->GetIdent(), a->FPrinter);
  }
}

namespace {
// The printer assignments of a restaurant (none for another item).
TPrinterAssigns* RestaurantPrinterAssigns(TReferentItem* restaurant) {
  // Finds the assignments through the property's name, so this code needs no knowledge of the
  // restaurant's class. A null item, a class without the property or a value of another type all
  // give null.
  const TPropInfo* p = restaurant ? GetPropInfo(restaurant->ClassType(), "PrinterAssigns") : nullptr;
  return p ? dynamic_cast<TPrinterAssigns*>(GetObjectProp(restaurant, p)) : nullptr;
}
}  // namespace

// Decides which purposes may be given a printer. The fixed purpose is left out because
// GetPrinterDeviceIdent answers it with a fixed device before it looks at an assignment.
bool OffersPrinterPurpose(TClass, TReferentItem* purpose) {
  return purpose && purpose->GetIdent() > 0 && purpose->GetIdent() != 6 && purpose->GetIdent() != kFixedPurpose &&
         ActiveInHierarchy(purpose);
}

void TCashStation::Meta::GetRefPropTypes(TRefPropTypes& kinds) const {
  TCatNamedClassifierItem::Meta::GetRefPropTypes(kinds);
  kinds.push_back(PrinterAssignPropType<TCashStation>());
}

namespace {
bool OffersNoItem(TClass, TReferentItem*) { return false; }
bool OffersActiveItem(TClass, TReferentItem* item) { return item && item->GetIdent() > 0 && ActiveInHierarchy(item); }
}  // namespace

// Adds two kinds of per-item properties to the inherited ones: a number for each cash group (94)
// and an interface library for each item of collection 137. The filter of the first offers no item
// at all, that of the second only active items with a positive ident.
void TQV7Device::Meta::GetRefPropTypes(TRefPropTypes& kinds) const {
  TCatNamedClassifierItem::Meta::GetRefPropTypes(kinds);
  TRefPropType perGroup;
  perGroup.LinkedCollection = 94;
  perGroup.PropType = TypeInfo<int32_t>();
  perGroup.Getter = GetterOf<TQV7Device, &TQV7Device::GetCashGroupValue>();
  perGroup.Setter = SetterOf<TQV7Device, &TQV7Device::SetCashGroupValue>();
  perGroup.ItemFilter = &OffersNoItem;
  kinds.push_back(perGroup);
  TRefPropType perRestaurant;
  perRestaurant.LinkedCollection = 137;
  perRestaurant.PropType = TypeInfo<TInterfaceDLLProp>();
  perRestaurant.Getter = GetterOf<TQV7Device, &TQV7Device::GetRestaurantIntfDLL>();
  perRestaurant.Setter = SetterOf<TQV7Device, &TQV7Device::SetRestaurantIntfDLL>();
  perRestaurant.ItemFilter = &OffersActiveItem;
  kinds.push_back(perRestaurant);
}

std::string TCashesList::GetFieldName(const std::string& name) {
  return name == "PrinterAssigns" ? "PRINTERASSIGNS" : TClassifier::GetFieldName(name);
}
// ---- cash groups --------------------------------------------------------------------

TCashGroup::TCashGroup() = default;
TCashGroup::TCashGroup(int32_t ident) : TCatNamedClassifierItem(ident) {}
TCashGroup::~TCashGroup() {
  TCashGroup* self = this;
  // Clears the record only if it still names this group, so destroying another group leaves it
  // alone. A failed exchange writes the current value into its first argument, hence the local
  // copy of this.
  if (gCurrentCashGroup.compare_exchange_strong(self, nullptr)) gCurrentCashGroupIdent.store(0);
}

// A name must be free among the other active groups and among active stations of other groups; a
// station of this very group may bear the same name. Empty names, inactive groups and items not in
// a loaded collection skip the check. The checks raise before anything is stored, so a refused
// name leaves the group unchanged.
void TCashGroup::SetNetName(std::string v) {
  std::string name = NetNameKey(v);
  if (name == FNetName) return;
  if (!name.empty() && IsItemOfLoadedCollection(this) && ActiveInHierarchy(this)) {
    for (TCashGroup* g : ItemsOf<TCashGroup>(94))
      if (g != this && g->GetIdent() != GetIdent() && g->FNetName == name && ActiveInHierarchy(g))
        RaiseCodedError(erServerNetNameExists, {name});
    for (TCashStation* s : ItemsOf<TCashStation>(71))
      if (s->GetNetName() == name && ActiveInHierarchy(s) && s->GetMainParentIdent() != GetIdent())
        RaiseCodedError(erNetNameInUse, {name});
  }
  // While the group is being edited, an empty display name is filled from the network name; a name
  // already given is kept.
  if (IsEditing() && GetNameProp().empty()) SetNameProp(name);
  FNetName = name;
}

TLinkToServerSyncData TCashGroup::GetServerSyncData() { return TLinkToServerSyncData(GetServerSyncDataIdent(this)); }

// Flags 0 and 2 move together, and so do 3 and 4: switching 3 on also switches 4 on, while flag 1
// has no partner. The partner is written directly, without another call of this method. If the
// flag already has the wanted value, the partner isn't touched either.
void TCashGroup::SetSyncFlag(int32_t member, bool on) {
  if (GetSyncFlag(member) == on) return;
  SetIndexedFlag(FSyncStatesFlags, member, on);
  const int32_t partner = member == 0 ? 2 : member == 2 ? 0 : member == 3 ? 4 : member == 4 ? 3 : -1;
  if (partner >= 0) SetIndexedFlag(FSyncStatesFlags, partner, on);
}

// Copying an item can't copy its network name, which must be unique, so a suffix is added:
// "_reserve" if either group is a reserve, "_copy" otherwise. The field is written directly and
// thereby passes by the checks of SetNetName.
void TCashGroup::AssignProperty(TPersistent* source, const TPropInfo* prop) {
  TReferentCollection* c = Collection();
  auto* from = dynamic_cast<TCashGroup*>(source);
  if (c && c->IsCopyingItems() && prop && from) {
    if (SameText(prop->Name, "NetName")) {
      FNetName = NetNameKey(from->FNetName + (IsReserve() || from->IsReserve() ? "_reserve" : "_copy"));
      return;
    }
    // A reserve group keeps its own parent link instead of taking over the one of the source.
    if (SameText(prop->Name, "ParentCashGroup") && IsReserve()) return;
  }
  TCatNamedClassifierItem::AssignProperty(source, prop);
}

// Items outside a loaded collection pass after the inherited checks. Spaces at the ends should
// already be gone through NetNameKey, so the search concerns those inside the name.
void TCashGroup::Validate() {
  TCatNamedClassifierItem::Validate();
  if (!IsItemOfLoadedCollection(this)) return;
  if (FNetName.empty()) RaiseCodedErrorNoArgs(erNoServerNetName);
  if (FNetName.find(' ') != std::string::npos) RaiseCodedError(erIllegalNetName, {FNetName});
}

// ---- stations -----------------------------------------------------------------------

namespace {
// Fills every byte with 0xFF, which sets every bit. The length comes from the set itself, so it
// follows if the set grows. Both constructors use it, so a station starts with all rights.
void GrantEveryRight(TLongSet16000& rights) { rights.SetAsString(std::string(size_t(rights.GetByteSize()), '\xFF')); }
}  // namespace

TCashStation::TCashStation() { GrantEveryRight(FRights); }
TCashStation::TCashStation(int32_t ident) : TCatNamedClassifierItem(ident) { GrantEveryRight(FRights); }
TCashStation::~TCashStation() {
  TCashStation* self = this;
  gCurrentStation.compare_exchange_strong(self, nullptr);
}

// The counterpart of TCashGroup::SetNetName: the name may equal that of the station's own group,
// but not that of another active group or station. The field is assigned last, so a refused name
// leaves the old one in place.
void TCashStation::SetNetName(std::string v) {
  std::string name = NetNameKey(v);
  if (name == FNetName) return;
  if (!name.empty() && IsItemOfLoadedCollection(this) && ActiveInHierarchy(this)) {
    for (TCashGroup* g : ItemsOf<TCashGroup>(94))
      if (g->GetNetName() == name && ActiveInHierarchy(g) && GetMainParentIdent() != g->GetIdent())
        RaiseCodedError(erServerNetNameExists, {name});
    CheckStationNameFree(name, GetIdent());
  }
  FNetName = name;
}

// Changing the code carries a generated network name along, but leaves one chosen by hand. With
// code 7 and "QV7CASH007", the new code 12 gives "QV7CASH012", while a station called "BAR" keeps
// its name.
void TCashStation::SetItemCode(int32_t v) {
  if (!IsItemOfLoadedCollection(this)) {
    TCatNamedClassifierItem::SetItemCode(v);
    return;
  }
  // An unstored station without a parent ignores the code altogether.
  if (!IsStored() && GetMainParentIdent() == 0) return;
  const int32_t old = GetItemCode();
  const int32_t code = int32_t(NormClamp(v, 1, 255));
  // This must compare with the default name for the old code, taken before the code is replaced;
  // afterwards a generated name could no longer be recognised. An empty name is filled in even if
  // the code stays the same.
  const bool follows = FNetName.empty() || (code != old && FNetName == DefaultNetName(old));
  TCatNamedClassifierItem::SetItemCode(code);
  if (!follows) return;
  std::string name = DefaultNetName(code);
  // If an active station already holds the name, a counter is added: "QV7CASH012_1", then
  // "QV7CASH012_2", until one is free.
  for (int n = 1; FindStationByNetName(name, GetIdent()); ++n) name = FormatText("QV7CASH%.3d_%d", code, n);
  FNetName = name;
}

// Resolutions 5 and 6 require at least cd256colors, so choosing one of them raises a lower colour
// depth. SetColors settles the same conflict the other way, by falling back to resolution 4, so
// the value set last wins. Both write the other field directly, so that the setters don't call
// each other.
void TCashStation::SetResolution(TLinkToDisplayResolution v) {
  const bool changed = v != FResolution;
  FResolution = v;
  if (changed && IsItemOfLoadedCollection(this) && (v == 5 || v == 6) && FColors < cd256colors) FColors = cd256colors;
}

void TCashStation::SetColors(TVarnelColorDepth v) {
  const bool changed = v != FColors;
  FColors = v;
  if (changed && IsItemOfLoadedCollection(this) && v < cd256colors && (FResolution == 5 || FResolution == 6))
    FResolution = 4;
}

TCashGroup* TCashStation::GetCashGroup() {
  return dynamic_cast<TCashGroup*>(GetMainParent());
}

// The process's current group counts for a station only if it is the station's parent or its
// reserve. For a station in group 3 with reserve 8, a current group 8 gives group 8, while a
// current group 5 gives group 3. The station with ident -1 takes the current group whatever it is,
// even null.
TCashGroup* TCashStation::GetActiveCashGroup() {
  TCashGroup* current = GetCurrentCashGroup();
  if (GetIdent() == -1) return current;
  if (current && (current->GetIdent() == GetMainParentIdent() || current->GetIdent() == FReserveCashGroupID))
    return current;
  return GetCashGroup();
}

std::string TCashStation::GetCashGroupNetName() {
  TCashGroup* g = GetActiveCashGroup();
  return g ? g->GetNetName() : std::string();
}

// Goes through the active group, so while the reserve group is current, the restaurant is that of
// the reserve.
TReferentItem* TCashStation::GetRestaurant() {
  TCashGroup* g = GetActiveCashGroup();
  return g ? g->GetMainParent() : nullptr;
}

// The fixed purpose comes first and can't be overridden; then the station's own assignment wins
// over that of the restaurant. Zero means no printer.
int32_t TCashStation::GetPrinterDeviceIdent(int32_t purpose) {
  if (purpose == kFixedPurpose) return kFixedPurposeDevice;
  if (int32_t own = FPrinterAssigns.GetPrinter(purpose)) return own;
  if (TPrinterAssigns* r = RestaurantPrinterAssigns(GetRestaurant())) return r->GetPrinter(purpose);
  return 0;
}

// Network names are unique among active stations, so a copy gets the source's name with a suffix,
// again in normal form.
void TCashStation::AssignProperty(TPersistent* source, const TPropInfo* prop) {
  TReferentCollection* c = Collection();
  auto* from = dynamic_cast<TCashStation*>(source);
  if (c && c->IsCopyingItems() && prop && from && SameText(prop->Name, "NetName")) {
    FNetName = NetNameKey(from->FNetName + "_copy");
    return;
  }
  TCatNamedClassifierItem::AssignProperty(source, prop);
}

// Unlike the cash group, a station is checked even outside a loaded collection, and before the
// inherited validation. The name is normalised again first, so one consisting of blanks counts as
// empty.
void TCashStation::Validate() {
  FNetName = NetNameKey(FNetName);
  if (FNetName.empty()) RaiseCodedErrorNoArgs(erNoNetName);
  if (FNetName.find(' ') != std::string::npos) RaiseCodedError(erIllegalNetName, {FNetName});
  if (Trim(GetNameProp()).empty()) RaiseCodedErrorNoArgs(erNoName);
  TCatNamedClassifierItem::Validate();
}

void TCashStation::ValidateActivation() {
  TCatNamedClassifierItem::ValidateActivation();
  TPrinterAssigns* restaurant = RestaurantPrinterAssigns(GetRestaurant());
  for (int32_t i = 0; i < FPrinterAssigns.Count(); ++i) {
    const int32_t purpose = FPrinterAssigns.GetItem(i)->GetIdent();
    // GetPrinterDeviceIdent would let the station's own printer hide the restaurant's for the same
    // purpose, so having both is refused. An assignment for the fixed purpose is refused in any
    // case.
    const bool there = purpose == kFixedPurpose || (restaurant && restaurant->GetPrinter(purpose));
    if (!there) continue;
    // The number stands in for the name if the purpose itself can't be found.
    std::string purposeName = std::to_string(purpose);
    if (TReferentCollection* c = FindReferenceByNumber(138))
      if (TReferentItem* p = c->FindItem(purpose)) purposeName = NameOf(p);
    RaiseCodedError(erPurposeAssigned, {NameOf(this), purposeName});
  }
  // Every station type but sttMorlex needs a video module in its configuration; a pocket station
  // needs a capture module as well.
  if (FSTType != sttMorlex && !ConfigList.HasModClass(kModClassVideo)) RaiseCodedErrorNoArgs(erVideoDriverAbsent);
  if (FSTType == sttPocket && !ConfigList.HasModClass(kModClassCapture))
    RaiseCodedError(erPictovaneMissing, {std::string("sttPocket")});
  if (FSTType == sttPocket) {
    // A pocket station's screen is small: 800 pixels or more either way is
    // a desktop resolution.
    TReferentCollection* resolutions = FindReferenceByNumber(160);
    auto* r = resolutions ? dynamic_cast<TDisplayResolution*>(resolutions->FindItem(FResolution)) : nullptr;
    // One side is enough: 480 x 800 is refused, 480 x 640 passes. A resolution that can't be found
    // isn't checked.
    if (r && (r->FWidth >= 800 || r->FHeight >= 800))
      RaiseCodedError(erResolutionNotAllowed, {NameOf(r), std::string("sttPocket")});
  }
}

void TDisplayResolution::GetLangName(int32_t, std::string& name) { name = FormatText("%d x %d", FWidth, FHeight); }

// The preset is handed over through StorePresetValue instead of the general property copy. If the
// source is of another class, the preset stays as it was.
void TDisplayResolution::AssignProperty(TPersistent* source, const TPropInfo* prop) {
  if (prop && SameText(prop->Name, "YNXPreset")) {
    if (auto* from = dynamic_cast<TDisplayResolution*>(source)) StorePresetValue(from->GetYNXPreset());
    return;
  }
  TCatCustomNamedItem::AssignProperty(source, prop);
}

// ---- devices ------------------------------------------------------------------------

bool TQV7Device::HasDriverForStation() {
  // Interface devices, and drawers without a parent, need no driver entry. Other devices need a
  // station whose configuration has an entry with the same file, module ident and number; a
  // missing station means no driver.
  if (HasDeviceType(dtInterface)) return true;
  if (HasDeviceType(dtDrawer) && GetMainParentIdent() == 0) return true;
  TReferentCollection* stations = FindReferenceByNumber(71);
  auto* station = stations ? dynamic_cast<TCashStation*>(stations->FindItem(GetLink_Station())) : nullptr;
  if (!station) return false;
  for (int32_t i = 0; i < station->ConfigList.Count(); ++i) {
    const TCashConfig* c = station->ConfigList.GetConfig(i);
    if (SameText(c->FFileName, FModule) && c->FModIdent == FModuleIdent && c->FNumber == FModuleNum) return true;
  }
  return false;
}

// A device is active only if its own state, its driver and its station all allow it. Changes to a
// station's ConfigList therefore show here at once, without the device being touched.
bool TQV7Device::IsActive() {
  if (!TCatNamedClassifierItem::IsActive()) return false;
  if (!HasDriverForStation()) return false;
  if (GetLink_Station() != 0) {
    TReferentCollection* stations = FindReferenceByNumber(71);
    TReferentItem* station = stations ? stations->FindItem(GetLink_Station()) : nullptr;
    // Only a station that is found and inactive switches the device off. A link to a station that
    // can't be found has mostly been caught by the driver check already, apart from the devices
    // that need no driver.
    if (station && !ActiveInHierarchy(station)) return false;
  }
  return true;
}

void TQV7Device::Validate() {
  // Saving an active device whose driver is gone quietly makes it inactive instead of failing,
  // while ValidateActivation raises an error for the same state. It runs before the inherited
  // validation, which thus sees the corrected status.
  if (IsItemOfLoadedCollection(this) && FStatus == rsActive && !HasDriverForStation()) FStatus = rsInactive;
  TCatNamedClassifierItem::Validate();
  if (IsItemOfLoadedCollection(this)) CheckTerminalNumber();
}

void TQV7Device::ValidateActivation() {
  TCatNamedClassifierItem::ValidateActivation();
  if (!HasDriverForStation()) RaiseCodedError(erNoDriverForDevice, {NameOf(this)});
  CheckInterfaceInstances();
}

// The fixed purpose's device counts as a stub for every cash group. For others the library entered
// for that group decides, and no entry means it isn't one.
bool TQV7Device::IsStubInterface(int32_t cashGroup) {
  if (GetIdent() == kFixedPurposeDevice) return true;
  TQV7IntfDLL* e = InterfaceEntry(cashGroup);
  if (!e) return false;
  for (const char* stub : {"Stubelle.dll", "Stubora.dll", "Stubrine.dll", "Scribex.dll"})
    if (SameText(e->FIntfFile, stub)) return true;
  return false;
}

// Two active interface devices may not drive one instance of a stub library
// for one cash server.
void TQV7Device::CheckInterfaceInstances() {
  for (int32_t i = 0; i < FIntfDLLs.Count(); ++i) {
    auto* e = static_cast<TQV7IntfDLL*>(FIntfDLLs.GetItem(i));
    if (!SameText(e->FIntfFile, "Stubelle.dll") && !SameText(e->FIntfFile, "Stubora.dll")) continue;
    TReferentCollection* groups = FindReferenceByNumber(94);
    TReferentItem* group = groups ? groups->FindItem(e->GetIdent()) : nullptr;
    // An entry's ident is that of its cash group. Entries for a missing or inactive group can't
    // conflict and are skipped.
    if (!group || !ActiveInHierarchy(group)) continue;
    for (TQV7Device* other : ItemsOf<TQV7Device>(70)) {
      if (other == this || !other->HasDeviceType(dtInterface) || other->IsDeleted() || !other->IsActive()) continue;
      TQV7IntfDLL* o = other->InterfaceEntry(e->GetIdent());
      // The same library with another file number is a separate instance and is allowed. FFileNum
      // counts from 0 but the message from 1, so instance 0 is shown as "#1".
      if (o && SameText(o->FIntfFile, e->FIntfFile) && o->FFileNum == e->FFileNum)
        RaiseCodedError(erIntfInstanceInUse, {FormatText("%s #%d", e->FIntfFile.c_str(), e->FFileNum + 1),
                                              NameOf(this), NameOf(other), NameOf(group)});
    }
  }
}

// A card validator's terminal number is unique within its restaurant.
void TQV7Device::CheckTerminalNumber() {
  if (GetLink_Station() == 0 || IsDeleted() || !HasDeviceType(dtCardVal) || FTerminalNumber.empty()) return;
  // Follows device, station, cash group and restaurant, and gives 0 as soon as a link is missing
  // or deleted. It uses the station's parent group, not the active one, so switching to a reserve
  // doesn't change what counts as the same restaurant.
  auto restaurantOf = [](TQV7Device* d) -> int32_t {
    TReferentCollection* stations = FindReferenceByNumber(71);
    auto* s = stations ? dynamic_cast<TCashStation*>(stations->FindItem(d->GetLink_Station())) : nullptr;
    if (!s || s->IsDeleted()) return 0;
    TCashGroup* g = s->GetCashGroup();
    return g && !g->IsDeleted() ? int32_t(g->GetLink_Restaurant()) : 0;
  };
  const int32_t restaurant = restaurantOf(this);
  // Without a restaurant there is no range in which the number has to be unique. The test also
  // keeps devices that all resolve to 0 from being taken for neighbours.
  if (!restaurant) return;
  for (TQV7Device* other : ItemsOf<TQV7Device>(70))
    if (other != this && !other->IsDeleted() && other->FTerminalNumber == FTerminalNumber &&
        restaurantOf(other) == restaurant)
      RaiseCodedError(erTerminalAssigned, {std::string("Terminal Number"), FTerminalNumber, NameOf(other),
                                           other->ClassType()->ClassName()});
}

// A device that is a printer and nothing else, and belongs to a balance group, must have the same
// legal entity as the device its group ident points to. The error comes before the assignment, so
// the old value stays. Without a group, or if its device isn't found, the value is accepted.
void TQV7Device::SetEntityDetails(TLinkToOwnEntityDetailsRefItem v) {
  if (v == FEntityDetails) return;
  if (IsItemOfLoadedCollection(this) && FDeviceType.Bits() == TDeviceTypes{dtPrinter}.Bits() && FBalanceGroup != 0) {
    TReferentCollection* devices = FindReferenceByNumber(70);
    auto* group = devices ? dynamic_cast<TQV7Device*>(devices->FindItem(FBalanceGroup)) : nullptr;
    if (group && group->FEntityDetails != v) RaiseCodedErrorNoArgs(erOtherLegalEntity);
  }
  FEntityDetails = v;
}

bool TQV7Device::IsHiddenProp(const std::string& name) {
  return SameText(name, "CscLinkPassword") || TCatNamedClassifierItem::IsHiddenProp(name);
}

// ---- printer purposes ---------------------------------------------------------------

void CheckPrintingDeviceTypes(TReferentItem* item, TDeviceTypes types) {
  if (!IsItemOfLoadedCollection(item)) return;  // loading never fails on it
  // A single type outside the printing mask is enough to refuse the whole set.
  if (types.Bits() & ~kPrintingDeviceTypes) RaiseCodedError(erNotPrintingTypes, {NameOf(item), item->GetIdent()});
}

void TPrinterPurpose::SetDeviceTypes(TDeviceTypes v) {
  CheckPrintingDeviceTypes(this, v);
  FDeviceTypes = TDeviceTypes::FromBits(v.Bits() & 0xFFFF);
}

// ---- the process's own station ------------------------------------------------------

TCashStation* GetCurrentStation() { return gCurrentStation.load(); }

// Throws instead of returning null or an empty list, so callers can use the result without a
// check. The list still belongs to the station. The order type and the dish's tax type have no
// influence on the choice.
TCashConfList* FindStationDeviceConfig(TCashStation* station, int32_t /*orderType*/, int32_t /*taxDishType*/) {
  if (station && station->GetConfigList()->Count() > 0) return station->GetConfigList();
  std::string name = "(none)";
  if (station) station->GetName(name);
  throw Exception(FormatText("Station \"%s\" has no device configuration", name.c_str()));
}
void SetCurrentStation(TCashStation* station) { gCurrentStation.store(station); }
TCashGroup* GetCurrentCashGroup() { return gCurrentCashGroup.load(); }
// The ident is recorded beside the pointer, so it can be read without touching the group; it is 0
// without one. Set the group through here to keep the two in step.
void SetCurrentCashGroup(TCashGroup* group) {
  gCurrentCashGroup.store(group);
  gCurrentCashGroupIdent.store(group ? group->GetIdent() : 0);
}
int32_t GetCurrentCashGroupIdent() { return gCurrentCashGroupIdent.load(); }
bool IsCatalogueStationStarted() { return gStationStarted.load(); }
void SetStationStarted(bool started) {
  // exchange returns the former value, so only a real change is logged and repeated calls stay
  // silent.
  if (gStationStarted.exchange(started) != started) LogMessage(kLogAreaGeneral, started ? "Started ON" : "Started OFF");
}

// Only active stations are found, and exceptIdent leaves one out, for uniqueness checks on the
// station itself. The argument is normalised first; an empty name gives null, so stations without
// a name never match.
TCashStation* FindStationByNetName(const std::string& name, int32_t exceptIdent) {
  const std::string key = NetNameKey(name);
  if (key.empty()) return nullptr;
  for (TCashStation* s : ItemsOf<TCashStation>(71))
    if (SameText(s->GetNetName(), key) && s->GetIdent() != exceptIdent && ActiveInHierarchy(s)) return s;
  return nullptr;
}

TCashGroup* FindCashGroupByNetName(const std::string& name, bool includeInactive) {
  const std::string key = NetNameKey(name);
  if (key.empty()) return nullptr;
  for (TCashGroup* g : ItemsOf<TCashGroup>(94))
    if (SameText(g->GetNetName(), key) && (includeInactive || ActiveInHierarchy(g))) return g;
  return nullptr;
}

// Null covers each way to fail: no station, no assignment, or an ident that leads to no device.
TQV7Device* GetPurposeDevice(TCashStation* station, int32_t purpose) {
  if (!station) return nullptr;
  const int32_t ident = station->GetPrinterDeviceIdent(purpose);
  TReferentCollection* devices = FindReferenceByNumber(70);
  return ident && devices ? dynamic_cast<TQV7Device*>(devices->FindItem(ident)) : nullptr;
}

// Matches file name and number, but not the module ident that HasDriverForStation also compares.
// Only active devices of the station count, the first one wins, and 0 means none.
int32_t FindConfigDevice(TCashStation* station, const TCashConfig& entry) {
  if (!station) return 0;
  for (TQV7Device* d : ItemsOf<TQV7Device>(70))
    if (d->GetLink_Station() == station->GetIdent() && d->IsActive() && SameText(d->FModule, entry.FFileName) &&
        d->FModuleNum == entry.FNumber)
      return d->GetIdent();
  return 0;
}

// Empties the driver configurations of all stations but the current one, so the current station
// must be set before; with none set, every list is cleared. Afterwards HasDriverForStation fails
// for devices of the other stations that need a driver, and IsActive with it, so work that depends
// on them has to be done first.
void FreeForeignConfigLists() {
  TCashStation* current = GetCurrentStation();
  for (TCashStation* s : ItemsOf<TCashStation>(71))
    if (s != current) s->ConfigList.Clear();
}

void InitStationFamily() {
  BindConfigSideTables(TCashGroup::ClassInfo(), TCashStation::ClassInfo());
  RegisterReportClasses();
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(TCashParamValue)
QV_CLASS_IMPL(TCashParamList)
QV_CLASS_IMPL(catconf::TCashConfig)
QV_CLASS_IMPL(TPrinterAssign)
QV_CLASS_IMPL(TPrinterAssignForCash)
QV_CLASS_IMPL(TPrinterAssignForRestaurant)
QV_CLASS_IMPL(TPrinterAssigns)
QV_CLASS_IMPL(TCashGroup)
QV_CLASS_IMPL(TDisplayResolution)
QV_CLASS_IMPL(TCashStation)
QV_CLASS_IMPL(TCashesList)
QV_CLASS_IMPL(TQV7DeviceDetail)
QV_CLASS_IMPL(TQV7DeviceDetails)
QV_CLASS_IMPL(TQV7IntfDLL)
QV_CLASS_IMPL(TQV7IntfDLLs)
QV_CLASS_IMPL(TQV7Device)
QV_CLASS_IMPL(TQV7Devices)
QV_CLASS_IMPL(TPrinterPurpose)
QV_CLASS_IMPL(TFiscTypeProp)
QV_CLASS_IMPL(TFiscTypeProps)
QV_CLASS_IMPL(TFiscDevParams)
QV_CLASS_IMPL(TFiscDevParamsCol)
QV_CLASS_IMPL(TCashGroups)
}  // namespace qv
