#pragma once
// Log lines of the service shell: each goes to the error library (LogMessage)
// and to a sink that shows it (stderr, or the console status view) until the
// log files are in place.
#include <functional>
#include <string>

#include "base/errors/errors.h"   // PlainErrorText
#include "base/object/sysutils.h"  // FormatText

namespace qv {

// Log area of the start-up and station messages.
// Message number of a failure that escapes the launcher.
constexpr int kLaunchFailureCode = 129;

// How a line of the shell reads where the operator looks: a plain line of a
// log area or a coded message, a warning, an error.
enum class TLineLevel { Plain, Warning, Error };

using TShellLogSink = std::function<void(int number, TLineLevel level, const std::string& text)>;

// Replaces the sink (nullptr restores the default: stderr with a time stamp)
// and returns the previous one.
TShellLogSink SetShellLogSink(TShellLogSink sink);

// A line the default sink showed on stderr: its time ("hh:nn:ss", local) and what.
struct TShownLogLine {
  std::string Time;
  int Number = 0;
  TLineLevel Level = TLineLevel::Plain;
  std::string Text;
};
// The lines stderr showed that a view taking over gets first: the newest this many.
constexpr size_t kShownLogLinesKept = 500;
// As SetShellLogSink, for a view that takes over from stderr (the status
// view): earlier gets first, in order, the lines stderr showed since the
// last such take-over (the start's lines before the view came), then sink
// every line after them; no line comes between.
TShellLogSink TakeOverShellLog(TShellLogSink sink, const std::function<void(const TShownLogLine& line)>& earlier);
// No view will take over (a run without a terminal): what stderr showed is
// dropped, and no line is kept from then on.
void ForgetShownShellLog();

// The tag of a log line: "[area 33]", "[info 3560]" (a code that is no
// error), "[warning 33]", "[error 4114]", or for a failure that has no code
// "[error, no code]": a warning and an error are told by the tag alone.
std::string LogLineTag(int number, TLineLevel level);
// text with each run of line ends ("\r\n", "\n", "\r") as " | ", none at
// either end: a message of several lines as one line of the terminal.
std::string FoldLineEnds(const std::string& text);
// text as one line of the terminal, as every log line is shown: its line
// ends folded (FoldLineEnds), any other control character escaped
// (LogLineText), so that it can neither break a line nor send terminal codes.
std::string TerminalLineText(const std::string& text);
// The time stamp of a line on stderr ("yyyy-mm-dd hh:nn:ss", local time).
std::string LogTimeStamp();

// From the start of a run: the log lines before the configuration names the
// log file (the module starts, the users file's warnings) are kept and
// written there first once ApplyErrorLogSettings opens it.
void HoldStartLog();

// A line of a log area.
void ShellLog(int area, const std::string& text);
// A warning in a log area: shown as "[warning <area>] …", in the log file at
// warning level ("<area> WARNING: …").
void ShellLogWarning(int area, const std::string& text);
// A coded error, logged but not raised. In the log file it is at error
// level whatever the code ("0 ERROR: …" for one without a code), as
// stderr's "[error …]" tag says.
void ShellLogError(int code, const std::string& text);
// A line the error library has logged already (a raised error, a line of a
// lower layer), shown where the shell's lines go: stderr, which the service
// manager's journal keeps, or the status view.
void ShellShowLogged(int number, TLineLevel level, const std::string& text);
// Shows the warnings that the lower layers log (LogWarning) where the
// shell's lines go; called once at the start of the program.
void ShowLoggedWarnings();
// The code and plain text of the exception being handled (code 0 when it has none).
void CurrentExceptionText(int& code, std::string& text);
// The shell's report of a caught failure: lets a task termination through,
// then logs "<where>: <text>" under the failure's error code (0 when it has
// none) and answers the text. For a catch (...), after RethrowIfTaskTerminate().
std::string LogCurrentException(const std::string& where);
// Whether the last error the shell showed was this one (code and text):
// a failure that ends the start is then not said a second time.
bool ShellShowedLastError(int code, const std::string& text);


}  // namespace qv
