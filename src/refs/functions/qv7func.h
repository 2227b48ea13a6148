#pragma once
// Small operations through which the rest of the program reads reference data
// in its own terms: system parameters (collection 78), the restaurant's full
// code, items by code, GUID or text property, new category numbers inside a
// classification, property paths of report layouts, message texts for the
// script engine, the charset of a text property and the active periods.
//
// Catalogue classes are reached through their published properties (by the
// names the catalogue publishes) and through the small interfaces below,
// which the catalogue's item classes implement. Contract:
// docs/reference-data.md "Reference helper functions".
#include <cstdint>
#include <string>
#include <vector>

#include "base/object/typinfo.h"
#include "base/text/varrecut.h"
#include "refs/model/classifier.h"
#include "refs/values/qv7types.h"
#include "refs/model/referent.h"

namespace qv {

// ---- system parameters (collection 78 "PARAMETERS") ------------------------------
// Items publish Parameter (name), ShortValue, StringValue, AltStringValue.
TReferentItem* FindParameter(int32_t ident);
int32_t GetParameterIntValue(int32_t ident, int32_t def);
std::string GetParameterStrValue(int32_t ident, const std::string& def);
std::string GetParameterAltStrValue(int32_t ident, const std::string& def);
bool GetParameterBoolValue(int32_t ident, bool def);
// Waits for collection 78; none for an empty name; the first parameter (in
// collection order) whose name equals name ignoring case.
TReferentItem* FindParameterByName(const std::string& name);

// ---- restaurants ------------------------------------------------------------------
// The restaurant of the current cash state; the order model installs it.
using TCurrentRestaurantHook = TReferentItem* (*)();
extern TCurrentRestaurantHook CurrentRestaurantHook;
TReferentItem* GetCurrentRestaurant();
int32_t GetCurrentRestaurantIdent();  // 0 without a restaurant
// code + 10000 x ShortValue of parameter 108 (which must exist).
int32_t AddRestaurantCodePrefix(int32_t code);
// -1 without a restaurant or for a code of 10000 or more.
int32_t GetRestaurantFullCode(TReferentItem* restaurant);
int32_t GetRestaurantFullCodeByIdent(int32_t ident);  // collection 137, must exist

// ---- look-ups ---------------------------------------------------------------------
// Among the named classifier items with that code, in collection order: the
// first active in its hierarchy, else (activeOnly false) the first found.
TReferentItem* FindItemByCode(TReferentCollection* collection, int32_t code, bool activeOnly);
TReferentItem* FindItemByCodeInRef(int32_t number, int32_t code, bool activeOnly);
TReferentItem* FindItemByCodeInRefNamed(const std::string& collectionName, int32_t code, bool activeOnly);
// number -1: every existing collection 0..255 in number order.
TReferentItem* FindItemByGUID(int32_t number, const std::string& guid);
// Flags of FindItemByStrProp.
enum : int32_t { fspActiveOnly = 1, fspCaseSensitive = 16 };
// Collection number mod 1000 (no waiting, must exist); a property the item
// class does not publish is an assertion failure; nothing before the
// collection is loaded; skippedIdent IllegalID skips nothing.
TReferentItem* FindItemByStrProp(int16_t number, const std::string& propName, const std::string& text,
                                 int32_t skippedIdent, int32_t flags);
// None unless 1 <= kind <= 27 and ident > 0.
TReferentItem* FindTradeObjectItem(TTradeObj kind, int32_t ident);

// The trade-object kind of an item: the kind whose catalogue class is exactly
// the item's info class (the discount variants count as TDiscount); 0 when
// none.
TTradeObj GetTradeObjectKind(TReferentItem* item);
TFilterType GetFilterTypeOfItem(TReferentItem* item);
// The category of classification root (number 0 inside its group, ident not
// 0) of which item is a child; none otherwise.
TReferentItem* FindItemGroupInClassification(TReferentItem* root, TReferentItem* item);

// ---- memberships -------------------------------------------------------------------
// What trade groups (collection 6) and employee groups (collection 131) answer.
class ITradeGroupAffiliation {
 public:
  virtual ~ITradeGroupAffiliation() = default;
  virtual TAffiliationType GetAffiliation(TReferentItem* item) = 0;
};
class IEmployeeGroupMembers {
 public:
  virtual ~IEmployeeGroupMembers() = default;
  virtual bool HasEmployee(int32_t employeeIdent) = 0;
};
TAffiliationType GetItemTradeGroupMembership(TReferentItem* item, int32_t tradeGroupIdent);
// Flags of a trade-group detail (collection 7 "TRADEGROUPDETAILS").
enum : uint8_t { kGdfAdd = 0, kGdfRemove = 1, kGdfUndefined = 2 };
// The detail of collection 7 for (kind, ident) among the leaf children of
// the trade group; none when there is none.
TReferentItem* GetTradeGroupDetail(TTradeObj kind, int32_t objectIdent, TReferentItem* group);
// Records item's affiliation to the trade group as a detail (TradeObject,
// ObjectSifr, Flag) under the group; details of the item directly under the
// root are deleted first. gatAdded and gatRemoved create a missing detail;
// other affiliations only change an existing one. Answers the detail.
TReferentItem* SetItemTradeGroupMembership(TReferentItem* item, int32_t tradeGroupIdent, TAffiliationType affiliation);
bool IsEmployeeInGroup(TReferentItem* employee, int32_t employeeGroupIdent);
// Adds or deletes the employee's detail in collection 132 (Employee,
// EmployeeGroup) as member asks; nothing when the group or employee is
// missing or the membership already is as asked.
void SetEmployeeGroupMembership(TReferentItem* employee, int32_t employeeGroupIdent, bool member);
// The ident of the first fiscal device parameters item (collection 142)
// whose DLLName equals the name ignoring case; 0 when none.
int32_t FindFiscDevParamsByDLLName(const std::string& dllName);

// ---- fiscal type values (collection 142 "FISCDEVPARAMS") ------------------------------
// The Values list of a fiscal device parameters item: entries (ObjID, RefNo,
// Value) sorted by ObjID.
class IFiscTypeProps {
 public:
  virtual ~IFiscTypeProps() = default;
  virtual int32_t GetValueCount() = 0;
  virtual void GetValueEntry(int32_t index, int32_t& objID, int32_t& refNo, int32_t& value) = 0;
  virtual void SetEntryValue(int32_t index, int32_t value) = 0;
  // Adds an entry in its place; answers its index.
  virtual int32_t AddValueEntry(int32_t objID, int32_t refNo) = 0;
};
// The index of item's entry (ObjID = its ident, RefNo = its collection
// number) in the Values of the parameters item; -1 when none. props
// receives the parameters item's list (none when the item is missing).
int32_t FindFiscTypeProp(TReferentItem* item, int32_t paramsIdent, IFiscTypeProps** props = nullptr);
// A currency's or currency type's own FiscRegUnfiscType (negated), else the
// stored entry's value; false when there is neither.
bool GetOwnFiscalTypeValue(TReferentItem* item, int32_t paramsIdent, int32_t& value);
// The own value; else a currency's type's own value; else for an
// enumeration value of enumeration type 5 the number in its enumValue; 0.
int32_t GetFiscalTypeValue(TReferentItem* item, int32_t paramsIdent);
// Stores value as item's entry of the parameters item (Edit/Post, the edit
// cancelled when posting fails); nothing for a negative value of a currency
// or without the parameters item.
void SetFiscalTypeValue(TReferentItem* item, int32_t paramsIdent, int32_t value);
// The last (in priority order) active tax dish rule of collection 37 under
// the tax dish type whose UOT and COT are 0 or the given ones; 3102 when none.
TReferentItem* FindFiscalPolicy(int32_t uot, int32_t cot, int32_t taxDishTypeIdent);

// ---- category numbers of a classification (collection 8) -----------------------
// A free number 1..255 inside classification g, starting after the record's
// "LastNumInGroup" (0 never: it is the root). A remote collection asks its
// server ("RefNewNumInGroup"); a local one needs its storage provider (415),
// the root record ("no such sifr:") and a free number (637).
uint8_t NewNumInGroup(TReferentCollection* groups, int32_t g, bool reuseDeleted);
// Takes number out of the PrintGroups of every service check of
// classification g (collection 49).
void RemoveNumFromServiceChecks(int32_t g, uint8_t number);
// The server side of "RefNewNumInGroup": callerStation is the kernel's
// identity of the caller, checked as every reference-server function is.
uint8_t ServerRefNewNumInGroup(const std::string& callerStation, const std::string& collectionName, int32_t g);
// What a service check of collection 49 offers to the category allocation.
class IServiceCheckGroups {
 public:
  virtual ~IServiceCheckGroups() = default;
  virtual int32_t GetGroupSifr() = 0;
  virtual bool HasPrintGroup(uint8_t number) = 0;
  virtual void RemovePrintGroup(uint8_t number) = 0;
};

// ---- property paths ----------------------------------------------------------------
// The collection that a link of collection number points to (the entry of
// collection 1 "REFLINKS" with Table = number and TableNames = name); 0 when
// none. A name without "," that holds "^" is cut after its "^".
int32_t GetRefLinkTable(int32_t number, const std::string& linkName);
std::string GetPropValueText(TObject* object, const TPropInfo* prop);
std::string GetPropValueTextByName(TObject* object, const std::string& propName);
// The text before the first "."; the path loses it and the ".".
std::string SplitFirstPathPart(std::string& path);
bool GetRefPropValueByPath(int32_t number, int32_t ident, std::string path, std::string& value);
// The published property, else a generated property that applies to the
// class (GeneratedPathPropFinder: by default the class metadata's
// FindGeneratedPropType; tests may replace it).
bool FindPathPropInfo(TClass cls, const std::string& name, const TPropInfo*& prop);
using TGeneratedPathPropFinder = const TPropInfo* (*)(TClass cls, const std::string& name);
extern TGeneratedPathPropFinder GeneratedPathPropFinder;
bool IsRefPropPathValid(int32_t number, std::string path);
const TTypeInfo* GetRefPropPathType(int32_t number, std::string path);
// The links a collection's items follow in layouts (the catalogue's link
// table); none installed: no links are followed.
extern TRefLinksHook RefPropPathLinksHook;
// Deepest link chain that ListRefPropPaths follows.
constexpr int32_t kMaxRefPropPathDepth = 16;
// Every published property (methods left out) of the collection's item class
// sorted by name as prefix + "." + name, then the same for each linked
// collection under prefix + "." + link name. A collection already on the
// current path is not entered again, so cyclic links end.
void ListRefPropPaths(int32_t number, std::vector<std::string>& list, const std::string& prefix);

// ---- script engine texts -------------------------------------------------------------
// The kinds of compiler errors that get a text of our own.
enum class TScriptErrorKind {
  UnknownIdentifier,
  DuplicateIdentifier,
  UnknownType,
  InternalError,
  LabelNotSet,
  UnsatisfiedForward,
  Other,
};
enum class TScriptRuntimeErrorKind { Other, CannotImport, Exception };
struct TScriptCompilerMessage {
  bool IsError = true;  // hints and warnings are left out
  TScriptErrorKind Kind = TScriptErrorKind::Other;
  std::string Param;  // the identifier or detail the message names
  std::string Text;   // the engine's own text
  int32_t Line = 0;   // the engine's line of the message's position
};
// What the texts need of the script engine (the script host implements it).
class IScriptEngine {
 public:
  virtual ~IScriptEngine() = default;
  virtual int32_t CompilerMessageCount() = 0;
  virtual TScriptCompilerMessage CompilerMessage(int32_t index) = 0;
  virtual const std::vector<std::string>& ScriptLines() = 0;
  // The last run-time error: its character position in the script text,
  // its kind and its text.
  virtual int32_t ErrorPosition() = 0;
  virtual TScriptRuntimeErrorKind ErrorKind() = 0;
  virtual std::string ErrorText() = 0;
};
struct TErrInfo {
  std::string FuncName;
  std::string FuncText;
  int32_t Line = 0;
};
void FormatScriptCompileErrors(IScriptEngine& engine, int32_t lineOffset, std::string& text);
// The McrScrpt lines of the MCR algorithm numbered after "MCR" in the name
// (collection 98); empty for no number.
void GetMcrScriptText(const std::string& functionName, std::string& text);
void FindScriptErrorFunction(IScriptEngine& engine, int32_t position, TErrInfo& info);
void FormatScriptRuntimeError(IScriptEngine& engine, int32_t positionOffset, std::string& text);

// ---- others ----------------------------------------------------------------------------
bool IsAltLangPropName(const std::string& propName);
// 1 until all references are loaded; then AltCharset for an alternative-
// language property, else MainCharset.
int32_t GetPropTextCharset(const std::string& propName);
// Items of collection 2 "PERIODS" that say whether they contain a time.
class IPeriodTimeTest {
 public:
  virtual ~IPeriodTimeTest() = default;
  virtual bool ContainsTime(double time) = 0;
};
// Every period (collection order) active in its hierarchy that contains time.
void ListActivePeriods(std::vector<TReferentItem*>& list, double time);
// The idents of the active periods, 4 bytes each, little-endian, in list
// order (empty when none).
void GetActivePeriodsText(double time, std::string& text);
// The idents of a GetActivePeriodsText answer; trailing bytes short of a
// whole ident are ignored.
std::vector<int32_t> ReadActivePeriodsText(const std::string& text);
// The low 8 bits of each FCSubAccount (0 replaced by def) compared.
bool SameFCSubAccount(TReferentItem* a, TReferentItem* b, int32_t def);
// The hall-plan display of a table.
struct TTableVisualInfo {
  int32_t ImageIndex = 0;
  std::string Name;  // at most 40 characters
  int32_t TextColor = 0;
  uint8_t StyleCode = 0;
  bool Filled = false;
};
void FillTableVisualInfo(TTableVisualInfo* info, TReferentItem* table);
// This program runs natively: never under Wine.
bool IsRunningUnderWine();

// Module start (InitRefs): 415, 477 and 479 raise.
void InitQv7Func();

}  // namespace qv
