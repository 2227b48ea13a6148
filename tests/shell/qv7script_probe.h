#pragma once
// Scripts run as the program runs them (its script modules started, the
// "QV7" namespace registered), in a file of their own (see
// catalogue_probe.h): their answers as plain values.
#include <cstdint>
#include <string>

namespace qv::probe {

// The script modules as the program's start-up starts them; the end frees
// them. The station's cash state asks the cash server (server) for its
// shift and acts for the employee.
class TScriptModules {
 public:
  TScriptModules(const std::string& server, int32_t employee);
  ~TScriptModules();
};

// Compiles and runs "procedure Run; <vars> begin <body> end;" in a new
// executor: what the script left in QV7.StrTag, or "compile: ..." / "run: ..."
// with the errors.
std::string RunScript(const std::string& body, const std::string& vars = "");
// The same in an executor where a second namespace declares the cash
// functions once more, as the card-reader algorithms do.
std::string RunScriptWithCashSetTwice(const std::string& body);

// A notice to the waiter with that code valid for the default time (all
// bits of the date set); the moment it was sent, in ms.
int64_t SendDefaultWaiterNotice(int32_t waiterCode, const std::string& text);

// The cash functions' shift for the layout engine.
int64_t LayoutShiftNum();
int64_t LayoutShiftDateMs();
int64_t DateMs(int year, int month, int day);

}  // namespace qv::probe
