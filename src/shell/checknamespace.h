#pragma once
// The "QVCHECK" namespace's classes (its module start is checkns.h): the order
// model for scripts (the current order, its sessions, lines, visit, guests and
// custom properties, a few order operations) and the parameter objects through
// which rule scripts answer. Most order-changing operations exist so that
// stored scripts compile; in a printer server they change nothing.
//
// The rule executors run the discount-usage and award/penalty rules of the
// script collection, one procedure per rule, and answer through
// TUsageParameters.UsageMode.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/object/classes.h"
#include "orders/check.h"
#include "orders/order.h"
#include "orders/sessions.h"
#include "script/namespaces.h"
#include "script/refexecutor.h"

namespace qv {

class TCashState;

QV_ENUM(TDiscountUsageMode, umAllow, umDeny, umAuto)

// What a rule script sets; umAllow when created.
class TUsageParameters : public TPersistent {
  QV_CLASS(TUsageParameters, TPersistent)
 public:
  TDiscountUsageMode FUsageMode = umAllow;

 private:
  QV_PROPERTIES { QV_FIELD(UsageMode); }
};

// The parameter of discount-usage rules; scripts also read "Session".
class TDiscountUsageParameters : public TUsageParameters {
  QV_CLASS(TDiscountUsageParameters, TUsageParameters)
 public:
  // The current session of the station's cash-server state among the
  // sessions its calculator works on; nil without one.
  TOrderSession* Session();
};

class TAwardPenaltiesParameters : public TUsageParameters {
  QV_CLASS(TAwardPenaltiesParameters, TUsageParameters)
};

class TCheckNameSpace : public TCommonScriptsNamespace {
  QV_CLASS(TCheckNameSpace, TCommonScriptsNamespace)
 public:
  TCheckNameSpace();
  ~TCheckNameSpace() override;

  TClass GetProxyClass() override;
  void GetServedClasses(std::vector<TClass>& list) override;
  void CompileTimeImport(script::TCompileTimeImporter& importer) override;
  void RuntimeImport(script::TRuntimeImporter& importer) override;
  void DeclareAtCompile(script::TCompilerExecutor& ce) override;
  void BindAtExecute(script::TCompilerExecutor& ce) override;

  // The interface side has a current order.
  bool GetValid();
  // During a rule run the order of the running cash-server state; otherwise,
  // or when that order is not loaded, the interface side's current order.
  TOrder* GetCurrentOrder();
  // Line 0 of the interface side's order when its sessions (those a state's
  // calculator works on) hold a line; else nil.
  TCheckItem* GetCurrentCheckItem();
  int32_t GetCurrentOperation() const { return 0; }
  int32_t GetTag() const { return FTag; }
  void SetTag(int32_t value) { FTag = value; }
  std::string GetStrTag() const { return FStrTag; }
  void SetStrTag(std::string value) { FStrTag = std::move(value); }

  // The cash-server state running a rule script (nil outside a run): set for
  // the run, answering the one it replaces, which the run puts back.
  TCashState* SetRuleRunState(TCashState* state);
  TCashState* RuleRunState() const { return FRuleState; }

  // Sets the order's visit comments unless the visit holds exactly these.
  // False when nothing was to change (or there is no current order).
  bool UpdateVisitComment(const std::string& persistent, const std::string& nonPersistent);

 private:
  int32_t FTag = 0;
  std::string FStrTag;
  TCashState* FRuleState = nullptr;

  QV_PROPERTIES {
    QV_PROP_RO(Valid, GetValid);
    QV_PROP_RO(CurrentOrder, GetCurrentOrder);
    QV_PROP_RO(CurrentCheckItem, GetCurrentCheckItem);
    QV_PROP_RO(CurrentOperation, GetCurrentOperation);
    QV_PROP(Tag, GetTag, SetTag);
    QV_PROP(StrTag, GetStrTag, SetStrTag);
  }
};

// Discount-usage rules: items of script type 9 with an ident above 5, each
// as "procedure DiscountUsage<ident>(UsageParameters: TDiscountUsageParameters);".
class TDiscountApplyRulesScriptExecutor : public TReferenceBasedScriptExecutor {
  QV_CLASS(TDiscountApplyRulesScriptExecutor, TReferenceBasedScriptExecutor)
 public:
  uint16_t GetCollectionNumber() override { return 143; }
  void GetProcName(TReferentItem* item, std::string& text) override;
  void GetProcParams(TReferentItem* item, std::string& text) override;
  bool AcceptsItem(TReferentItem* item) override;
  void GetItemScript(TReferentItem* item, std::vector<std::string>& lines) override;
  // 0 not usable, 1 usable, 2 automatic. Idents 1 to 9 answer without a
  // script; without runScript the answer is 1; a failed run, or a rule
  // whose script does not compile, answers 0.
  virtual int32_t ExecuteRule(int32_t ident, bool runScript);

 protected:
  virtual TUsageParameters* NewParameters() { return new TDiscountUsageParameters; }
  virtual int32_t ScriptType() const { return 9; }
};

// Award and penalty rules: items of script type 10 with a script text.
class TAwardsPenaltiesRulesExecutor : public TDiscountApplyRulesScriptExecutor {
  QV_CLASS(TAwardsPenaltiesRulesExecutor, TDiscountApplyRulesScriptExecutor)
 public:
  void GetProcName(TReferentItem* item, std::string& text) override;
  void GetProcParams(TReferentItem* item, std::string& text) override;
  bool AcceptsItem(TReferentItem* item) override;
  int32_t ExecuteRule(int32_t ident, bool runScript) override;

 protected:
  TUsageParameters* NewParameters() override { return new TAwardPenaltiesParameters; }
  int32_t ScriptType() const override { return 10; }
};

// The shared rule executors, made by the module start; before it and after
// its end asking raises.
TDiscountApplyRulesScriptExecutor& GetDiscountRulesExecutor();
TAwardsPenaltiesRulesExecutor& GetAwardRulesExecutor();

}  // namespace qv
