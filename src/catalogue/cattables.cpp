/*
 * Holds the catalogue's table declarations and brings the catalogue up and down. DeclareTables
 * builds the list once, CatalogueTables keeps it until the process ends, and both the start-up
 * code here and the generators of the schema scripts and the table document read it from there.
 * InitCatalogue registers tables and classes and then installs hooks and services; DoneCatalogue
 * takes the hooks out and lowers the gStarted flag they share, so that a new start can follow. The
 * preset functions are attached to table entries and answer with bit sets. The Norm functions cut
 * or bound values for setters such as those of the link and table rows at the end.
 */
#include <algorithm>
#include <cctype>

#include "base/object/textutils.h"
#include "catalogue/catclasses.h"
#include "catalogue/catdecl.h"
#include "catalogue/customprops.h"
#include "catalogue/menucodes.h"
#include "catalogue/sidetables.h"
#include "catalogue/usagecheck.h"
#include "refs/model/refmanager.h"
#include "refs/model/refprops.h"

namespace qv {

namespace {

// A cash group takes stations but no subgroups through the edit path.
uint8_t CashGroupPresetSet(TReferentItem*, TqvPresetMode, TqvPresetMode) { return 0x04; }

// A changeable order type keeps bits 5 and 6 even for a caller at its level.
uint8_t ChangeableOrderTypePresetSet(TReferentItem*, TqvPresetMode callerLevel, TqvPresetMode preset) {
  // A caller whose level equals the preset counts as being at its level, because only a strictly
  // lower level gets the full set. For the others the answer is 0x20 | 0x40 = 0x60, bits 5 and 6
  // and nothing else.
  return callerLevel < preset ? kFullPresetSet : 0x60;
}

// Stations answer no protection, whatever their preset mode.
uint8_t NoPresetSet(TReferentItem*, TqvPresetMode, TqvPresetMode) { return 0; }

// A fiscal driver's parameters are protected alike from every caller.
uint8_t FiscDevParamsPresetSet(TReferentItem*, TqvPresetMode, TqvPresetMode) { return 0x01; }

// Nested entity groups are fully protected; a top group takes leaf entities
// and, for a caller at its preset level or above, may be deleted or
// deactivated.
uint8_t EntityGroupPresetSet(TReferentItem* item, TqvPresetMode callerLevel, TqvPresetMode preset) {
  // The rule is called with a plain TReferentItem, so the cast decides whether the group rules
  // apply at all. It yields null for a null item as well as for an item of another class.
  auto* group = dynamic_cast<TEntityGroup*>(item);
  // The null test has to stay first, since the other two read the group. Ident 0 and a non-zero
  // parent link both lead to full protection, so only a group with an ident of its own and no
  // parent gets past this line.
  if (!group || group->GetIdent() == 0 || group->GetLink_Parent() != 0) return kFullPresetSet;
  // Bit 3 is cleared for every top group whatever the caller's level; this is the part of the rule
  // that lets leaf entities in.
  uint8_t set = kFullPresetSet & ~0x08;
  // Bits 0 and 4 go only for a caller at or above the preset level. With caller 3 and preset 3 the
  // bits 0, 3 and 4 (0x19 together) are all clear in the result; with caller 2 and preset 3 only
  // bit 3 (0x08) is.
  if (callerLevel >= preset) set &= ~(0x01 | 0x10);
  return set;
}

// Entries must stay in strictly rising number order, because FindCatalogueTable does a binary
// search on them; numbers may be left out, as 75 is. The scripts and the table document are made
// from this list, so a changed entry means generating them again. A table whose key is not SIFR
// also needs its case in KeyColumns and PrimaryKey of catschema.cpp. Entry 102 has to remain,
// since MakeLocalDBScript uses the entry found for it directly. Preset rule D goes with a function
// and a zero mask, rule C with a mask.
std::vector<TCatTable> DeclareTables() {
  // One line per table, in number order.
  return {
      QV_CAT_TABLE(1, "REFLINKS", TRefLinks, TRefLink)
      .ColumnType("TableNames", "VARCHAR(255)").ColumnType("LinkNames", "VARCHAR(255)")
      .ColumnType("LinkItemDataClass", "VARCHAR(100)"),
      QV_CAT_TABLE(2, "PERIODS", TPeriods, TPeriod).LeafOf({11}).Tree("Period", 0, 2, 3, false)
      .PresetRule(TPresetRule::B).Column("PRIORITY", "INTEGER"),
      QV_CAT_TABLE(3, "PERIODDETAILS", TPeriodDetails, TPeriodDetail).LeafOf({2}).Column("EXCPERIOD", "INTEGER"),
      QV_CAT_TABLE(4, "RIGHTGROUPS", TClassifier, TRightGroup).Groups().Tree("RightsGroup", 0, 2, 3, false),
      QV_CAT_TABLE(5, "RIGHTS", TRights, TRight).LeafOf({4}),
      QV_CAT_TABLE(6, "TRADEGROUPS", TTradeGroups, TTradeGroup).Groups().Tree("", 1, 2, 3, false)
          .Column("PRICETYPE", "INTEGER"),
      QV_CAT_TABLE(7, "TRADEGROUPDETAILS", TTradeGroupDetails, TTradeGroupDetail).LeafOf({6})
          .SecondaryOrders({"ObjectSifr, Parent, TradeObject"}),
      QV_CAT_TABLE(8, "CLASSIFICATORGROUPS", TClassificatorGroups, TClassificatorGroup).Groups().Tree("", 1, 0, -1, true)
      .ColumnType("DepartCode", "SMALLINT").Column("LASTNUMINGROUP", "SMALLINT").Column("EXTCODE", "INTEGER")
      .Column("EXTRESTID", "INTEGER"),
      QV_CAT_TABLE(9, "KURSES", TKurses, TKurs).ColumnType("SortNum", "INTEGER"),
      QV_CAT_TABLE(10, "MENUITEMS", TQV7MenuItems, TQV7MenuItem).LeafOf({8, 13}).Tree("TarifMenuItem", -1, 2, -1, true)
      .ColumnType("Name", "VARCHAR(100)").ColumnType("AltName", "VARCHAR(100)").ColumnType("ShortName", "VARCHAR(10)")
      .ColumnType("AltShortName", "VARCHAR(10)").ColumnType("PortionName", "VARCHAR(10)")
      .ColumnType("AltPortion", "VARCHAR(10)").ColumnType("Comment", "VARCHAR(100)").ColumnType("Instruct", "BLOB")
      .ColumnType("LargeImagePath", "BLOB").Column("SCALECOEF", "INTEGER").Column("TOPARENTCATEG", "INTEGER"),
      QV_CAT_TABLE(11, "PERIODGROUPS", TPeriodGroups, TPeriodGroup).Groups().Tree("", 1, 2, 3, true),
      QV_CAT_TABLE(12, "FISCDEVZRKEYS", TFiscDevZRKeys, TFiscDevZRKey),
      QV_CAT_TABLE(13, "CATEGLIST", TCategListItems, TCategListItem).Groups().Tree("", 1, 2, 3, true)
      .ColumnType("Comment", "VARCHAR(100)").Column("TOPARENTCATEG", "INTEGER").Column("EXTRESTID", "INTEGER"),
      QV_CAT_TABLE(14, "MODIFIERS", tModifiers, TModifier).LeafOf({15})
      .PresetRule(TPresetRule::D, 0, &ModifierPresetSet).ColumnType("ShortName", "VARCHAR(10)")
      .ColumnType("AltShortName", "VARCHAR(10)").ColumnType("Comment", "VARCHAR(100)")
      .ColumnType("LargeImagePath", "BLOB"),
      QV_CAT_TABLE(15, "MODIGROUPS", TModiGroups, TModiGroup).Groups().Tree("", 1, 2, 3, false)
      .PresetRule(TPresetRule::D, 0, &ModiGroupPresetSet).ColumnType("Prompt", "VARCHAR(14)")
      .ColumnType("AltPrompt", "VARCHAR(14)"),
      QV_CAT_TABLE(16, "MODISCHEMES", TModiSchemes, TModiScheme).Groups().Tree("ModiScheme", 1, 2, 3, true)
      .PresetRule(TPresetRule::D, 0, &ModiSchemePresetSet).Column("EXTCODE", "INTEGER").Column("EXTRESTID", "INTEGER"),
      QV_CAT_TABLE(17, "MODISCHEMEDETAILS", TModiSchemeDetails, TModiSchemeDetail).LeafOf({16})
      .ColumnType("AddUntilUpperLimit", "INTEGER").Column("EXTCODE", "INTEGER").Column("EXTRESTID", "INTEGER"),
      QV_CAT_TABLE(18, "PRICECONSTANTS", TPriceConstants, TPriceConstant).LeafOf({167}).Column("SCRIPTCONSTNAME", "VARCHAR(100)"),
      QV_CAT_TABLE(19, "PRICETYPES", TPriceTypes, TPriceType).Groups().Tree("", 0, -1, 3, false)
          .ColumnType("DepotraCommodityGroup", "VARCHAR(100)").ColumnType("DepotraDepotra", "VARCHAR(100)"),
      QV_CAT_NAME(20, "PRICEFORMULAS").SchemaOnly(TPriceFormula::ClassInfo()),
      QV_CAT_TABLE(21, "PRICES", TPrices, TPrice).SecondaryOrders({"PriceType, ObjectID, Species"}),
      QV_CAT_TABLE(22, "FORMS", TQV7Forms, TQV7Form).Groups().Tree("FormClass", 1, 2, 3, false)
      .PresetRule(TPresetRule::D, 0, &FormPresetSet).ColumnType("FormClassName", "VARCHAR(50)"),
      QV_CAT_TABLE(23, "FORMDETAILS", TQV7FormDetails, TQV7FormDetail).LeafOf({22})
      .PresetRule(TPresetRule::D, 0, &FormDetailPresetSet).ColumnType("Comment", "VARCHAR(100)")
      .ColumnType("AltComment", "VARCHAR(100)").ColumnType("Flags", "INTEGER").Column("FORM", "BLOB"),
      QV_CAT_TABLE(24, "FUNCTIONKEYGROUPS", TClassifier, TQV7FunctionKeyGroup).Groups().Tree("", 1, 2, 3, false),
      QV_CAT_TABLE(25, "FUNCTIONKEYS", TReferentCollection, TQV7FunctionKey).LeafOf({24})
      .PresetRule(TPresetRule::C, 0x3D),
      QV_CAT_TABLE(26, "SELECTORHIERARHIES", TClassifier, TSelectorHierarhy).Groups().Tree("", 1, 2, 3, false)
      .PresetRule(TPresetRule::D, 0, &SelectorHierarhyPresetSet),
      QV_CAT_TABLE(27, "SELECTORGROUPS", TSelectorGroups, TSelectorGroup).LeafOf({26}).Tree("SelectorGroup", 0, 2, 3, false)
      .PresetRule(TPresetRule::D, 0, &SelectorGroupPresetSet),
      QV_CAT_TABLE(28, "SELECTORS", TSelectors, TSelector).LeafOf({27}).Tree("Selector", 0, 2, 3, false)
      .PresetRule(TPresetRule::D, 0, &SelectorPresetSet).ColumnType("Flags", "INTEGER")
      .ColumnType("LargeImagePath", "BLOB").Column("FORM", "BLOB"),
      QV_CAT_TABLE(29, "SELECTORDETAILS", TSelectorDetails, TSelectorDetail).LeafOf({28}),
      QV_CAT_TABLE(30, "KBDLAYOUTS", TKbdLayouts, TKbdLayout).LeafOf({76}).PresetRule(TPresetRule::C, 0x21)
      .ListColumn("Keys", "NAME", "VARCHAR(40)").ListColumn("Keys", "ALTNAME", "VARCHAR(40)")
      .ListColumn("Keys", "VISUALMODE", "SMALLINT").ListColumn("Keys", "VISUALTYPE_IMAGE", "INTEGER")
      .ListColumn("Keys", "VISUALTYPE_BCOLOR", "INTEGER").ListColumn("Keys", "VISUALTYPE_FONTHEIGHT", "INTEGER")
      .ListColumn("Keys", "VISUALTYPE_TEXTCOLOR", "INTEGER").ListColumn("Keys", "YNXPRESET", "SMALLINT"),
      QV_CAT_TABLE(31, "FORMSCHEMES", TFormSchemes, TFormScheme).Groups().Tree("", 0, 2, 3, false),
      QV_CAT_TABLE(32, "CHANGEABLEORDERTYPES", TChangeableOrderTypes, TChangeableOrderType)
      .PresetRule(TPresetRule::D, 0, &ChangeableOrderTypePresetSet).ColumnType("DepartCode", "SMALLINT")
      .Column("EXTRESTID", "INTEGER"),
      QV_CAT_TABLE(33, "TAXES", TQV7Taxes, TQV7Tax).Groups().Tree("Tax", 0, 2, 3, false).Column("ROUNDRULE", "SMALLINT"),
      QV_CAT_TABLE(34, "TAXPAYTYPES", TTaxPayTypes, TTaxPayType).Groups().Tree("TaxPayType", 0, 2, 3, false),
      QV_CAT_TABLE(35, "TAXDISHTYPES", TTaxDishTypes, TTaxDishType).Groups().Tree("TaxDishType", 0, 2, 3, false),
      QV_CAT_TABLE(36, "TAXRATES", TTaxRateItems, TTaxRateItem).LeafOf({33}),
      QV_CAT_TABLE(37, "TAXDISHRULES", TTaxDishRules, TTaxDishRule).LeafOf({35}),
      QV_CAT_TABLE(38, "TAXPAYRULES", TTaxPayRules, TTaxPayRule).LeafOf({34}),
      QV_CAT_TABLE(39, "GENERATEDPROPGROUPS", TGeneratedPropGroups, TGeneratedPropGroup).Groups().Tree("", 1, 2, 3, true),
      QV_CAT_TABLE(40, "ENUMSTYPESINFOS", TEnumTypeInfos, TEnumTypeInfo).Groups().Tree("", 1, 2, 3, false)
      .PresetRule(TPresetRule::D, 0, &EnumTypePresetRule),
      QV_CAT_TABLE(41, "ENUMSTYPESDATAS", TEnumDataInfos, TEnumDataInfo).LeafOf({40}).ColumnType("enumValue", "VARCHAR(40)"),
      QV_CAT_TABLE(42, "IMAGELIST", TClassifier, TQV7ImageList).Groups().Tree("", 1, 2, 3, false)
      .PresetRule(TPresetRule::D, 0, &ImageListPresetSet),
      QV_CAT_TABLE(43, "IMAGENODES", TImageNodes, TImageNode).LeafOf({42})
      .PresetRule(TPresetRule::D, 0, &ImageNodePresetSet).ColumnType("Flags", "INTEGER")
      .ColumnType("Image", "BLOB").Column("LARGEIMAGE", "BLOB"),
      QV_CAT_TABLE(44, "UNCHANGEABLEORDERTYPES", TUnchangeableOrderTypes, TUnchangeableOrderType)
      .ColumnType("DepartCode", "SMALLINT").ColumnType("DepotraCode", "VARCHAR(4)")
      .ColumnType("UserAttribute1", "VARCHAR(40)").ColumnType("UserAttribute2", "VARCHAR(40)").ColumnType("UserAttribute3", "VARCHAR(40)").Column("EXTRESTID", "INTEGER"),
      QV_CAT_TABLE(45, "MAKETS", TMakets, TMaket).LeafOf({72}).PresetRule(TPresetRule::D, 0, &MaketPresetSet).ColumnType("Width", "SMALLINT").Column("MAKET", "BLOB")
      .Column("RIGHTLVL", "SMALLINT"),
      QV_CAT_TABLE(46, "MAKETSCHEMES", TMaketSchemesClassifier, TMaketScheme).Groups().Tree("", 1, 2, 3, false)
      .Columns({"FLAGS", "EDITRIGHT"}, "INTEGER").Columns({"VISUALTYPE_IMAGE", "VISUALTYPE_BCOLOR", "VISUALTYPE_TEXTCOLOR"}, "INTEGER").Column("VISUALTYPE_FLAGS", "SMALLINT"),
      QV_CAT_TABLE(47, "MAKETSCHEMEDETAILS", TReferentCollection, TMaketSchemeDetail).LeafOf({46}).ColumnType("RepParams", "BLOB")
      .Columns({"MAKET2", "MAKET3", "MAKET4", "MAKET5", "MAKET6", "MAKET7", "MAKET8", "MAKET9", "MAKET10"}, "INTEGER")
      .Columns({"VISUALTYPE_IMAGE", "VISUALTYPE_BCOLOR", "VISUALTYPE_TEXTCOLOR"}, "INTEGER").Column("VISUALTYPE_FLAGS", "SMALLINT"),
      QV_CAT_TABLE(48, "SERVICESCHEMES", TServiceSchemes, TServiceScheme).LeafOf({137}).Tree("", 0, 2, 3, false),
      QV_CAT_TABLE(49, "SERVICECHECKS", TServiceChecks, TServiceCheck).LeafOf({48}).ColumnType("Flags", "SMALLINT")
      .Column("SERVICEPRINTMODE", "SMALLINT"),
      QV_CAT_TABLE(50, "CURRENCYTYPES", TCurrencyTypes, TCurrencyType).Groups().Tree("", 1, 2, 3, false)
      .Columns({"VISUALTYPE_IMAGE", "VISUALTYPE_BCOLOR", "VISUALTYPE_TEXTCOLOR"}, "INTEGER").Column("VISUALTYPE_FLAGS", "SMALLINT"),
      QV_CAT_TABLE(51, "RATECLASSES", TRateClasses, TRateClass).ColumnType("ISOCode", "VARCHAR(3)"),
      QV_CAT_TABLE(52, "CURRENCIES", TCurrencies, TCurrency).LeafOf({50}).Tree("Currency", 0, 2, 3, false)
          .Column("EXTRESTID", "INTEGER").Column("EXTCODE", "INTEGER"),
      QV_CAT_TABLE(53, "DEFAULTERTYPES", TDefaulterTypes, TDefaulterType),
      QV_CAT_TABLE(54, "TABLEGROUPS", TTableGroups, TTableGroup).Groups().Tree("TableGroup", 0, 2, 3, true)
      .ColumnType("DepartCode", "SMALLINT"),
      QV_CAT_TABLE(55, "TABLES", Tqv7Tables, Tqv7Table).LeafOf({54, 56, 59})
      .SecondaryOrders({"RestaurantItem.ident, LogDevice, Lane"}).ColumnType("Name", "VARCHAR(10)")
      .ColumnType("RightLvl", "SMALLINT").ColumnType("HallPlanItemKind", "SMALLINT").ColumnType("TableUseKind", "SMALLINT")
      .Column("DOSERDEVICE", "INTEGER"),
      QV_CAT_TABLE(56, "HALLPLANS", THallPlans, THallPlan).LeafOf({137, 59}).Tree("Hall", -1, 2, 3, true).NoServerLoad()
      .PresetRule(TPresetRule::D, 0, &HallPlanPresetSet).ColumnType("RightLvl", "SMALLINT")
      .ColumnType("JSONData_ZELMOR", "BLOB").Column("DFM", "BLOB").Column("ORDIMG04", "BLOB")
      .Column("ORDIMG24", "BLOB").Column("SERVIMG", "BLOB").Column("HALLPLANIMAGE24", "BLOB"),
      QV_CAT_TABLE(57, "GUESTTYPES", TGuestsTypes, TGuestsType)
      .ColumnType("UserAttribute1", "VARCHAR(40)").ColumnType("UserAttribute2", "VARCHAR(40)").ColumnType("UserAttribute3", "VARCHAR(40)")
      .SideTable({"GUESTSTYPELABELS", {{"GUESTSTYPE", "INTEGER"}, {"LABELS", "VARCHAR(255)"}}, "",
                  "the label lines of a guest type, one row per line"}),
      QV_CAT_TABLE(58, "BONUSTYPES", TBonusTypes, TBonusType),
      QV_CAT_TABLE(59, "SERVINGPOSITIONS", TServingPositions, TServingPosition).LeafOf({137}).Tree("ServingPosition", -1, 2, 3, true),
      QV_CAT_TABLE(60, "LOCALRESTS", TLocalRestsColl, TLocalRestsItem).Local().SecondaryOrders({"RestaurantID, MenuItemID"}),
      QV_CAT_TABLE(61, "ROLES", TRoles, TRole).LeafOf({137}).Tree("", -1, 0, 1, false).PresetRule(TPresetRule::B)
      .Column("EXTBASECONF", "INTEGER").Column("SQLUSERNAME", "VARCHAR(255)")
      .Column("SQLPASSWORD", "VARCHAR(255)"),
      QV_CAT_TABLE(62, "BRIGADES", TBrigades, TBrigade),
      QV_CAT_TABLE(63, "EMPLOYEES", TEmployees, TEmployee).LeafOf({61}).NoServerLoad()
      .ColumnType("CardCode", "VARCHAR(50)").ColumnType("AuthUserName", "VARCHAR(40)")
      .ColumnType("OfficialName", "VARCHAR(64)").Columns({"PASSDATA", "CASHPASSDATA"}, "VARCHAR(50)")
      .Columns({"CRYPTEDPASSWORD", "USERSSID", "WINDOWSNAME", "CRYPTEDCASHPASSWORD", "CRYPTEDSESSIONPASSWORD", "PINCODE"},
               "VARCHAR(255)")
      .Columns({"ROLE", "EXTCODE", "EXTRESTID"}, "INTEGER"),
      QV_CAT_TABLE(64, "DISCOUNTTYPES", TClassifier, TDiscountType).Groups().Tree("", 1, 2, 3, false)
          .PresetRule(TPresetRule::C, 0x71).Column("EDITRIGHT", "INTEGER").Columns({"VISUALTYPE_IMAGE", "VISUALTYPE_BCOLOR", "VISUALTYPE_TEXTCOLOR"}, "INTEGER").Column("VISUALTYPE_FLAGS", "SMALLINT"),
      QV_CAT_TABLE(65, "DISCOUNTS", TDiscountsClassifier, TDiscount).LeafOf({64}).Tree("Discount", 0, 2, 3, false)
      .Columns({"EXTCODE", "EXTRESTID"}, "INTEGER"),
      QV_CAT_TABLE(66, "DISCOUNTDETAILS", TDiscountDetails, TDiscountDetail).LeafOf({65}).Column("SCRIPT", "BLOB"),
      QV_CAT_TABLE(67, "DISCOUNTCOMPOSITIONS", TDiscountCompositions, TDiscountComposition).Column("SCRIPT", "BLOB")
      .Column("DISCOUNT", "INTEGER"),
      QV_CAT_TABLE(68, "CONSUMTYPES", TClassifier, TConsumType).Groups().Tree("", 1, 2, 3, true).Columns({"VISUALTYPE_IMAGE", "VISUALTYPE_BCOLOR", "VISUALTYPE_TEXTCOLOR"}, "INTEGER").Column("VISUALTYPE_FLAGS", "SMALLINT"),
      QV_CAT_TABLE(69, "CONSUMATORS", TReferentCollection, TConsumator).LeafOf({68}).ColumnType("Flags", "INTEGER"),
      QV_CAT_TABLE(70, "DEVICES", TQV7Devices, TQV7Device).LeafOf({71}).Tree("IntfItem", 0, 2, 3, false).PresetRule(TPresetRule::C, 0x35)
      .ColumnType("Module", "VARCHAR(80)").ColumnType("TerminalNumber", "VARCHAR(20)")
      .ColumnType("CscLinkLogin", "VARCHAR(80)").ColumnType("CscLinkPassword", "VARCHAR(80)")
      .ColumnType("CurrenciesOrder", "VARCHAR(80)")
      .Column("BRIGADE", "INTEGER").Column("DOSERDEVICE", "INTEGER"),
      QV_CAT_TABLE(71, "Cashes", TCashesList, TCashStation).LeafOf({94}).Tree("Station", 0, 2, 3, true)
      .PresetRule(TPresetRule::D, 0, &NoPresetSet)
      .SecondaryOrders({"TCashStation.NetName"}).ColumnType("NetName", "VARCHAR(31)")
      .ColumnType("LogFileMasks", "BLOB").ColumnType("HTTPNoLogginQueries", "BLOB").Column("DEVICENAME", "VARCHAR(40)")
      .SideTable({"CASHCONFIG",
                  {{"REFN", "INTEGER"}, {"CASH", "INTEGER"}, {"FILENAME", "VARCHAR(80)"}, {"MODIDENT", "INTEGER"},
                   {"NUMBER", "INTEGER"}, {"HOSTNAME", "VARCHAR(80)"}, {"HOSTNUM", "INTEGER"}, {"MODCLASS", "INTEGER"},
                   {"FLAGS", "INTEGER"}},
                  "", "the device configuration lines of stations and cash groups (REFN the owner's table, CASH its ident)"})
      .SideTable({"CASHPARAMS",
                  {{"REFN", "INTEGER"}, {"CASH", "INTEGER"}, {"FILENAME", "VARCHAR(80)"}, {"NUMBER", "INTEGER"},
                   {"PARNUM", "INTEGER"}, {"VALINT", "INTEGER"}, {"VALSTR", "VARCHAR(255)"}, {"VALBLB", "BLOB"}},
                  "", "the parameters of those lines (a number, a text, a blob)"}),
      QV_CAT_TABLE(72, "DOCUMENTS", TClassifier, TQV7Document).Groups().Tree("Document", 1, 2, 3, false)
      .PresetRule(TPresetRule::D, 0, &DocumentPresetSet).Column("FISCFLAGMASK", "INTEGER"),
      QV_CAT_TABLE(73, "OPERATIONCLASSES", TQV7OperationClasses, TQV7OperationClass).Groups().Tree("", 1, 2, 3, false)
      .PresetRule(TPresetRule::D, 0, &OperationClassPresetSet),
      QV_CAT_TABLE(74, "OPERATIONS", TQV7Operations, TQV7Operation).LeafOf({73})
      .PresetRule(TPresetRule::D, 0, &OperationPresetSet).ColumnType("Operation", "VARCHAR(40)")
      .ColumnType("Name", "VARCHAR(60)").ColumnType("AltName", "VARCHAR(60)").ColumnType("Flags", "INTEGER")
      .ColumnType("Description", "VARCHAR(255)").ColumnType("AltDescription", "VARCHAR(255)")
      .ColumnType("Comment", "VARCHAR(100)").ColumnType("AltComment", "VARCHAR(100)")
      .ColumnType("ConfirmationText", "VARCHAR(100)").ColumnType("AltConfirmationText", "VARCHAR(100)")
      .ColumnType("ExtraConfirmation", "INTEGER").Column("CODE", "INTEGER")
      .SideTable({"OPERATIONSUSERDATA",
                  {{"SIFR", "INTEGER"}, {"NAME", "VARCHAR(60)"}, {"ALTNAME", "VARCHAR(60)"}, {"FLAGS", "INTEGER"},
                   {"DESCRIPTION", "VARCHAR(255)"}, {"ALTDESCRIPTION", "VARCHAR(255)"}, {"COMMENT", "VARCHAR(100)"},
                   {"ALTCOMMENT", "VARCHAR(100)"}, {"USRFLAGS", "INTEGER"}},
                  "SIFR", "what users changed of the supplied operations, one row per operation"}),
      QV_CAT_TABLE(76, "KBDTYPES", TClassifier, TKBDType).Groups().Tree("KBDType", 0, 2, 3, false)
      .PresetRule(TPresetRule::D, 0, &KbdTypePresetSet).ColumnType("ModuleName", "VARCHAR(80)"),
      QV_CAT_TABLE(77, "SELECTORTYPEVSTRADEOBJ", TReferentCollection, TSelectorTypeVSTradeObj),
      QV_CAT_TABLE(78, "PARAMETERS", TParameters, TParameter).LeafOf({80}).Tree("Parameter", 0, 2, 3, false)
      .PresetRule(TPresetRule::D, 0, &ParameterPresetRule).ColumnType("Parameter", "VARCHAR(25)")
      .ColumnType("EnumType", "VARCHAR(40)").ColumnType("Comment", "BLOB").ColumnType("AltComment", "BLOB"),
      QV_CAT_TABLE(79, "FILTERS", TFilters, TFilter),
      QV_CAT_TABLE(80, "PARAMETERHIERARHIES", TParameterHierarhies, TParameterHierarhy).Groups().Tree("", 1, 2, 3, false)
      .PresetRule(TPresetRule::D, 0, &ParameterHierarhyPresetRule),
      QV_CAT_TABLE(81, "AVAILABILITYSCHDLOCAL", TAvailabilityScheduleCollLocals, TAvailabilityScheduleItemLocals).Local()
      .SecondaryOrders({"SalePntKind, SalePointID, ObjectRefNo, ObjectIdent"}),
      QV_CAT_TABLE(82, "LOCALPRICES", TLocalPricesColl, TLocalPricesItem).Local(),
      QV_CAT_TABLE(83, "SELECTORTYPES", TQV7SelectorTypes, TQV7SelectorType).Groups().Tree("", 0, -1, -1, false),
      QV_CAT_NAME(84, "ALIASLANGUAGES"),
      QV_CAT_NAME(85, "BANDEDPROPSRIGHTS"),
      QV_CAT_NAME(86, "ALIASES"),
      QV_CAT_TABLE(89, "PARAMETEREXCEPTIONS", TParameterExceptions, TParameterException).LeafOf({78})
      .Column("EDITRIGHT", "INTEGER"),
      QV_CAT_TABLE(90, "ORDERVOIDS", TOrderVoids, TOrderVoid).ColumnType("Flags", "INTEGER").Column("EXTRESTID", "INTEGER"),
      QV_CAT_TABLE(91, "ENTITIES", TEntityRefItems, TEntityRefItem).LeafOf({210}).Tree("", 0, 2, 3, false)
          .ColumnType("Vatin", "VARCHAR(40)").PresetRule(TPresetRule::D, 0, &EntityPresetSet)
          .Column("FIASID", "VARCHAR(38)"),
      QV_CAT_TABLE(92, "PRIVILEGEGROUPS", TPrivilegeGroups, TPrivilegeGroup).Groups().Tree("", 0, 2, 3, false)
      .ColumnType("Name", "VARCHAR(50)").ColumnType("AltName", "VARCHAR(50)"),
      QV_CAT_TABLE(93, "PRIVILEGES", TPrivileges, TPrivilege).LeafOf({92}),
      QV_CAT_TABLE(94, "CASHGROUPS", TCashGroups, TCashGroup).LeafOf({137}).Tree("CashGroup", 0, 2, 3, true)
      .PresetRule(TPresetRule::D, 0, &CashGroupPresetSet).ColumnType("NetName", "VARCHAR(31)")
      .ColumnType("LogFileMasks", "BLOB").ColumnType("HTTPNoLogginQueries", "BLOB")
      .Column("LASTDATARECEIVED", "LARGEINT").Column("LASTGLOBALSHIFT", "INTEGER").Column("SERVEREXISTSSINCE", "LARGEINT"),
      QV_CAT_TABLE(95, "CLASSINFOGROUPS", TClassInfoGroups, TClassInfoGroup).Groups().Tree("Group", 0, 2, 3, true),
      QV_CAT_TABLE(96, "CLASSINFOS", TClassInfos, TClassInfo).LeafOf({95}),
      QV_CAT_TABLE(97, "CURRENCYFACEVALUES", TCurrencyFaceValues, TCurrencyFaceValue).LeafOf({52}),
      QV_CAT_TABLE(98, "MCRALGORITHMS", TMcrAlgorithms, TMcrAlgorithm).SecondaryOrders({"ObjType, ObjID, Ident"})
      .PresetRule(TPresetRule::C, 0x2D).ColumnType("Prefix", "VARCHAR(35)").ColumnType("DLLName", "VARCHAR(35)")
      .ColumnType("MCRMask", "VARCHAR(35)"),
      QV_CAT_TABLE(99, "INPDEVTYPES", TInpDevTypes, TInpDevType).ColumnType("DeviceSignalConst", "VARCHAR(39)"),
      QV_CAT_TABLE(100, "ENTITYDETAILS", TEntityDetailsRefItems, TEntityDetailsRefItem).LeafOf({91})
      .ColumnType("Phone", "VARCHAR(14)").ColumnType("IEC", "VARCHAR(100)").ColumnType("PSRN", "VARCHAR(15)")
      .ColumnType("CheckingAccount", "VARCHAR(40)").ColumnType("BIC", "VARCHAR(12)").ColumnType("FiasId", "VARCHAR(38)")
      .ColumnType("FSRARId", "VARCHAR(15)"),
      QV_CAT_TABLE(101, "CHECKLISTITEMS", TCheckListItemRefItems, TCheckListItemRefItem).LeafOf({195})
          .ColumnType("Events", "INTEGER"),
      QV_CAT_TABLE(102, "REFTABLES", TRefTables, TRefTable).ColumnType("TableName", "VARCHAR(32)").ColumnType("XMLMask", "VARCHAR(255)"),
      QV_CAT_NAME(103, "PERSONLIST"),
      QV_CAT_NAME(104, "TASKSETTERS"),
      QV_CAT_NAME(105, "CLOCKRECS"),
      QV_CAT_TABLE(122, "CHECKTABLES", TCheckTables, TCheckTable)
          .ColumnType("BaseAlias", "VARCHAR(32)").ColumnType("TableName", "VARCHAR(32)")
          .ColumnType("Fields.FieldName", "VARCHAR(32)").ColumnType("Fields.TypeName", "VARCHAR(32)")
          .ColumnType("Fields.Group", "VARCHAR(40)").ColumnType("Fields.Name", "VARCHAR(40)")
          .Column("HIDDENFIELDS", "VARCHAR(255)"),
      QV_CAT_TABLE(123, "OLAPCUBESCHEMES", Tqv7OlapCubeSchemes, Tqv7OlapCubeScheme).Groups().Tree("Scheme", 0, 2, 3, true),
      QV_CAT_TABLE(124, "OLAPCUBES", Tqv7OlapCubes, Tqv7OlapCube).LeafOf({123}).NoServerLoad().PresetRule(TPresetRule::C, 0x35)
          .ColumnType("SysName", "VARCHAR(40)").ColumnType("SourceType", "INTEGER").ColumnType("SQLQueryFormat", "BLOB")
          .ColumnType("Fields.LinkPath", "BYTES(60)").ColumnType("Fields.FieldName", "VARCHAR(60)")
          .ColumnType("Fields.SysFieldName", "VARCHAR(40)").ColumnType("Fields.FltValueList", "BLOB")
          .ColumnType("Fields.OtherSourceType", "VARCHAR(20)").Columns({"SQLQUERY", "STRUCT", "SQLSCRIPT"}, "BLOB")
          .Columns({"NEXTTIME", "LASTTIME"}, "LARGEINT").Columns({"IMMEDIATLY", "WASERROR"}, "SMALLINT")
          .Column("DATAVER", "INTEGER").Column("LASTERROR", "VARCHAR(255)").Column("RECALCTIME", "VARCHAR(25)"),
      QV_CAT_NAME(125, "OLAPREPORTS"),
      QV_CAT_NAME(126, "OLAPREPORTGROUPS"),
      QV_CAT_NAME(127, "OLAPCUBEEXTENDEDFIELDS"),
      QV_CAT_TABLE(128, "CASHREPORTDETAILS", Tqv7CashReportDetails, Tqv7CashReportDetail).LeafOf({72}).PresetRule(TPresetRule::C, 0x3D),
      QV_CAT_TABLE(129, "EVENTLIST", TEventListRefItems, TEventListRefItem),
      QV_CAT_TABLE(130, "OLAPREPORTRIGHTS", Tqv7AccessObjectRights, Tqv7AccessObjectRight).ColumnType("Comment", "VARCHAR(100)"),
      QV_CAT_TABLE(131, "EMPLOYEEGROUPS", TClassifier, TEmployeeGroup).Groups().Tree("EmployeeGroup", 0, 2, -1, false),
      QV_CAT_TABLE(132, "EMPLOYEEGROUPDETAILS", TReferentCollection, TEmployeeGroupDetail).LeafOf({131}),
      QV_CAT_TABLE(133, "COLORSCHEMES", TQV7ColorSchemes, TQV7ColorScheme).PresetRule(TPresetRule::C, 0x3D),
      QV_CAT_TABLE(134, "COLORMAPPINGS", TClassifier, TQV7ColorMapping).Groups().Tree("", 1, -1, -1, false),
      QV_CAT_TABLE(135, "RESTAURANTREGIONS", TQV7RestaurantRegions, TQV7RestaurantRegion).Groups().Tree("", 1, 2, 3, true),
      QV_CAT_TABLE(136, "RESTAURANTCONCEPTS", TReferentCollection, TQV7RestaurantConcept),
      QV_CAT_TABLE(137, "RESTAURANTS", TQV7Restaurants, TQV7Restaurant).Groups().Tree("Restaurant", 0, 2, 3, true)
      .PresetRule(TPresetRule::D, 0, &RestaurantPresetSet)
      .ColumnType("DepotraCode", "VARCHAR(4)").Column("NATIONALCURRENCY", "INTEGER").Column("HANDLESRESTAURANTS", "INTEGER"),
      QV_CAT_TABLE(138, "PRINTERPURPOSES", TReferentCollection, TPrinterPurpose).PresetRule(TPresetRule::C, 0x3D)
      .ColumnType("Name", "VARCHAR(50)").ColumnType("AltName", "VARCHAR(50)").Column("LOCALSONLY", "SMALLINT"),
      QV_CAT_TABLE(140, "TARIFFDETAILS", TTariffDetails, TTariffDetail).LeafOf({10}),
      QV_CAT_NAME(141, "WARNGROUPS"),
      QV_CAT_TABLE(142, "FISCDEVPARAMS", TFiscDevParamsCol, TFiscDevParams).PresetRule(TPresetRule::D, 0, &FiscDevParamsPresetSet).ColumnType("DLLName", "VARCHAR(96)")
      .ColumnType("PrpName", "VARCHAR(50)").ColumnType("ParentDLLNamePrefix", "VARCHAR(10)")
      .Column("PAYPARAMNO", "INTEGER").Column("TAXPARAMNO", "INTEGER").Column("TAXDEFAULT", "INTEGER"),
      QV_CAT_TABLE(143, "SCRIPTS", TReferentCollection, TQV7PasScript).LeafOf({148}).Column("PURPOSE", "INTEGER"),
      QV_CAT_TABLE(144, "TARIFFICATIONTYPES", TReferentCollection, TTarifficationType).Column("PERIOD", "INTEGER"),
      QV_CAT_TABLE(145, "DOSINGDEVICES", TDosingDevices, TDosingDevice).LeafOf({70})
      .SideTable({"DOSINGDEVICEASSIGNS", {{"DOSINGID", "INTEGER"}, {"MENUITEM", "INTEGER"}}, "DOSINGID, MENUITEM",
                  "the menu items a dispenser serves (its list DosingDeviceAssigns, not read here)"}),
      QV_CAT_TABLE(146, "DEPOSITCOLLECTREASONS", TReferentCollection, TDepositCollectReason),
      QV_CAT_NAME(147, "EXTBASECONFIGS"),
      QV_CAT_TABLE(148, "SCRIPTTYPES", TClassifier, TQV7PasScriptType).Groups().Tree("", 1, 2, 3, false)
      .PresetRule(TPresetRule::C, 0x65),
      QV_CAT_TABLE(149, "FORMSCHEMECHILDS", TFormSchemeChilds, TFormSchemeChild).LeafOf({31}),
      QV_CAT_TABLE(150, "ENTRANCECARDTYPES", TReferentCollection, TEntranceCardType),
      QV_CAT_NAME(151, "OLAPCUBEFIELDSDETAILS"),
      QV_CAT_NAME(152, "REPORTINGSERVERS"),
      QV_CAT_TABLE(153, "OLAPCUBESTATUSES", Tqv7OLAPCubeStatuses, Tqv7OLAPCubeStatus).Local().OnDemand().SecondaryOrders({"ServerObject"})
          .ColumnType("RecalcTime", "VARCHAR(25)"),
      QV_CAT_NAME(155, "qvintDealer"),
      QV_CAT_NAME(156, "qvintInstaller"),
      QV_CAT_NAME(157, "qvintAccess"),
      QV_CAT_NAME(158, "QVINTSTRUCTURE"),
      QV_CAT_NAME(159, "REPORTSERVERGROUPS"),
      QV_CAT_TABLE(160, "DISPLAYRESOLUTIONS", TReferentCollection, TDisplayResolution).PresetRule(TPresetRule::C, 0x75),
      QV_CAT_TABLE(161, "DEVICEDATALOOKUPITEMS", TDeviceDataLookUpItems, TDeviceDataLookUpItem)
      .SecondaryOrders({"TDeviceDataBefSubsts.RAWInputData", "TDeviceDataAftSubsts.RAWInputData",
                        "TDeviceDataBlockList.RAWInputData", "TDeviceDataRIBarCode.RAWInputData",
                        "TDeviceDataGTIN.RAWInputData", "ObjRefNo, ObjIdent, ParentRefNo, ParentIdent",
                        "TDeviceDataAlcCode.RAWInputData"}),
      QV_CAT_TABLE(162, "DOCUMENTMAKETSCHEMELINKS", TDocumentMaketSchemeLinks, TDocumentMaketSchemeLink),
      QV_CAT_NAME(163, "DEVICEDRIVERS"),
      QV_CAT_TABLE(164, "GENERATEDPROPTYPES", TGeneratedPropTypes, TGeneratedPropType).LeafOf({39}),
      QV_CAT_TABLE(165, "GENERATEDPROPDATAS", TGeneratedPropDatas, TGeneratedPropData),
      QV_CAT_TABLE(167, "PRICECONSTANTTYPES", TPriceConstantTypes, TPriceConstantType).Groups().Tree("", -1, 2, -1, false),
      QV_CAT_TABLE(168, "BUSINESSPERIODS", TBusinessPeriods, TBusinessPeriod),
      QV_CAT_TABLE(169, "DEPOTRACONFIGS", TDepotraConfigs, TDepotraConfig).ColumnType("DepotraServ", "VARCHAR(127)")
      .ColumnType("DepotraUser", "VARCHAR(127)").ColumnType("DepotraPass", "VARCHAR(127)").ColumnType("DepotraHost", "VARCHAR(127)"),
      QV_CAT_NAME(170, "CASHSERVDATASTATUSES"),
      QV_CAT_TABLE(171, "TABLEATTRIBUTES", TTableAttributes, TTableAttribute),
      QV_CAT_NAME(172, "SYNCDATAS"),
      QV_CAT_NAME(173, "REPORTSERVERSYNCITEMS"),
      QV_CAT_TABLE(174, "PRICEVALUES", TPriceValues, TPriceValueItem).Local(),
      QV_CAT_TABLE(175, "SCHEDULEDREPORTS", TReferentCollection, TScheduledReport).OnDemand()
          .ColumnType("FilterDataValue", "BLOB").ColumnType("FiltWhereClause", "BLOB").ColumnType("FilterUserText", "BLOB"),
      QV_CAT_NAME(176, "SCHEDULEDREPORTRECIPIENTS").SchemaOnly(TScheduledReportRecipient::ClassInfo(),
                                                               "SCHEDULEDREPORTRECIPIENT")
          .ColumnType("RefName", "VARCHAR(50)"),
      QV_CAT_TABLE(177, "CHECKLISTTYPES", TClassifier, TCheckListType).Groups().Tree("", 1, 2, 3, true),
      QV_CAT_TABLE(178, "AWARDSPENALTIESTYPES", TAwardsPenaltiesTypes, TAwardsPenaltiesType).LeafOf({185})
          .ColumnType("Flags", "INTEGER").ColumnType("RoundRule", "INTEGER").ColumnType("CalcInterval", "INTEGER"),
      QV_CAT_NAME(179, "BASEDIALECT"),
      QV_CAT_TABLE(180, "FUNDSACCOUNTINGPLACES", TFundsAccountingPlaces, TFundsAccountingPlace).Groups().Tree("", -1, -1, -1, false),
      QV_CAT_TABLE(182, "RESTAURANTFRANCHISES", TRestaurantFranchises, TRestaurantFranchise),
      QV_CAT_NAME(183, "REFRESOURCES"),
      QV_CAT_TABLE(185, "AWARDSPENALTIESGROUPS", TAwardPenaltyGroups, TAwardPenaltyGroup).Groups().Tree("", 1, 2, 3, false)
          .PresetRule(TPresetRule::D, 0, &AwardPenaltyGroupPresetSet),
      QV_CAT_TABLE(195, "CHECKLISTS", TCheckListRefItems, TCheckListRefItem).LeafOf({177}).Tree("", 0, 2, 3, false)
          .ColumnType("Events", "INTEGER")
          .SideTable({"CHECKLISTSHOLDER", {}, "", "check lists as the suite's other programs hold them; no class here", true}),
      QV_CAT_TABLE(196, "LINKEDSYSTEMSTYPES", TLinkedSystemsTypes, TLinkedSystemsType).Groups().Tree("", 1, 2, 3, true)
      .PresetRule(TPresetRule::D, 0, &LinkedSystemsTypePresetSet).Column("CONFIGSCHEME", "BLOB"),
      QV_CAT_TABLE(197, "LINKEDSYSTEMSCONFS", TLinkedSystemsConfs, TLinkedSystemsConf).LeafOf({196}).Column("CONFIGRAWXML", "BLOB"),
      QV_CAT_TABLE(198, "AVAILABILITYSCHEDULES", TAvailabilityScheduleCollGlobal, TAvailabilityScheduleItemGlobal)
      .SecondaryOrders({"SalePntKind, SalePointID, ObjectRefNo, ObjectIdent"}),
      QV_CAT_NAME(199, "EVENTSLOGS"),
      QV_CAT_TABLE(200, "LOGBOOK", TReferentCollection, TRefsLogsItem).OnDemand(),
      QV_CAT_TABLE(202, "DISHGROUPS", TDishGroupItems, TDishGroupItem).IndexOver(8, &MakeDishGroupIndex)
      .SecondaryOrders({"Child, Parent"}),
      QV_CAT_TABLE(203, "EMPLOYEEROLES", TEmployeeRoleItems, TEmployeeRoleItem).IndexOver(61, &MakeEmployeeRoleIndex)
          .SecondaryOrders({"TEmployeeRoleItems::Child, Parent"}),
      QV_CAT_TABLE(204, "FUNDSACCOUNTINGPLACEDETAILS", TFundsAccountingPlaceDetails, TFundsAccountingPlaceDetail).LeafOf({180}),
      QV_CAT_TABLE(205, "CASHFLOWOPERATIONTYPES", TCashFlowOperationTypes, TCashFlowOperationType).LeafOf({211}).Tree("", -1, -1, -1, false)
          .ColumnType("PrefixName", "VARCHAR(10)"),
      QV_CAT_TABLE(206, "CASHFLOWOPERATIONTYPEDETAILS", TCashFlowOperationTypeDetails, TCashFlowOperationTypeDetail).LeafOf({205}),
      QV_CAT_TABLE(207, "FINANCEACCOUNTS", TFinanceAccounts, TFinanceAccount).Tree("", 1, 2, 3, true)
      .PresetRule(TPresetRule::C, 0x79),
      QV_CAT_TABLE(208, "FINANCECASHFLOWDETAILS", TFinanceCashFlowDetails, TFinanceCashFlowDetail).LeafOf({209})
      .PresetRule(TPresetRule::C, 0x79),
      QV_CAT_TABLE(209, "FINANCECASHFLOWGROUPS", TFinanceCashFlowGroups, TFinanceCashFlowGroup).Groups().Tree("", 1, 2, 3, true)
      .PresetRule(TPresetRule::D, 0, &FinanceCashFlowGroupPresetSet),
      QV_CAT_TABLE(210, "ENTITYGROUPS", TEntityGroups, TEntityGroup).Groups().Tree("", 1, 2, 3, false)
      .PresetRule(TPresetRule::D, 0, &EntityGroupPresetSet),
      QV_CAT_TABLE(211, "CASHFLOWOPERATIONGROUPS", TCashFlowOperationGroups, TCashFlowOperationGroup).Groups().Tree("", 1, 2, 3, true)
      .PresetRule(TPresetRule::D, 0, &CashFlowOperationGroupPresetSet),
      QV_CAT_TABLE(212, "MEASURINGUNITS", TMeasuringUnits, TMeasuringUnit).ColumnType("UnitShortName", "VARCHAR(10)")
      .ColumnType("UnitAltShortName", "VARCHAR(10)"),
      QV_CAT_TABLE(213, "ALLERGENS", TAllergens, TAllergen).PresetRule(TPresetRule::C, 0x65),
      QV_CAT_TABLE(214, "DISHALLERGENS", TDishAllergens, TDishAllergen).IndexOver(213, &MakeDishAllergenIndex),
      QV_CAT_TABLE(215, "TAPS", TTaps, TTap).LeafOf({216}),
      QV_CAT_TABLE(216, "TAPGROUPS", TTapGroups, TTapGroup).Groups().Tree("", 0, 2, 3, true),
      QV_CAT_TABLE(217, "LOCALMODIFIERRESTS", TLocalModiRestsColl, TLocalModiRestsItem).Local()
      .SecondaryOrders({"RestaurantID, ModifierID"}),
      QV_CAT_NAME(230, "GLOBALSHIFTS"),
      QV_CAT_NAME(231, "VISITS"),  // made by the VISITS step with the order model's classes
      QV_CAT_NAME(250, "ACTIVITY"),
  };
}

// Tells whether the catalogue is started: raised by InitCatalogue, lowered by DoneCatalogue, and
// read only to make a repeated start do nothing. The list of tables does not depend on it and can
// be read before the start, as a generator of scripts needs.
bool gStarted = false;

}  // namespace

// The name used for registration and, unless an entry gives an SQL name of its own, for the table
// in the schema scripts. DeclaredName keeps the spelling of the declaration, so "Cashes" is
// registered as CASHES, while the table document shows both spellings when they differ.
std::string TCatTable::TableName() const { return UpperCase(DeclaredName); }

// The one way to the declarations for this file and the generators. The reference and the
// addresses of the entries stay valid until the process ends, because the vector is const and is
// never rebuilt, not even by DoneCatalogue followed by a new InitCatalogue.
const std::vector<TCatTable>& CatalogueTables() {
  // A local static is built on the first call, so the class infos that the entries ask for are not
  // fetched before somebody needs the list. The language makes this first build happen once even
  // with several threads. Nothing called from DeclareTables may call CatalogueTables in turn, as
  // entering the initialisation again is undefined.
  static const std::vector<TCatTable> tables = DeclareTables();
  return tables;
}

// Finds an entry by binary search and answers null for a number that is not declared. The result
// points into the static list: callers neither free it nor need to copy it. An entry that has only
// a name is found like the others, so a caller that needs classes or columns has to ask IsMade or
// HasSchema as well.
const TCatTable* FindCatalogueTable(int32_t number) {
  const auto& t = CatalogueTables();
  // Stops at the first entry whose number is not below the one asked for, which is right only
  // while the list is sorted. For 74 it stops at 74 itself, for the undeclared 75 at 76, and for
  // 251 at the end of the list.
  auto it = std::lower_bound(t.begin(), t.end(), number, [](const TCatTable& a, int32_t n) { return a.Number < n; });
  // The end test comes first, since the end iterator must not be read. The comparison then rejects
  // a neighbour: asking for 75 has stopped at 76, so the answer is null. The address taken is that
  // of the entry in the list, not of a copy.
  return it != t.end() && it->Number == number ? &*it : nullptr;
}

// Collects the collection and item classes of the made tables and registers each class once. Many
// tables share a general class, TClassifier for 4, 24 and 26 or TReferentCollection for 25 and 47,
// so registering while walking the tables would repeat them. This is apart from the registration
// by table number in InitCatalogue, which needs an entry for each table even when the classes are
// shared.
void RegisterCatalogueClasses() {
  // Kept in order of first use, the collection of a table ahead of its item, so the order of
  // registration follows the table numbers and is the same on every run.
  std::vector<TClass> classes;
  for (const TCatTable& t : CatalogueTables()) {
    // Entries with a name only have no classes to register. The same goes for 20 and 176: their
    // SchemaOnly class serves the schema scripts and is not registered from here.
    if (!t.IsMade()) continue;
    // A linear search is enough for a few hundred classes at start-up, and unlike a set ordered by
    // address it keeps the order of first use.
    if (std::find(classes.begin(), classes.end(), t.Collection) == classes.end()) classes.push_back(t.Collection);
    if (std::find(classes.begin(), classes.end(), t.Item) == classes.end()) classes.push_back(t.Item);
  }
  // Registration waits until the list is complete, so each class reaches RegisterClass a single
  // time per call of this function.
  for (TClass cls : classes) RegisterClass(cls);
}

// Starts the catalogue: tables by number, then classes, then side tables, hooks and services.
// Calling it again while started does nothing; after DoneCatalogue it runs in full. Whatever is
// installed here as a hook or switched on as a service needs its counterpart in DoneCatalogue, or
// it would outlive the stop.
void InitCatalogue() {
  if (gStarted) return;
  // Raised before the work rather than after it, so a call that came back here from one of the
  // steps below would return at once instead of registering everything a second time.
  gStarted = true;
  for (const TCatTable& t : CatalogueTables()) {
    // Goes over all entries, the name-only ones included, so that their numbers are handed over
    // with a name as well. The name passed is the upper-case one, not the declared spelling.
    RefManager().Classes().Register({t.Number, t.TableName(), t.Item, t.Collection});
    // The rule is attached to the item class and carries no table number, so two tables that
    // shared an item class would also share the place where the rule is kept. The test of Item
    // leaves out an entry that has a rule but no class to put it on.
    if (t.HasPresetRule && t.Item) SetPresetRule(t.Item, t.Preset);
  }
  // Comes after the loop over the tables but does not depend on the numbers registered there: it
  // reads the declarations again and takes the classes from them.
  RegisterCatalogueClasses();
  RegisterMenuClasses();
  RegisterSysRefClasses();
  RegisterAwardClasses();
  // The side tables belong to the catalogue's own start: whoever loads it
  // (the program, a tool, a test) reads the stations' configuration lines
  // and the guest types' labels with the rows.
  InitStationFamily();
  InitEmployeeFamily();
  // TGuestsType is the item class of table 57, which declares the side table GUESTSTYPELABELS. The
  // schema only creates that table; its rows reach the items through this binding, because no
  // published property of the item stands for them.
  BindGuestLabelsSideTable(TGuestsType::ClassInfo());
  // The same for TQV7Operation, the item class of table 74, and its side table OPERATIONSUSERDATA,
  // which has one row per operation under the key SIFR.
  BindOperationUserDataSideTable(TQV7Operation::ClassInfo());
  // Hands over a function instead of calling one, so the menu item side can ask for the fiscal
  // group without depending on this file. DoneCatalogue sets it back to null.
  SetMenuItemFiscalGroupProc(&MenuItemEffectiveFiscalGroup);
  // The property is looked up by its published name, so renaming it on the device class means
  // changing the text here too, as well as the column type given under the same name in table 70.
  AddSecretProp(GetPropInfo(TQV7Device::ClassInfo(), "CscLinkPassword"));
  InitSaleRefs();
  RegisterOlapClasses();
  // A global function pointer, assigned directly and not through a setter; DoneCatalogue puts null
  // back. An assignment made elsewhere while the catalogue is started would replace this check,
  // since there is room for one function only.
  DeactivationCheckHook = &CheckDefaultUsageObject;
  // The argument is the switch: true here, false in DoneCatalogue. The two calls have to stay a
  // pair.
  RegisterAvailabilityService(true);
  InitCustomProps();
  // Another function handed over at the start and replaced by null at the stop, in the same way as
  // the fiscal group one above.
  SetDiscountAutoUseProc(&DiscountUsedAutomatically);
  // Paired with RemoveMenuCodeLists in DoneCatalogue. It comes after the tables and classes are
  // registered, as do all the services of this second half.
  InstallMenuCodeLists();
  // The last step of the start, paired with DoneHalls, which is likewise the last step of the
  // stop.
  InitHalls();
}

// Takes back the side table bindings, the hooks and the services that InitCatalogue set. It has no
// direct counterpart to the registration of tables and classes, so a later InitCatalogue makes
// those calls again. It does not ask gStarted either: the calls below run whether or not a start
// came before, and the null assignments are harmless to repeat.
void DoneCatalogue() {
  // Without this the next InitCatalogue would return at its first line and leave the hooks cleared
  // below empty.
  gStarted = false;
  UnbindSideTables();
  // Null means that no check is installed. The pointer is cleared rather than restored to an
  // earlier value, because InitCatalogue does not remember what it replaced.
  DeactivationCheckHook = nullptr;
  SetMenuItemFiscalGroupProc(nullptr);
  RegisterAvailabilityService(false);
  SetDiscountAutoUseProc(nullptr);
  RemoveMenuCodeLists();
  DoneHalls();
}

// ---- normalisers --------------------------------------------------------------------

std::string NormCut(const std::string& v, size_t n) { return v.size() > n ? v.substr(0, n) : v; }

// Trimming comes before cutting, so blanks at the front do not use up the length: "  abcd" with n
// = 3 gives "ABC", where cutting first would leave only "A". The result is not trimmed again, so a
// blank inside the text can end up last: "ab cd" with n = 3 gives "AB ".
std::string NormTrimUpper(const std::string& v, size_t n) { return NormCut(UpperCase(Trim(v)), n); }

// Moves a value to the nearer bound, and both bounds are allowed values: for 0 to 10, -3 gives 0,
// 12 gives 10 and 10 stays 10. The caller must pass lo no greater than hi; nothing here checks it.
int64_t NormClamp(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Unlike NormClamp this drops a value outside the range and keeps the old one: for 0 to 10 with
// old = 4, the value 12 gives 4, not 10. The bounds themselves are accepted. The old value is
// returned as it is, without being tested against the range.
int64_t NormIgnoreOutside(int64_t v, int64_t lo, int64_t hi, int64_t old) { return v < lo || v > hi ? old : v; }

// Replaces single values by a list of pairs and lets every value that is not listed through
// unchanged, so the list need only name the exceptions. An empty list changes nothing.
int64_t NormValueMap(int64_t v, std::initializer_list<std::pair<int64_t, int64_t>> map) {
  // The first matching pair ends the search, so of two pairs with the same left side the later one
  // has no effect. Results are not mapped again: with the pairs 1 to 2 and 2 to 3, the value 1
  // gives 2 and not 3.
  for (const auto& [from, to] : map)
    if (from == v) return to;
  return v;
}

// Removes blanks at any place in the text, not only at its ends as Trim does: "A, B C" becomes
// "A,BC". Only the space character counts; tabs and line ends are kept.
std::string NormNoBlanks(const std::string& v) {
  std::string r;
  // The result can never be longer than the input, so reserving that length once spares any
  // further growth in the loop.
  r.reserve(v.size());
  for (char c : v)
    if (c != ' ') r += c;
  return r;
}

// ---- the classes of the tables that describe the others ---------------------------------

void TCatLinkRowItem::SetParent(int32_t v) {
  // An unchanged parent leaves the indexes alone, which spares taking the item out and filing it
  // again for nothing.
  if (v == FParent) return;
  // Remembers the indexes that gave the item up, so that exactly these get it back. An index that
  // did not hold the item before the change does not gain it through the change. The pointers do
  // not own anything; the collection keeps the indexes.
  std::vector<TRefCollectionIndex*> filed;
  if (TReferentCollection* c = Collection())
    for (auto& ix : c->Indexes())
      if (ix->HandlesProperty("Parent") && ix->Holds(this)) {
        // Must happen while FParent still has the old value: an index ordered by parent would
        // otherwise look for the item in the place of the new parent and not find it where it is
        // filed.
        ix->RemoveItem(this);
        // The index is noted only after the item was really held and removed, so the list never
        // names an index that would end up holding the item twice.
        filed.push_back(ix.get());
      }
  // Assigned between the two steps. An item without a collection comes straight here, with nothing
  // to take out or put back.
  FParent = v;
  // Files the item under its new key. Going from parent 5 to parent 7, an index that handles
  // Parent gives the item up while it says 5 and takes it again once it says 7.
  for (TRefCollectionIndex* ix : filed) ix->AddItem(this);
}

// Answers the key text by which the item is filed in a secondary order. The key for order 0 is
// built from FParent, which is why SetParent has to take the item out of the indexes that handle
// Parent before it changes the value.
std::string TCatLinkRowItem::GetSecondaryOrderKeyOf(int32_t orderType) {
  // The child comes first, so all rows of one child share the front part of the key and the parent
  // only tells them apart. Swapping the two would group the rows by parent instead.
  if (orderType == 0) return IntKey(Child) + IntKey(FParent);
  // Order 0 is the only one defined here; other numbers are left to the base class.
  return TCatRecordItem::GetSecondaryOrderKeyOf(orderType);
}

// The limits of these three setters are the widths of the columns in table 102: 40 for a dynstr040
// property, and 32 and 255 as its entry declares. A longer text is shortened without a message.
// NormCut counts bytes of the string, not letters. Changing a width means changing both places.
void TRefTable::SetNameProp(dynstr040 v) { FName = NormCut(v, 40); }
void TRefTable::SetTableName(std::string v) { FTableName = NormCut(v, 32); }
void TRefTable::SetXMLMask(std::string v) { FXMLMask = NormCut(v, 255); }

// Carries what this row says about a table over to the loaded collection of that table. The
// setters above do not do this themselves, so a changed name or mask reaches the collection only
// when this is called.
void TRefTable::ApplyToCollection() {
  // The ident of a row is the number of the table it describes, so the row with ident 10 speaks
  // for collection 10, the menu items, and not for the collection the row itself is in.
  TReferentCollection* c = FindReferenceByNumber(FIdent);
  // A row may describe a table that has no collection at the moment, such as one declared by name
  // only. There is nothing to set then, and the row keeps its values.
  if (!c) return;
  // The row holds numbers where the collection wants yes or no, so any value other than 0 counts
  // as yes, here and for XMLExport.
  c->DeletionForbidden = NoDeletion != 0;
  // The four rights are copied as they are, without a test of their range. The names differ on the
  // two sides: SelectAct becomes the right to view, and the other three keep their word.
  c->ViewRight = SelectAct;
  c->UpdateRight = UpdateAct;
  c->ChildRight = ChildAct;
  c->DeleteRight = DeleteAct;
  c->XMLExport = XMLExport != 0;
  c->XMLMask = FXMLMask;
  // The collection shows the name of the row, which users may have edited, and not FTableName,
  // which is the technical name of the table.
  c->DisplayName = FName;
}

// Blanks are taken out before the cut, so they do not count towards the 255 places: "MENUITEMS,
// PRICES" is kept as "MENUITEMS,PRICES". Code that reads the list can therefore split at the
// separator without trimming the parts.
void TRefLink::SetTableNames(std::string v) { FTableNames = NormCut(NormNoBlanks(v), 255); }
// Cut only, with its blanks kept, unlike the table names above. The length is the VARCHAR(255)
// declared for LinkNames in table 1.
void TRefLink::SetLinkNames(std::string v) { FLinkNames = NormCut(v, 255); }
void TRefLink::SetLinkAlias(dynstr040 v) { FLinkAlias = NormCut(v, 40); }
// The 100 places match the column type that table 1 gives this property; without that entry the
// column rules would make it VARCHAR(255).
void TRefLink::SetLinkItemDataClass(std::string v) { FLinkItemDataClass = NormCut(v, 100); }

}  // namespace qv

namespace qv {
// Each class in this list is an item or collection class named in the declarations above:
// TRefTable and TRefTables make up table 102, TRefLink and TRefLinks table 1. A class belongs here
// once, however many tables use it.
QV_CLASS_IMPL(TFiscDevZRKey)
QV_CLASS_IMPL(TDiscountType)
QV_CLASS_IMPL(TRefTable)
QV_CLASS_IMPL(TRefTables)
QV_CLASS_IMPL(TRefLink)
QV_CLASS_IMPL(TRefLinks)
QV_CLASS_IMPL(TPeriodGroup)
QV_CLASS_IMPL(TPeriodGroups)
QV_CLASS_IMPL(TFiscDevZRKeys)
QV_CLASS_IMPL(TMaketSchemesClassifier)
QV_CLASS_IMPL(TServiceSchemes)
QV_CLASS_IMPL(TQV7OperationClass)
QV_CLASS_IMPL(TQV7OperationClasses)
QV_CLASS_IMPL(TEntityRefItems)
QV_CLASS_IMPL(TEntityDetailsRefItems)
QV_CLASS_IMPL(TDosingDevices)
QV_CLASS_IMPL(TCashFlowOperationTypes)
QV_CLASS_IMPL(TEntityGroup)
QV_CLASS_IMPL(TEntityGroups)
QV_CLASS_IMPL(TTapGroups)
}  // namespace qv
