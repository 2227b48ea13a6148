// Scripts over the program's script modules, in a file of its own (see
// qv7script_probe.h).
#include "qv7script_probe.h"

#include <bit>
#include <memory>
#include <vector>

#include "base/text/datefmt.h"
#include "base/text/qvutils.h"
#include "orders/cashstate.h"
#include "platform/clock.h"
#include "script/commonns.h"
#include "script/executor.h"
#include "script/namespaces.h"
#include "shell/cashfuncs.h"
#include "shell/qv7namespace.h"
#include "shell/qv7ns.h"

namespace qv::probe {

namespace {

// Wraps the body in a procedure that Run() can call by name. The vars text follows "var" as it
// stands, so it must carry its own semicolons, as in "i, j: integer;"; when it is empty the var
// line is left out.
class TBodyExecutor : public TCommonScriptExecutor {
 public:
  TBodyExecutor(std::string body, std::string vars) : FBody(std::move(body)), FVars(std::move(vars)) {}
  void BuildDeclarations(std::vector<std::string>& lines) override {
    lines.push_back("procedure Run;");
    if (!FVars.empty()) lines.push_back("var " + FVars);
    lines.push_back("begin");
    lines.push_back(FBody);
    lines.push_back("end;");
  }

 private:
  std::string FBody, FVars;
};

// Declares the cash functions as a host of its own would.
class TCashSetAgain : public TCommonScriptsNamespace {
  QV_CLASS_INLINE(TCashSetAgain, TCommonScriptsNamespace)
 public:
  void DeclareAtCompile(script::TCompilerExecutor& ce) override { DeclareCashScriptFunctions(ce); }
};

// The result travels through the namespace's shared StrTag, so it is cleared first: otherwise a
// script that sets nothing would return the text of the one before.
std::string Run(TCommonScriptExecutor& x) {
  QV7NameSpace()->SetStrTag("");
  if (!x.BeginExecution()) return "compile: " + x.CompileErrors().Text();
  const bool ok = x.RunProc("Run");
  x.EndExecution();
  return ok ? QV7NameSpace()->GetStrTag() : "run: " + x.ErrorText();
}

}  // namespace

TScriptModules::TScriptModules(const std::string& server, int32_t employee) {
  // The lambda holds its own copy of server, since it can be called after the constructor's
  // argument is gone.
  InitCashStateModule({[server] { return server; }, [] { return 10000; }});
  InitScriptFunctionsModule();
  InitQV7ScriptModule();
  EndScriptNamespaceRegistration();
  if (TCashState* state = GetCurrentCashState()) state->SetEmployeeID(employee);
}

TScriptModules::~TScriptModules() {
  DoneQV7ScriptModule();
  DoneScriptFunctionsModule();
  InitCashStateModule({});
}

std::string RunScript(const std::string& body, const std::string& vars) {
  TBodyExecutor x(body, vars);
  return Run(x);
}

std::string RunScriptWithCashSetTwice(const std::string& body) {
  TCashSetAgain again;
  // Must come before Run(), which compiles the script and so collects the declarations.
  RegisterScriptNamespace(&again);
  TBodyExecutor x(body, "");
  return Run(x);
}

int64_t SendDefaultWaiterNotice(int32_t waiterCode, const std::string& text) {
  // Read before sending, so that the notice's end less this moment is at least the default time
  // (600000 ms in the test).
  const int64_t now = DateTimeToMs(TDateTime(platform::Clock().Now()));
  // The cast keeps the bit pattern, a NaN; a numeric conversion would give about 1.8e19 instead.
  SendWaiterMessage(waiterCode, text, std::bit_cast<double>(~uint64_t(0)));
  return now;
}

int64_t LayoutShiftNum() { return GetCurShiftNum(); }
int64_t LayoutShiftDateMs() { return GetCurShiftDate(); }
int64_t DateMs(int year, int month, int day) {
  // A whole day number means midnight: 9 December 2025 is day 46000.
  return DateTimeToMs(TDateTime(static_cast<double>(DayOfCivilDate(year, month, day))));
}

}  // namespace qv::probe
