#pragma once
// Test mode: switched on from the command line ("-testMode" or "/testMode",
// any case), it makes date texts independent of the current date and copies
// every processed error and log line to a test harness through the
// test-support library (Probex) when a "testport:" parameter names its port.
#include <cstdint>
#include <string>
#include <vector>

#include "base/errors/faultis32.h"
#include "base/text/varrecut.h"

namespace qv {

class TProbex {
 public:
  static bool IsTestMode();
  static uint16_t TestPort();
  // Outside test mode the date in the short date format; in test mode the
  // pattern itself (empty for 0). A date that cannot be formatted is logged
  // (129) and given as a number.
  static std::string DateText(double date);
  // Called by the error observer for every processed error and log line.
  static void SendTestLog(const tNewErrorInfo& rec, TOpenArray args);
  // The port behind the first parameter containing "testport:" (lower-cased).
  static uint16_t ReadTestPort(const std::vector<std::string>& params);
  // Reads TestMode and TestPort from the parameters (the program's own
  // command line without the program name when none are given).
  static void ReadCommandLine(const std::vector<std::string>& params);
  static void ReadCommandLine();
  // Folder in which the test-support library is looked for first (default:
  // the executable's folder); forgets an earlier load attempt.
  static void SetLibraryFolder(const std::string& folder);
};

// Module start (reads the command line) and end (StopListening).
void InitProbex();
void DoneProbex();

}  // namespace qv
