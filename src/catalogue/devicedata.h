#pragma once
// Device-data substitutions (DEVICEDATALOOKUPITEMS, 161): raw texts of card
// readers and barcode scanners replaced before or after the card-reader
// algorithms parse them, bound to a reference object, or blocked.
// Menu-item barcodes, global trade item numbers and alcohol codes are
// after-processing kinds bound to menu items (object table 10).
//
// What other families use (menu items keep their code lists here):
//   AddDeviceDataItem     a new entry of a kind, stored at once
//   FindDeviceDataItem    the entry of exactly a kind for a raw text
//   FindDeviceDataByObject / DeleteDeviceDataByObject / RevalidateDeviceDataByObject
//                         the entries bound to an object (and owner)
// and the look-ups of the card-reader algorithms: DeviceDataSubstituteBefore,
// DeviceDataBlockedReason, DeviceDataLookUpAfter.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "catalogue/catitems.h"

namespace qv {

QV_ENUM(TLookUpSubstitudeMode, lsmNone, lsmBefProcess, lsmAftProcess, lsmBlockList)
QV_ENUM(TLookUpSubstitudeFlag, lsfMenuItemBarCodes, lsfGlobalTradeItemNumbers, lsfAlcCodes)
QV_SET_NAME(TLookUpSubstitudeFlags, TLookUpSubstitudeFlag)

// The orders of the collection: one by raw text per kind (positions 0-4 and
// 6) and one by bound object (position 5).
enum TDeviceDataOrder : int32_t {
  ddoBefSubsts = 0,
  ddoAftSubsts = 1,
  ddoBlockList = 2,
  ddoBarCode = 3,
  ddoGTIN = 4,
  ddoObject = 5,
  ddoAlcCode = 6,
};
constexpr int32_t kDeviceDataRefNo = 161;

class TDeviceDataLookUpItem : public TCatRecordItem {
  QV_CLASS(TDeviceDataLookUpItem, TCatRecordItem)
 public:
  using TCatRecordItem::TCatRecordItem;

  dynstr040 GetRAWInputData() const { return FRAWInputData; }
  void SetRAWInputData(dynstr040 v);
  TLookUpSubstitudeMode GetSubstitudeMode() const { return FSubstitudeMode; }
  void SetSubstitudeMode(TLookUpSubstitudeMode v) { FSubstitudeMode = v; }
  dynstr040 GetDecodedData() const { return FDecodedData; }
  void SetDecodedData(dynstr040 v);
  TLookUpSubstitudeFlags GetLookUpFlags() const { return FFlags; }
  void SetLookUpFlags(TLookUpSubstitudeFlags v) { FFlags = v; }
  int16_t FObjRefNo = 0;
  int32_t FObjIdent = 0;
  int32_t FParentRefNo = 0;
  int32_t FParentIdent = 0;
  // The quantity coefficient of a menu-item barcode (1.000 = 1000), kept in
  // DecodedData as a decimal integer; 0 and no write for any other entry
  // and outside a loaded collection.
  TWeight GetBarCodeQntCoef();
  void SetBarCodeQntCoef(TWeight v);

  // The kind, from the mode and the flags.
  TClass GetInfoClass() const override;
  void GetName(std::string& name) override { name = FRAWInputData; }
  void GetLangName(int32_t, std::string& name) override { name = FRAWInputData; }
  std::string GetSecondaryOrderKeyOf(int32_t orderType) override;
  bool TakesPartInOrder(int32_t orderType) override;
  // The object order's key of an object and owner (the prefix of the keys
  // of the entries bound to them).
  static std::string ObjectKey(int32_t objRefNo, int32_t objIdent, int32_t ownerRefNo, int32_t ownerIdent);

 protected:
  TLookUpSubstitudeMode FSubstitudeMode = lsmNone;
  TLookUpSubstitudeFlags FFlags;
  std::string FDecodedData;

 private:
  std::string FRAWInputData;
  QV_PROPERTIES {
    QV_PROP(RAWInputData, GetRAWInputData, SetRAWInputData);
    QV_PROP(SubstitudeMode, GetSubstitudeMode, SetSubstitudeMode);
    QV_PROP(DecodedData, GetDecodedData, SetDecodedData);
    QV_FIELD(ObjRefNo);
    QV_FIELD(ObjIdent);
    QV_PROP(Flags, GetLookUpFlags, SetLookUpFlags);
    QV_FIELD(ParentRefNo);
    QV_FIELD(ParentIdent);
    QV_PROP(BarCodeQntCoef, GetBarCodeQntCoef, SetBarCodeQntCoef).Stored(false);
  }
};

// The kinds; a new item of each starts with its mode, flags and object table.
#define QV_DEVICEDATA_KIND(Name, Base)                  \
  class Name : public Base {                            \
    QV_CLASS(Name, Base)                                \
   public:                                              \
    using Base::Base;                                   \
    void InitNewItem(TReferentItem* source) override;   \
  };
QV_DEVICEDATA_KIND(TDeviceDataBefSubsts, TDeviceDataLookUpItem)
QV_DEVICEDATA_KIND(TDeviceDataAftSubsts, TDeviceDataLookUpItem)
QV_DEVICEDATA_KIND(TDeviceDataBlockList, TDeviceDataLookUpItem)
// After-processing entries bound to a menu item.
QV_DEVICEDATA_KIND(TDeviceDataAftSubstMenuItem, TDeviceDataAftSubsts)
QV_DEVICEDATA_KIND(TDeviceDataRIBarCode, TDeviceDataAftSubstMenuItem)
QV_DEVICEDATA_KIND(TDeviceDataGTIN, TDeviceDataAftSubstMenuItem)
QV_DEVICEDATA_KIND(TDeviceDataAlcCode, TDeviceDataAftSubstMenuItem)
#undef QV_DEVICEDATA_KIND

class TDeviceDataLookUpItems : public TReferentCollection {
  QV_CLASS(TDeviceDataLookUpItems, TReferentCollection)
 public:
  TDeviceDataLookUpItems() = default;
  // The creatable kinds, in this order: before, after, barcode, block list,
  // GTIN, alcohol code.
  static const std::vector<TClass>& GetItemClasses();
  // The raw-text order of a kind (-1 for a class outside the six).
  static int32_t OrderOfClass(TClass cls);

  // The entry of exactly the kind cls whose raw text is text (cut to 255).
  TDeviceDataLookUpItem* Find(TClass cls, const std::string& text);
  // A block-list entry for the text: true with its replacement.
  bool IsBlocked(const std::string& text, std::string& replacement);
  // result := the text, or the replacement of a before-processing entry;
  // true when one was found.
  bool SubstituteBefore(const std::string& text, std::string& result);
  // An after-processing entry for the text, else a menu-item barcode:
  // its replacement and bound object.
  bool SubstituteAfter(const std::string& text, std::string& result, int32_t& objIdent);
  // Every entry bound to the object and owner whose kind is cls or
  // derives from it.
  bool FindByObject(TClass cls, int32_t objRefNo, int32_t objIdent, int32_t ownerRefNo, int32_t ownerIdent,
                    std::vector<TDeviceDataLookUpItem*>& list);
  using TReferentCollection::Add;
  // A new entry of kind cls with these values, stored; a failure cancels
  // it and is raised again.
  TDeviceDataLookUpItem* Add(int32_t objRefNo, int32_t objIdent, TReferentItem* owner, TClass cls,
                             const std::string& replacement, const std::string& text);
  // Every entry bound to the object, of any owner, whose kind is cls or
  // derives from it.
  void FindAllByObject(TClass cls, int32_t objRefNo, int32_t objIdent, std::vector<TDeviceDataLookUpItem*>& list);
  // Replaces the entries of kind cls bound to the object and owner by new
  // ones (raw text, replacement), all or nothing: a barcode another live
  // object holds fails with 463 before anything changes, and any later
  // failure puts the old entries back before it is raised again.
  void ReplaceByObject(TClass cls, int32_t objRefNo, int32_t objIdent, TReferentItem* owner,
                       const std::vector<std::pair<std::string, std::string>>& entries);
  // Deletes every entry of kind cls bound to the object (owner 0, 0).
  void DeleteByObject(int32_t objRefNo, int32_t objIdent, TClass cls);
  // Validates every matching entry again (463 for a barcode whose text
  // another menu item's barcode holds, nothing changed) and files them
  // again, so that the orders follow the bound object's existence and state.
  void RevalidateByObject(TClass cls, int32_t objRefNo, int32_t objIdent, int32_t ownerRefNo, int32_t ownerIdent);

  // Two menu-item barcodes of one text whose objects both exist: 463; the
  // other kinds may share a text.
  void SecondaryOrderDuplicate(TSecondaryOrder* order, const std::string& key, TReferentItem* item,
                               TReferentItem* other) override;

 private:
  void CollectByObject(TClass cls, const std::string& prefix, std::vector<TDeviceDataLookUpItem*>& list);
};

// The look-ups the card-reader algorithms call (table: the collection, nil
// for the catalogue's loaded 161; devicedataquery.h has them without it).
bool DeviceDataSubstituteBefore(TDeviceDataLookUpItems* table, const std::string& input, std::string& output);
bool DeviceDataBlockedReason(TDeviceDataLookUpItems* table, const std::string& text, std::string& reason);
bool DeviceDataLookUpAfter(TDeviceDataLookUpItems* table, const std::string& text, std::string& output,
                           int32_t& ident);
// The catalogue's loaded table; nil while it is not there.
TDeviceDataLookUpItems* DeviceDataLookUpTable();

}  // namespace qv
