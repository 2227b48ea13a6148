/*
 * Files the entries that replace, block or bind raw device texts, and answers look-ups on them. An
 * entry's mode and flags give its kind, and the kind gives the raw-text order it may stand in;
 * Find searches that order by key prefix. The object order holds every entry by bound object and
 * owner and serves the methods that collect, replace, delete or refile by object. A barcode's
 * place also depends on the state of its menu item, so a change there calls for
 * RevalidateByObject. The free functions at the end use the catalogue's loaded table when they are
 * given none.
 */
#include "catalogue/devicedata.h"

#include <cerrno>
#include <cstdlib>

#include "base/errors/coded.h"
#include "base/object/assertion.h"
#include "catalogue/catdecl.h"
#include "catalogue/catlookup.h"
#include "catalogue/devicedataquery.h"
#include "platform/taskterminate.h"
#include "refs/model/refindex.h"
#include "refs/model/refmanager.h"
#include "refs/values/refnos.h"

namespace qv {
using catlookup::NameOf;

namespace {

tErrorDescriptor erBarCodeUsed{.Code = 463, .SkipOSError = true,
                               .Text = "Can not assign bar code '%s' to %s '%s' (%d): same code already used for %s '%s' (%d)"};

// The longest raw text a search takes.
constexpr size_t kShortString = 255;

// The classes of the raw-text orders by position (none at 5, the object
// order).
TClass ClassOfOrder(int32_t order) {
  // A null result tells the callers that the order is not one by raw text, so they pass it on to
  // the base class or skip it.
  switch (order) {
    case ddoBefSubsts: return TDeviceDataBefSubsts::ClassInfo();
    case ddoAftSubsts: return TDeviceDataAftSubsts::ClassInfo();
    case ddoBlockList: return TDeviceDataBlockList::ClassInfo();
    case ddoBarCode: return TDeviceDataRIBarCode::ClassInfo();
    case ddoGTIN: return TDeviceDataGTIN::ClassInfo();
    case ddoAlcCode: return TDeviceDataAlcCode::ClassInfo();
    default: return nullptr;
  }
}

// Barcodes are unique by text; the other kinds may share a text, so their
// keys carry the ident after the text (and a 0 byte that ends it).
std::string TextPrefix(int32_t order, const std::string& text) {
  // With the 0 byte a search for "12" can not run into an entry "123". A barcode key has no such
  // end, so Find has to compare the whole key for that order.
  return order == ddoBarCode ? text : text + '\0';
}

// A menu-item barcode takes part in its order only while its menu item
// exists and is active in its hierarchy.
bool BoundObjectLive(int32_t refNo, int32_t ident) {
  // Table number 0 means unbound. A missing table, an unknown ident, a deleted item and an
  // inactive one all end in false.
  TReferentCollection* c = refNo > 0 ? FindReferenceByNumber(refNo) : nullptr;
  TReferentItem* item = c ? c->FindItem(ident) : nullptr;
  return item && !item->IsDeleted() && IsItemActiveInHierarchy(item);
}

// Unlike BoundObjectLive this accepts an inactive item: it serves the 463 checks, which need an
// item that exists and can be named.
TReferentItem* BoundObject(TDeviceDataLookUpItem* entry) {
  TReferentCollection* c = entry->FObjRefNo > 0 ? FindReferenceByNumber(entry->FObjRefNo) : nullptr;
  TReferentItem* item = c ? c->FindItem(entry->FObjIdent) : nullptr;
  return item && !item->IsDeleted() ? item : nullptr;
}

std::string ClassUserNameOf(TReferentItem* item) {
  std::string text;
  item->GetClassUserName(text);
  return text;
}

// 463: the barcode text of object is held by other's barcode.
void RaiseBarCodeUsed(const std::string& text, TReferentItem* object, TReferentItem* other) {
  RaiseCodedError(erBarCodeUsed, {text, ClassUserNameOf(object), NameOf(object), object->GetCode(),
                                  ClassUserNameOf(other), NameOf(other), other->GetCode()});
}

}  // namespace

// ---- the entries ------------------------------------------------------------------

void TDeviceDataLookUpItem::SetRAWInputData(dynstr040 v) { FRAWInputData = NormCut(v, 40); }

void TDeviceDataLookUpItem::SetDecodedData(dynstr040 v) { FDecodedData = NormCut(v, 40); }

TWeight TDeviceDataLookUpItem::GetBarCodeQntCoef() {
  if (GetInfoClass() != TDeviceDataRIBarCode::ClassInfo() || !IsItemOfLoadedCollection(this)) return TWeight(0);
  const char* text = FDecodedData.c_str();
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so a stale ERANGE would turn
  // a good number into 0.
  errno = 0;
  const long long value = std::strtoll(text, &end, 10);
  // The whole text must be one number: "1000" gives 1000, while an empty text, "12x" and a value
  // beyond the range of long long give 0.
  if (end == text || *end != '\0' || errno == ERANGE) return TWeight(0);
  return TWeight(value);
}

void TDeviceDataLookUpItem::SetBarCodeQntCoef(TWeight v) {
  if (GetInfoClass() != TDeviceDataRIBarCode::ClassInfo() || !IsItemOfLoadedCollection(this)) return;
  FDecodedData = std::to_string(v.value);
}

TClass TDeviceDataLookUpItem::GetInfoClass() const {
  // The kind follows the stored fields, not the C++ class of the object, so changing mode or flags
  // changes the kind. Flags count only for the none and after modes, and the first match wins: an
  // entry with both the barcode and the trade-number flag is a barcode.
  switch (int32_t(FSubstitudeMode)) {
    case lsmBefProcess: return TDeviceDataBefSubsts::ClassInfo();
    case lsmBlockList: return TDeviceDataBlockList::ClassInfo();
    case lsmNone:
    case lsmAftProcess:
      if (FFlags.Contains(lsfMenuItemBarCodes)) return TDeviceDataRIBarCode::ClassInfo();
      if (FFlags.Contains(lsfGlobalTradeItemNumbers)) return TDeviceDataGTIN::ClassInfo();
      if (FFlags.Contains(lsfAlcCodes)) return TDeviceDataAlcCode::ClassInfo();
      return TDeviceDataAftSubsts::ClassInfo();
    default: return TDeviceDataLookUpItem::ClassInfo();
  }
}

std::string TDeviceDataLookUpItem::ObjectKey(int32_t objRefNo, int32_t objIdent, int32_t ownerRefNo,
                                             int32_t ownerIdent) {
  // The order of the parts matters: FindAllByObject searches with the first two alone, so the
  // object must stay in front of the owner.
  return IntKey(objRefNo) + IntKey(objIdent) + IntKey(ownerRefNo) + IntKey(ownerIdent);
}

// The ident at the end keeps the keys of two entries apart when their object or text is the same.
// Barcode keys go without it, so two equal texts give equal keys, the case that
// SecondaryOrderDuplicate handles.
std::string TDeviceDataLookUpItem::GetSecondaryOrderKeyOf(int32_t orderType) {
  if (orderType == ddoObject) return ObjectKey(FObjRefNo, FObjIdent, FParentRefNo, FParentIdent) + IntKey(GetIdent());
  if (ClassOfOrder(orderType)) {
    const std::string prefix = TextPrefix(orderType, FRAWInputData);
    return orderType == ddoBarCode ? prefix : prefix + IntKey(GetIdent());
  }
  return TCatRecordItem::GetSecondaryOrderKeyOf(orderType);
}

bool TDeviceDataLookUpItem::TakesPartInOrder(int32_t orderType) {
  if (orderType == ddoObject) return true;
  TClass cls = ClassOfOrder(orderType);
  if (!cls) return TCatRecordItem::TakesPartInOrder(orderType);
  // An entry without raw text stands in none of the raw-text orders and is reached through the
  // object order.
  if (GetInfoClass() != cls || FRAWInputData.empty()) return false;
  // This answer can change without any edit of the entry, when the menu item is deleted or
  // deactivated. Find therefore asks again for each candidate.
  return orderType != ddoBarCode || BoundObjectLive(FObjRefNo, FObjIdent);
}

// The base runs first in each of these methods, so that the values set here are the ones that
// remain.
void TDeviceDataBefSubsts::InitNewItem(TReferentItem* source) {
  TDeviceDataLookUpItem::InitNewItem(source);
  FSubstitudeMode = lsmBefProcess;
}

void TDeviceDataAftSubsts::InitNewItem(TReferentItem* source) {
  TDeviceDataLookUpItem::InitNewItem(source);
  FSubstitudeMode = lsmAftProcess;
}

void TDeviceDataBlockList::InitNewItem(TReferentItem* source) {
  TDeviceDataLookUpItem::InitNewItem(source);
  FSubstitudeMode = lsmBlockList;
}

void TDeviceDataAftSubstMenuItem::InitNewItem(TReferentItem* source) {
  TDeviceDataAftSubsts::InitNewItem(source);
  // Only the table is preset; the ident of the menu item is left to whoever creates the entry, as
  // Add does.
  FObjRefNo = kRefMenuItems;
}

void TDeviceDataRIBarCode::InitNewItem(TReferentItem* source) {
  TDeviceDataAftSubstMenuItem::InitNewItem(source);
  FFlags = TLookUpSubstitudeFlags{lsfMenuItemBarCodes};
  // The coefficient 1.000 in its stored form, which GetBarCodeQntCoef reads back as 1000.
  FDecodedData = "1000";
}

void TDeviceDataGTIN::InitNewItem(TReferentItem* source) {
  TDeviceDataAftSubstMenuItem::InitNewItem(source);
  FFlags = TLookUpSubstitudeFlags{lsfGlobalTradeItemNumbers};
  // Clearing the owner files the entry under owner 0, 0, which is where DeleteByObject looks.
  FParentRefNo = 0;
  FParentIdent = 0;
}

void TDeviceDataAlcCode::InitNewItem(TReferentItem* source) {
  TDeviceDataLookUpItem::InitNewItem(source);
  // The base call above goes straight to the root entry class and passes by the after-processing
  // one, so the mode has to be set here.
  FSubstitudeMode = lsmAftProcess;
  FFlags = TLookUpSubstitudeFlags{lsfAlcCodes};
}

// ---- the collection ---------------------------------------------------------------

const std::vector<TClass>& TDeviceDataLookUpItems::GetItemClasses() {
  static const std::vector<TClass> classes = {
      TDeviceDataBefSubsts::ClassInfo(), TDeviceDataAftSubsts::ClassInfo(), TDeviceDataRIBarCode::ClassInfo(),
      TDeviceDataBlockList::ClassInfo(), TDeviceDataGTIN::ClassInfo(),      TDeviceDataAlcCode::ClassInfo()};
  return classes;
}

int32_t TDeviceDataLookUpItems::OrderOfClass(TClass cls) {
  // Classes are compared for identity, not descent: TDeviceDataAftSubstMenuItem and null both give
  // -1. The object order is left out because it belongs to no kind.
  for (int32_t order : {ddoBefSubsts, ddoAftSubsts, ddoBlockList, ddoBarCode, ddoGTIN, ddoAlcCode})
    if (cls && ClassOfOrder(order) == cls) return order;
  return -1;
}

// Gives null for a class without a raw-text order, for a collection that is not loaded and for a
// missing order, so callers need no check of their own before asking.
TDeviceDataLookUpItem* TDeviceDataLookUpItems::Find(TClass cls, const std::string& text) {
  const int32_t orderNo = OrderOfClass(cls);
  TSecondaryOrder* order = orderNo >= 0 && IsLoaded() ? FindSecondaryOrder(orderNo) : nullptr;
  if (!order) return nullptr;
  const std::string prefix = TextPrefix(orderNo, text.substr(0, kShortString));
  int32_t position = 0;
  order->SearchKey(prefix, position);
  // The first entry of the text; an entry whose state changed since it was
  // filed (a barcode whose menu item went) is not taken.
  for (; position < order->Count() && order->KeyStartsWith(prefix, position); ++position) {
    auto* item = dynamic_cast<TDeviceDataLookUpItem*>(order->ItemAt(position));
    // For a barcode the prefix "12" also fits the key "123", so a key that is not equal ends the
    // search. In the other orders the 0 byte in the prefix has already settled this.
    if (!item || (orderNo == ddoBarCode && order->GetKey(item) != prefix)) break;
    if (item->TakesPartInOrder(orderNo)) return item;
  }
  return nullptr;
}

// The replacement is left untouched when nothing is found, unlike the result of SubstituteBefore,
// which is written either way.
bool TDeviceDataLookUpItems::IsBlocked(const std::string& text, std::string& replacement) {
  TDeviceDataLookUpItem* item = Find(TDeviceDataBlockList::ClassInfo(), text);
  if (item) replacement = item->GetDecodedData();
  return item != nullptr;
}

bool TDeviceDataLookUpItems::SubstituteBefore(const std::string& text, std::string& result) {
  TDeviceDataLookUpItem* item = Find(TDeviceDataBefSubsts::ClassInfo(), text);
  result = item ? std::string(item->GetDecodedData()) : text;
  return item != nullptr;
}

// A plain after-processing entry wins over a barcode of the same text; trade item numbers and
// alcohol codes are not asked. For a barcode the result is its coefficient text, such as "1000".
// On false neither output is changed.
bool TDeviceDataLookUpItems::SubstituteAfter(const std::string& text, std::string& result, int32_t& objIdent) {
  TDeviceDataLookUpItem* item = Find(TDeviceDataAftSubsts::ClassInfo(), text);
  if (!item) item = Find(TDeviceDataRIBarCode::ClassInfo(), text);
  if (!item) return false;
  result = item->GetDecodedData();
  objIdent = item->FObjIdent;
  return true;
}

void TDeviceDataLookUpItems::CollectByObject(TClass cls, const std::string& prefix,
                                             std::vector<TDeviceDataLookUpItem*>& list) {
  // Cleared before the early return, so a reused list comes back empty when the table is not
  // loaded, and FindByObject can judge by emptiness alone.
  list.clear();
  TSecondaryOrder* order = IsLoaded() ? FindSecondaryOrder(ddoObject) : nullptr;
  if (!order) return;
  int32_t position = 0;
  order->SearchKey(prefix, position);
  for (; position < order->Count() && order->KeyStartsWith(prefix, position); ++position) {
    auto* item = dynamic_cast<TDeviceDataLookUpItem*>(order->ItemAt(position));
    // A null class takes all kinds. Descent counts here, unlike in Find: asking for
    // TDeviceDataAftSubsts also brings barcodes, trade item numbers and alcohol codes.
    if (item && (!cls || item->GetInfoClass()->InheritsFrom(cls))) list.push_back(item);
  }
}

bool TDeviceDataLookUpItems::FindByObject(TClass cls, int32_t objRefNo, int32_t objIdent, int32_t ownerRefNo,
                                          int32_t ownerIdent, std::vector<TDeviceDataLookUpItem*>& list) {
  CollectByObject(cls, TDeviceDataLookUpItem::ObjectKey(objRefNo, objIdent, ownerRefNo, ownerIdent), list);
  return !list.empty();
}

void TDeviceDataLookUpItems::FindAllByObject(TClass cls, int32_t objRefNo, int32_t objIdent,
                                             std::vector<TDeviceDataLookUpItem*>& list) {
  // The object key starts with the object's table and ident.
  CollectByObject(cls, IntKey(objRefNo) + IntKey(objIdent), list);
}

TDeviceDataLookUpItem* TDeviceDataLookUpItems::Add(int32_t objRefNo, int32_t objIdent, TReferentItem* owner,
                                                   TClass cls, const std::string& replacement,
                                                   const std::string& text) {
  auto* item = dynamic_cast<TDeviceDataLookUpItem*>(CreateNewItem(0, cls));
  QV_ASSERT(item, "devicedata", "TDeviceDataLookUpItems.Add: not a device-data class");
  try {
    // The field is 16 bits wide, so the table number has to fit that range.
    item->FObjRefNo = int16_t(objRefNo);
    item->FObjIdent = objIdent;
    item->FParentRefNo = owner ? owner->GetCollectionNumber() : 0;
    item->FParentIdent = owner ? owner->GetIdent() : 0;
    item->SetDecodedData(replacement);
    item->SetRAWInputData(text);
    item->Post();
  } catch (...) {
    item->Cancel();
    throw;
  }
  return item;
}

// Works in steps: collect the old entries, check barcodes for foreign holders, save the old texts,
// delete, then add. The check cuts each text to 40 as SetRAWInputData does, so that it searches
// for what would be stored. A holder bound to the same object is no conflict.
void TDeviceDataLookUpItems::ReplaceByObject(TClass cls, int32_t objRefNo, int32_t objIdent, TReferentItem* owner,
                                             const std::vector<std::pair<std::string, std::string>>& entries) {
  std::vector<TDeviceDataLookUpItem*> old;
  FindByObject(cls, objRefNo, objIdent, owner ? owner->GetCollectionNumber() : 0, owner ? owner->GetIdent() : 0, old);
  // A barcode of another live object fails here, before anything changes.
  if (cls == TDeviceDataRIBarCode::ClassInfo() && BoundObjectLive(objRefNo, objIdent))
    for (const auto& [text, replacement] : entries)
      if (TDeviceDataLookUpItem* holder = Find(cls, NormCut(text, 40));
          holder && (holder->FObjRefNo != objRefNo || holder->FObjIdent != objIdent))
        if (TReferentItem* other = BoundObject(holder))
          if (TReferentItem* object = FindReferenceByNumber(objRefNo)->FindItem(objIdent))
            RaiseBarCodeUsed(holder->GetRAWInputData(), object, other);
  struct TSaved {
    std::string Text, Replacement;
  };
  // The texts are copied before the first deletion, since the rollback can not read them from
  // deleted items. Positions in saved match those in old.
  std::vector<TSaved> saved;
  for (TDeviceDataLookUpItem* item : old) saved.push_back({item->GetRAWInputData(), item->GetDecodedData()});
  std::vector<TDeviceDataLookUpItem*> added;
  size_t deleted = 0;
  try {
    // The old entries go first, so that a barcode text kept in the new list does not meet its own
    // former entry.
    for (TDeviceDataLookUpItem* item : old) {
      item->Delete();
      // Counted after the call returns: if the third of five deletions fails, the count is 2 and
      // only the first two entries are put back.
      ++deleted;
    }
    for (const auto& [text, replacement] : entries) added.push_back(Add(objRefNo, objIdent, owner, cls, replacement, text));
  } catch (...) {
    RethrowIfTaskTerminate();
    // Back to the old entries; the first failure is the one reported.
    for (TDeviceDataLookUpItem* item : added) try {
        item->Delete();
      } catch (...) {
        RethrowIfTaskTerminate();
      }
    // The new entries were removed just before, which frees the old texts. What comes back are new
    // items made by Add, so pointers to the old ones must not be used afterwards.
    for (size_t i = 0; i < deleted; ++i) try {
        Add(objRefNo, objIdent, owner, cls, saved[i].Replacement, saved[i].Text);
      } catch (...) {
        RethrowIfTaskTerminate();
      }
    // The inner handlers have ended by now, so this raises the exception that started the
    // rollback, not one met during it.
    throw;
  }
}

// Entries that the same object has under an owner stay. There is no rollback here: if one deletion
// fails, those before it remain done.
void TDeviceDataLookUpItems::DeleteByObject(int32_t objRefNo, int32_t objIdent, TClass cls) {
  std::vector<TDeviceDataLookUpItem*> list;
  FindByObject(cls, objRefNo, objIdent, 0, 0, list);
  for (TDeviceDataLookUpItem* item : list) item->Delete();
}

void TDeviceDataLookUpItems::RevalidateByObject(TClass cls, int32_t objRefNo, int32_t objIdent, int32_t ownerRefNo,
                                                int32_t ownerIdent) {
  std::vector<TDeviceDataLookUpItem*> list;
  FindByObject(cls, objRefNo, objIdent, ownerRefNo, ownerIdent, list);
  // A barcode whose menu item came back may meet another's text (463):
  // checked for all before any is filed again.
  for (TDeviceDataLookUpItem* item : list)
    if (!item->IsEditing()) ValidateItem(item);
  for (TDeviceDataLookUpItem* item : list) {
    if (item->IsEditing()) continue;  // filed again when its edit ends
    // Taken out and put in again, because the entry's own fields did not change and only a new
    // filing asks whether it takes part in the barcode order.
    RemoveFromIndices(item);
    AddToIndices(item);
  }
}

// As used here, item is the entry already filed and other the one being added; the error names the
// added one's object first. If either object is gone the base class decides. Duplicates in other
// orders are accepted silently.
void TDeviceDataLookUpItems::SecondaryOrderDuplicate(TSecondaryOrder* order, const std::string& key,
                                                     TReferentItem* item, TReferentItem* other) {
  if (order->OrderNumber() != ddoBarCode) return;
  auto* existing = dynamic_cast<TDeviceDataLookUpItem*>(item);
  auto* added = dynamic_cast<TDeviceDataLookUpItem*>(other);
  TReferentItem* existingObject = existing ? BoundObject(existing) : nullptr;
  TReferentItem* addedObject = added ? BoundObject(added) : nullptr;
  if (!existingObject || !addedObject)
    return TReferentCollection::SecondaryOrderDuplicate(order, key, item, other);
  RaiseBarCodeUsed(added->GetRAWInputData(), addedObject, existingObject);
}

// ---- the look-ups of the card-reader algorithms -------------------------------------

TDeviceDataLookUpItems* DeviceDataLookUpTable() {
  // The cast of a null or of another class gives null, so a missing reference, one of the wrong
  // type and an unloaded one look the same to callers.
  auto* table = dynamic_cast<TDeviceDataLookUpItems*>(FindReferenceByNumber(kDeviceDataRefNo));
  return table && table->IsLoaded() ? table : nullptr;
}

bool DeviceDataSubstituteBefore(TDeviceDataLookUpItems* table, const std::string& input, std::string& output) {
  if (!table) table = DeviceDataLookUpTable();
  if (!table) {
    // The output is filled even without a table, so the caller can go on with it whatever the
    // return value is.
    output = input;
    return false;
  }
  return table->SubstituteBefore(input, output);
}

// Without a table nothing counts as blocked, and reason keeps its old value.
bool DeviceDataBlockedReason(TDeviceDataLookUpItems* table, const std::string& text, std::string& reason) {
  if (!table) table = DeviceDataLookUpTable();
  return table && table->IsBlocked(text, reason);
}

bool DeviceDataLookUpAfter(TDeviceDataLookUpItems* table, const std::string& text, std::string& output,
                           int32_t& ident) {
  if (!table) table = DeviceDataLookUpTable();
  return table && table->SubstituteAfter(text, output, ident);
}

bool DeviceDataSubstituteBefore(const std::string& input, std::string& output) {
  // The null table selects the overload above, which then looks the table up on each call.
  return DeviceDataSubstituteBefore(nullptr, input, output);
}

bool DeviceDataBlockedReason(const std::string& text, std::string& reason) {
  return DeviceDataBlockedReason(nullptr, text, reason);
}

bool DeviceDataLookUpAfter(const std::string& text, std::string& output, int32_t& ident) {
  return DeviceDataLookUpAfter(nullptr, text, output, ident);
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(TDeviceDataLookUpItem)
QV_CLASS_IMPL(TDeviceDataBefSubsts)
QV_CLASS_IMPL(TDeviceDataAftSubsts)
QV_CLASS_IMPL(TDeviceDataBlockList)
QV_CLASS_IMPL(TDeviceDataAftSubstMenuItem)
QV_CLASS_IMPL(TDeviceDataRIBarCode)
QV_CLASS_IMPL(TDeviceDataGTIN)
QV_CLASS_IMPL(TDeviceDataAlcCode)
QV_CLASS_IMPL(TDeviceDataLookUpItems)
}  // namespace qv
