#pragma once
// The "QV7" namespace's class (its module start is qv7ns.h): the station's context for scripts (the current
// employee and system parameters, halls, restaurant, cash group and station,
// the shift) and look-ups in the reference data. It makes every reference
// item class and collection known to scripts, declares integer constants for
// parameters, operations and collection numbers, and brings the cash
// functions. The check namespace builds on it.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/object/classes.h"
#include "catalogue/restaurants.h"
#include "catalogue/stations.h"
#include "script/namespaces.h"
#include "script/scripttypes.h"

namespace qv {

// Where the numbered reference collections scripts see end; the visits
// (kRefVisits) lie beyond.
inline constexpr int32_t kScriptRefCollectionsLast = 217;
// What scripts read as the program's version.
inline constexpr char kScriptProgramVersion[] = "7.25.12.2003";

class TQV7NameSpace : public TCommonScriptsNamespace {
  QV_CLASS(TQV7NameSpace, TCommonScriptsNamespace)
 public:
  TQV7NameSpace();
  ~TQV7NameSpace() override;

  TClass GetProxyClass() override;
  // Published properties first, then the custom properties of reference items.
  const TPropInfo* FindPropInfo(TClass cls, std::string_view name) override;
  void GetServedClasses(std::vector<TClass>& list) override;
  void CompileTimeImport(script::TCompileTimeImporter& importer) override;
  void RuntimeImport(script::TRuntimeImporter& importer) override;
  // The variable "QV7", then the cash functions.
  void DeclareAtCompile(script::TCompilerExecutor& ce) override;
  void BindAtExecute(script::TCompilerExecutor& ce) override;

  // The published properties. The objects are made on first read and live
  // as long as the namespace.
  TCashUser* GetCashUser();
  TQV7Parameters* GetParameters();
  TQV7HallInfos* GetHallInfos();
  int32_t GetActiveHallID() const { return 0; }
  int32_t GetRestaurantCode() const;
  TQV7Restaurant* GetRestaurant() const;
  TCashGroup* GetCashGroup() const;
  // The first active station, else the first with an ident of 0 or more,
  // else the first; none at all raises coded error 3521.
  TCashStation* GetCash() const;
  int32_t GetShiftNum() const;
  TDateTime GetShiftDate() const;
  // The shift's start, or its creation while it has not started.
  TDateTime GetShiftStartTime() const;
  TDateTime GetShiftCreateTime() const;
  bool GetShiftIsOpened() const;
  std::string GetProgramVersion() const { return kScriptProgramVersion; }
  // One value for every script of the process.
  int32_t GetRetParam() const;
  void SetRetParam(int32_t value);
  int32_t GetTag() const { return FTag; }
  void SetTag(int32_t value) { FTag = value; }
  std::string GetStrTag() const { return FStrTag; }
  void SetStrTag(std::string value) { FStrTag = std::move(value); }

  // The card information object, made on the first call; no card is asked.
  TQVCardInfo* GetCardInfo();

 private:
  void ImportConstants(script::TCompileTimeImporter& importer);
  void ImportReferenceTypes(script::TCompileTimeImporter& importer);

  std::unique_ptr<TCashUser> FCashUser;
  std::unique_ptr<TQV7Parameters> FParameters;
  std::unique_ptr<TQV7HallInfos> FHallInfos;
  std::unique_ptr<TQVCardInfo> FCardInfo;
  int32_t FTag = 0;
  std::string FStrTag;

  QV_PROPERTIES {
    QV_PROP_RO(CashUser, GetCashUser);
    QV_PROP_RO(Parameters, GetParameters);
    QV_PROP_RO(HallInfos, GetHallInfos);
    QV_PROP_RO(ActiveHallID, GetActiveHallID);
    QV_PROP_RO(RestaurantCode, GetRestaurantCode);
    QV_PROP_RO(Restaurant, GetRestaurant);
    QV_PROP_RO(CashGroup, GetCashGroup);
    QV_PROP_RO(Cash, GetCash);
    QV_PROP_RO(ShiftNum, GetShiftNum);
    QV_PROP_RO(ShiftDate, GetShiftDate);
    QV_PROP_RO(ShiftStartTime, GetShiftStartTime);
    QV_PROP_RO(ShiftCreateTime, GetShiftCreateTime);
    QV_PROP_RO(ShiftIsOpened, GetShiftIsOpened);
    QV_PROP_RO(ProgramVersion, GetProgramVersion);
    QV_PROP(RetParam, GetRetParam, SetRetParam);
    QV_PROP(Tag, GetTag, SetTag);
    QV_PROP(StrTag, GetStrTag, SetStrTag);
  }
};

}  // namespace qv
