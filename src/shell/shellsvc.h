#pragma once
// What the service shell offers the other subsystems: the remote-call
// time-outs and the cash server's name from the configuration, the drivers
// folder, the program's stopping and started states, the start-up status
// line and the network kernel's version.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qv {

class TIniFile;

// Log area of the start-up status lines.

// ---- configuration (section Config), read once at start by ApplyShellSettings
// The short and the long remote-call time-outs in ms (keys "ShortTimeout",
// default 60000, and "LongTimeout", default 200000; values below 1 keep the default).
int ShortTimeout();
int LongTimeout();
// A caller may lengthen the short time-out for a while (and put it back).
void SetShortTimeout(int ms);
// The cash server's network name (key "Server", default "CARVANE"), at most 31 characters.
std::string CashServerName();
// The uplink cash server changes (the reserve server takes the main's place).
void SetCashServerName(const std::string& server);
// The folder driver and interface libraries load from, with a trailing '/':
// the executable's folder. Library names are resolved there only.
std::string DriverFolder();
// Reads the values above from the configuration and hands the drivers
// folder to the library registry.
void ApplyShellSettings(const TIniFile& ini, const std::string& exeFolder);
// The system code page (key "SystemCodePage", default 1251): the 8-bit code
// page of the program's texts and of the texts replication stores, what
// Windows calls the ANSI code page of the system. One of 874 and 1250 to 1258;
// answers "" once it is set, else why it cannot be (the start stops: every
// text the program stores would be converted wrongly). Read before anything
// converts a text.
std::string ApplySystemCodePage(const TIniFile& ini);

// ---- process states
// Set while the program starts up, while the service stops and at program
// end; clear while the server runs.
bool ProgramStopping();
void SetProgramStopping(bool stopping);
// Set once a stop of the program is asked for (a stop signal, the service's
// stop, the end of the main routine), never during the start-up alone:
// long work in progress (an XML request's commands) ends at its next step.
// A stop signal counts from when it waits, before the main loop takes it.
bool ProgramStopRequested();
void SetProgramStopRequested(bool requested);
// Whether the station has started (set when the start-up has completed).
bool IsStationStarted();
void SetStationStartedFlag(bool started);

// ---- the start-up status
// A status line of the start-up: shown by the service manager (STATUS=), by
// the status sink when one is set and, when toLog, written to log area 43.
// newLine tells the sink that the line is complete (a line written without
// it may grow, as the dots of the wait for the cash server do). A status
// that repeats what an error line has just said (the failure of the start)
// gets echo, what a plain log shows of it ("Start-up failed"): the service
// manager and the status view show it whole.
void WriteStartupStatus(const std::string& text, bool newLine, bool toLog,
                        const std::optional<std::string>& echo = std::nullopt);
// What a status sink gets: the status line, and what a plain log shows.
struct TStartupStatus {
  std::string Text;   // the status alone
  std::string Shown;  // as the service manager shows it: the status, then what does not serve
  bool Complete = true;
  // What a plain log (stderr) shows: the status; nothing when only what does
  // not serve changed (its own error line said that); less of a status that
  // repeats an error line.
  std::string Echo;
};
// Who shows the status lines besides the service manager (the status view,
// or the plain log on stderr); returns the previous sink. Any thread.
using TStartupStatusSink = std::function<void(const TStartupStatus& status)>;
TStartupStatusSink SetStartupStatusSink(TStartupStatusSink sink);
// Which status lines a plain log shows: a line when it begins and when it is
// complete, and a line that grows (a dot per attempt while the start waits
// for the cash server) again after every kStatusEchoGrowth more characters.
class TStatusLineEcho {
 public:
  static constexpr size_t kStatusEchoGrowth = 10;
  bool Take(const std::string& line, bool complete);

 private:
  std::string FShown;
  bool FShownComplete = true;
};
// Tells the service manager that the start goes on for at least another ms
// (while the server handshake retries), so that its start time-out does not end it.
void ExtendStartupTimeout(int ms);

// ---- what does not serve
// A part of the station that does not serve (the HTTPS server, a device,
// replication) is told where the operator looks: the log and stderr (which
// the service manager's journal keeps) or the status view get the text when
// it begins, again only when the text changes, and "<part> serves again" when
// it ends (text empty); every status line (STATUS=, the status view's)
// carries it meanwhile. The text names the setting to change.
void SetNotServing(const std::string& part, const std::string& text);
// The same with the line said at the end (servesAgain) instead of "<part>
// serves again".
void SetNotServingWithEnd(const std::string& part, const std::string& text, const std::string& servesAgain);
// The texts of the parts that do not serve, in the order they were told.
std::vector<std::string> NotServingTexts();
// A status line as the service manager gets it: the text, then what does not serve.
std::string StatusWithNotServing(const std::string& text);
// A warning of the start (a setting nobody reads, two settings that
// disagree): one warning line in the log and on stderr or the status view.
void StartupWarning(const std::string& text);

// ---- the network kernel
// The kernel's version number ("kestrix_ver"); 0 when it gives none.
int32_t GetKernelVersion();

}  // namespace qv
