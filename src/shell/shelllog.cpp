#include "shell/shelllog.h"

#include "platform/clock.h"

#include "base/errors/errors.h"
#include "base/log/qverrman.h"
#include "base/object/textutils.h"
#include "platform/taskterminate.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <deque>
#include <mutex>
#include "platform/mutex.h"

namespace qv {

namespace {

struct TSinkSlot {
  platform::TMutex Lock;
  TShellLogSink Sink GUARDED_BY(Lock);
  // What stderr showed, for a view that takes over later (the time as the
  // clock gave it: formatted only for a view that comes); kept until the
  // program knows no view will come.
  struct TKeptLine {
    double Time;
    int Number;
    TLineLevel Level;
    std::string Text;
  };
  std::deque<TKeptLine> Shown GUARDED_BY(Lock);
  bool Keep GUARDED_BY(Lock) = true;
  // The last error shown, as it was said (before its line ends were folded).
  int LastErrorCode GUARDED_BY(Lock) = 0;
  std::string LastErrorText GUARDED_BY(Lock);
};
TSinkSlot& SinkSlot() {
  static TSinkSlot slot;
  return slot;
}

void DefaultSink(int number, TLineLevel level, const std::string& text) {
  std::fprintf(stderr, "%s %s %s\n", LogTimeStamp().c_str(), LogLineTag(number, level).c_str(), text.c_str());
  std::fflush(stderr);
}

std::string ShownTime(double time) {
  const platform::TLocalTime tm = platform::DecodeLocalTime(time);
  return FormatText("%02d:%02d:%02d", tm.Hour, tm.Minute, tm.Second);
}

void Show(int number, TLineLevel level, const std::string& text) {
  // The terminal and the status view show one line per entry too: a
  // message's own line breaks (an exception's text, a driver's answer) read
  // as a separator, any other control byte escaped.
  const std::string line = TerminalLineText(text);
  TShellLogSink sink;
  {
    platform::TLockGuard g(SinkSlot().Lock);
    sink = SinkSlot().Sink;
    if (level == TLineLevel::Error) {
      SinkSlot().LastErrorCode = number;
      SinkSlot().LastErrorText = text;
    }
    // Kept in the same step as the choice of stderr: a view taking over
    // gets the line either from here or as its own.
    if (!sink && SinkSlot().Keep) {
      auto& shown = SinkSlot().Shown;
      shown.push_back({platform::Clock().Now(), number, level, line});
      while (shown.size() > kShownLogLinesKept) shown.pop_front();
    }
  }
  if (sink)
    sink(number, level, line);
  else
    DefaultSink(number, level, line);
}

// The error library keeps the line for its log files (those of the start
// before the file is named too: TqvErrorManager::HoldLogLines); the sink
// shows it. A log area's line is plain log text unless severity says more;
// a coded error is at error level anyway.
void Emit(int number, TLineLevel level, uint8_t severity, const std::string& text) {
  try {
    if (number < 100 && severity != sevLogText) {
      tErrorDescriptor line{.Code = number, .Text = "%s", .Severity = severity};
      ReportCodedError(line, {text});
    } else {
      LogMessage(number, text);
    }
  } catch (...) {
    RethrowIfTaskTerminate();
  }
  Show(number, level, text);
}

}  // namespace

std::string FoldLineEnds(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (text[i] != '\r' && text[i] != '\n') {
      out += text[i++];
      continue;
    }
    while (i < text.size() && (text[i] == '\r' || text[i] == '\n')) ++i;
    // A break at either end is dropped; spaces around one inside are one.
    while (!out.empty() && out.back() == ' ') out.pop_back();
    while (i < text.size() && text[i] == ' ') ++i;
    if (!out.empty() && i < text.size()) out += " | ";
  }
  return out;
}

std::string TerminalLineText(const std::string& text) {
  return HasLogControlChars(text) ? LogLineText(FoldLineEnds(text)) : text;
}

std::string LogLineTag(int number, TLineLevel level) {
  if (level == TLineLevel::Error && number == 0) return "[error, no code]";
  // Numbers from 100 are codes; one that is no error or warning is information.
  const char* kind = level == TLineLevel::Error     ? "error"
                     : level == TLineLevel::Warning ? "warning"
                     : number >= 100                ? "info"
                                                    : "area";
  return FormatText("[%s %d]", kind, number);
}

std::string LogTimeStamp() {
  const platform::TLocalTime tm = platform::DecodeLocalTime(platform::Clock().Now());
  return FormatText("%04d-%02d-%02d %02d:%02d:%02d", tm.Year, tm.Month, tm.Day, tm.Hour, tm.Minute, tm.Second);
}

TShellLogSink SetShellLogSink(TShellLogSink sink) {
  platform::TLockGuard g(SinkSlot().Lock);
  TShellLogSink old = std::move(SinkSlot().Sink);
  SinkSlot().Sink = std::move(sink);
  return old;
}

TShellLogSink TakeOverShellLog(TShellLogSink sink, const std::function<void(const TShownLogLine& line)>& earlier) {
  // Under the lock: a line of another thread waits until the earlier ones
  // are handed over, and then goes to the new sink.
  platform::TLockGuard g(SinkSlot().Lock);
  std::deque<TSinkSlot::TKeptLine> shown;
  shown.swap(SinkSlot().Shown);
  if (earlier)
    for (TSinkSlot::TKeptLine& line : shown) earlier({ShownTime(line.Time), line.Number, line.Level, std::move(line.Text)});
  TShellLogSink old = std::move(SinkSlot().Sink);
  SinkSlot().Sink = std::move(sink);
  return old;
}

void ForgetShownShellLog() {
  platform::TLockGuard g(SinkSlot().Lock);
  SinkSlot().Keep = false;
  std::deque<TSinkSlot::TKeptLine>().swap(SinkSlot().Shown);
}

void HoldStartLog() { TqvErrorManager::HoldLogLines(); }

void ShellLog(int area, const std::string& text) { Emit(area, TLineLevel::Plain, sevLogText, text); }

void ShellLogWarning(int area, const std::string& text) { Emit(area, TLineLevel::Warning, sevWarning, text); }

void CurrentExceptionText(int& code, std::string& text) {
  code = 0;
  try {
    throw;
  } catch (const ProcessErrorException& e) {
    code = e.ErrorCode;
    text = PlainErrorText(e.what());
  } catch (const std::exception& e) {
    text = PlainErrorText(e.what());
  } catch (...) {  // catch-all: inspects
    text = "unknown failure";
  }
}

void ShellLogError(int code, const std::string& text) { Emit(code, TLineLevel::Error, sevNormal, text); }

void ShellShowLogged(int number, TLineLevel level, const std::string& text) { Show(number, level, text); }

void ShowLoggedWarnings() {
  SetWarningSink([](int32_t area, const std::string& text) { Show(area, TLineLevel::Warning, text); });
}

bool ShellShowedLastError(int code, const std::string& text) {
  TSinkSlot& slot = SinkSlot();
  platform::TLockGuard g(slot.Lock);
  // The error library keeps a message's first 255 characters: a text cut
  // there is the same message.
  return !text.empty() && slot.LastErrorCode == code && slot.LastErrorText.compare(0, text.size(), text) == 0;
}

std::string LogCurrentException(const std::string& where) {
  RethrowIfTaskTerminate();
  int code = 0;
  std::string text;
  CurrentExceptionText(code, text);
  ShellLogError(code, FormatText("%s: %s", where.c_str(), text.c_str()));
  return text;
}

}  // namespace qv
