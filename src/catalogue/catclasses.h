#pragma once
// The catalogue's classes: one collection class and one item class per
// table, each declared in one line over the bases of catitems.h. The
// table numbers, names, trees and options are declared in cattables.cpp;
// the family modules add each class's own fields to its line's class.
#include "catalogue/allergens.h"
#include "catalogue/awards.h"
#include "catalogue/catitems.h"
#include "catalogue/conditions.h"
#include "catalogue/currencies.h"
#include "catalogue/classif.h"
#include "catalogue/devicedata.h"
#include "catalogue/discounts.h"
#include "catalogue/employees.h"
#include "catalogue/halls.h"
#include "catalogue/enuminfos.h"
#include "catalogue/layouts.h"
#include "catalogue/legal.h"
#include "catalogue/keyboards.h"
#include "catalogue/menuitems.h"
#include "catalogue/olap.h"
#include "catalogue/modifiers.h"
#include "catalogue/operations.h"
#include "catalogue/ordertypes.h"
#include "catalogue/params.h"
#include "catalogue/periods.h"
#include "catalogue/prices.h"
#include "catalogue/reports.h"
#include "catalogue/restaurants.h"
#include "catalogue/salerefs.h"
#include "catalogue/schedules.h"
#include "catalogue/selectors.h"
#include "catalogue/stations.h"
#include "catalogue/sysrefs.h"
#include "catalogue/taps.h"
#include "catalogue/taxes.h"
#include "catalogue/tradegroups.h"
#include "refs/items/classinfo.h"

namespace qv {

// Privileges and their groups (92, 93), access-object rights (130), local
// dish and modifier rests (60, 217), linked-system types and configurations
// (196, 197), the event list (129) and the change log (200): sysrefs.h.
// Right groups, rights, roles, brigades, employees and their role rows
// (4, 5, 61..63, 203): employees.h.
// Trade groups and their details (6, 7): tradegroups.h.
QV_CAT_ITEM_LINKS(TPeriodGroup, TCatVisualNamedItem, 11, (Parent, TLinkToPeriodGroup))
QV_CAT_COLLECTION(TPeriodGroups, TClassifier)
// A plain named item: a name in both languages, nothing more.
class TFiscDevZRKey : public TNamedItem {
  QV_CLASS(TFiscDevZRKey, TNamedItem)
 public:
  using TNamedItem::TNamedItem;
};
QV_CAT_COLLECTION(TFiscDevZRKeys, TReferentCollection)
// Menu folders (13): menuitems.h. Modifiers, their groups, schemes and
// scheme details (14..17): modifiers.h. Price constants, price types,
// prices, local prices and local price values (18, 19, 21, 82, 167, 174):
// prices.h.
// Forms, form instances, function keys, selector hierarchies, groups and
// selectors, form schemes (22..28, 31), image lists and nodes (42, 43),
// selector types (77, 83) and form scheme links (149): selectors.h.
// Keyboard layouts and types (30, 76): keyboards.h.
// Order types (32, 44), guest types (57) and consumators (69): ordertypes.h.
// Courses, service checks, order voids, deposit reasons, card-reader
// algorithms, input device types, employee groups, colour mappings and
// schemes, script types and scripts, warehouse configurations and table
// attributes (9, 49, 90, 146, 98, 99, 131..134, 148, 143, 169, 171): salerefs.h.
// Taxes, rates, fiscal groups, exemptions and their rules (33..38): taxes.h.
// Enumeration types and values (40, 41): enuminfos.h.
// Layout schemes (46): layouts.h.
QV_CAT_COLLECTION(TMaketSchemesClassifier, TClassifier)
// Service schemes (48) and consumption types (68): ordertypes.h.
QV_CAT_COLLECTION(TServiceSchemes, TClassifier)
// Currency types, rate classes, currencies, face values, defaulter types and regions
// (50, 51, 52, 97, 53, 135): currencies.h.
// Table groups, tables, hall plans and serving positions (54..56, 59): halls.h.
class TDiscountType : public TCatNamedClassifierItem {
  QV_CLASS(TDiscountType, TCatNamedClassifierItem)
 public:
  QV_TRADE_GROUP_MEMBER_META(TCatNamedClassifierItem)
  using TCatNamedClassifierItem::TCatNamedClassifierItem;
  int32_t GetParentRefNo() const override { return 64; }
  QV_CAT_LINK_ACCESSORS((Parent, TLinkToDiscountType))
  QV_PROPERTIES { QV_CAT_LINK_PROP((Parent, TLinkToDiscountType)); }
};
// Discounts, their details and compositions (65..67): discounts.h.
QV_CAT_ITEM_LINKS(TQV7OperationClass, TCatNamedClassifierItem, 73, (Parent, TLinkToOperationClass))
QV_CAT_COLLECTION(TQV7OperationClasses, TClassifier)
// Legal entities (91), their details (100), finance accounts and cash-flow
// groups and details (207..209), funds accounting places (180, 204) and
// cash-flow operation groups, templates and postings (211, 205, 206): legal.h.
QV_CAT_COLLECTION(TEntityRefItems, TClassifier)
QV_CAT_COLLECTION(TEntityDetailsRefItems, TClassifier)
// Check tables, cube schemes, cubes, cash report details and cube statuses (122..124, 128, 153): olap.h.
QV_CAT_COLLECTION(TDosingDevices, TReferentCollection)
// Device-data substitutions (161): devicedata.h.
// Award and penalty groups and types, check-list types, check lists and
// their items (185, 178, 177, 195, 101): awards.h.
// A menu item's membership of a category (DISHGROUPS, 202): classif.h.
QV_CAT_COLLECTION(TCashFlowOperationTypes, TClassifier)
QV_CAT_ITEM_LINKS(TEntityGroup, TCatNamedClassifierItem, 210, (Parent, TLinkToEntityGroup))
QV_CAT_COLLECTION(TEntityGroups, TClassifier)
// Allergens and their link rows (213, 214): allergens.h.
QV_CAT_COLLECTION(TTapGroups, TClassifier)

// The table settings (REFTABLES, 102): one item per table, its ident the
// table number; applied to the table's collection when loaded or changed.
class TRefTable : public TCatRecordItem {
  QV_CLASS(TRefTable, TCatRecordItem)
 public:
  using TCatRecordItem::TCatRecordItem;
  void GetName(std::string& name) override { name = FName; }
  void GetLangName(int32_t, std::string& name) override { name = FName; }
  // Sets the table's collection from the row (no collection: nothing).
  void ApplyToCollection();
  dynstr040 GetNameProp() const { return FName; }
  void SetNameProp(dynstr040 v);
  std::string GetTableName() const { return FTableName; }
  void SetTableName(std::string v);
  int16_t Generator = 0, TradeObj = 0, NoDeletion = 0, SelectAct = 0, UpdateAct = 0, DeleteAct = 0, ChildAct = 0;
  int16_t XMLExport = 0;
  std::string GetXMLMask() const { return FXMLMask; }
  void SetXMLMask(std::string v);

 private:
  std::string FName, FTableName, FXMLMask;
  QV_PROPERTIES {
    QV_PROP(Name, GetNameProp, SetNameProp);
    QV_PROP(TableName, GetTableName, SetTableName);
    QV_PROP(Generator, Generator, Generator);
    QV_PROP(TradeObj, TradeObj, TradeObj);
    QV_PROP(NoDeletion, NoDeletion, NoDeletion);
    QV_PROP(SelectAct, SelectAct, SelectAct);
    QV_PROP(UpdateAct, UpdateAct, UpdateAct);
    QV_PROP(DeleteAct, DeleteAct, DeleteAct);
    QV_PROP(ChildAct, ChildAct, ChildAct);
    QV_PROP(XMLMask, GetXMLMask, SetXMLMask);
    QV_PROP(XMLExport, XMLExport, XMLExport);
  }
};
QV_REFERENT_COLLECTION(TRefTables, TRefTable)

// The table links (REFLINKS, 1): one item per link field of a table, its
// ident the table number * 256 + the position in the table.
class TRefLink : public TCatRecordItem {
  QV_CLASS(TRefLink, TCatRecordItem)
 public:
  using TCatRecordItem::TCatRecordItem;
  int16_t GetTable() const { return static_cast<int16_t>(FIdent / 256); }
  uint8_t GetNumInTable() const { return static_cast<uint8_t>(FIdent % 256); }
  std::string GetTableNames() const { return FTableNames; }
  // Every blank is removed.
  void SetTableNames(std::string v);
  int16_t LinkTable = 0;
  std::string GetLinkNames() const { return FLinkNames; }
  void SetLinkNames(std::string v);
  dynstr040 GetLinkAlias() const { return FLinkAlias; }
  void SetLinkAlias(dynstr040 v);
  int32_t LinkItemParentID = 0;
  std::string GetLinkItemDataClass() const { return FLinkItemDataClass; }
  void SetLinkItemDataClass(std::string v);

 private:
  std::string FTableNames, FLinkNames, FLinkAlias, FLinkItemDataClass;
  QV_PROPERTIES {
    QV_PROP_RO(Table, GetTable);
    QV_PROP_RO(NumInTable, GetNumInTable);
    QV_PROP(TableNames, GetTableNames, SetTableNames);
    QV_PROP(LinkTable, LinkTable, LinkTable);
    QV_PROP(LinkNames, GetLinkNames, SetLinkNames);
    QV_PROP(LinkAlias, GetLinkAlias, SetLinkAlias);
    QV_PROP(LinkItemParentID, LinkItemParentID, LinkItemParentID);
    QV_PROP(LinkItemDataClass, GetLinkItemDataClass, SetLinkItemDataClass);
  }
};
QV_REFERENT_COLLECTION(TRefLinks, TRefLink)

// The classes of every declared table, for the reader of net streams.
void RegisterCatalogueClasses();

}  // namespace qv
