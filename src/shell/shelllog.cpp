#include "shell/shelllog.h"

#include "platform/clock.h"

#include "base/errors/errors.h"
#include "base/object/textutils.h"
#include "platform/taskterminate.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include "platform/mutex.h"

namespace qv {

namespace {

struct TSinkSlot {
  platform::TMutex Lock;
  TShellLogSink Sink GUARDED_BY(Lock);
};
TSinkSlot& SinkSlot() {
  static TSinkSlot slot;
  return slot;
}

void DefaultSink(int number, bool error, const std::string& text) {
  std::fprintf(stderr, "%s %s %s\n", LogTimeStamp().c_str(), LogLineTag(number, error).c_str(), text.c_str());
  std::fflush(stderr);
}

void Show(int number, bool error, const std::string& text) {
  TShellLogSink sink;
  {
    platform::TLockGuard g(SinkSlot().Lock);
    sink = SinkSlot().Sink;
  }
  // The terminal and the status view show one line per entry too: a
  // message's own line breaks (an exception's text, a driver's answer) read
  // as a separator, any other control byte escaped.
  const std::string line = HasLogControlChars(text) ? LogLineText(FoldLineEnds(text)) : text;
  if (sink)
    sink(number, error, line);
  else
    DefaultSink(number, error, line);
}

void Emit(int number, bool error, const std::string& text) {
  // The error library keeps the line for its log files; the sink shows it.
  try {
    LogMessage(number, text);
  } catch (...) {
    RethrowIfTaskTerminate();
  }
  Show(number, error, text);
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

std::string LogLineTag(int number, bool error) {
  if (error && number == 0) return "[error, no code]";
  // Numbers from 100 are codes; one that is no error is information.
  return FormatText("[%s %d]", error ? "error" : number >= 100 ? "info" : "area", number);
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

void ShellLog(int area, const std::string& text) { Emit(area, false, text); }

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

void ShellLogError(int code, const std::string& text) { Emit(code, true, text); }

void ShellShowLogged(int number, bool error, const std::string& text) { Show(number, error, text); }

std::string LogCurrentException(const std::string& where) {
  RethrowIfTaskTerminate();
  int code = 0;
  std::string text;
  CurrentExceptionText(code, text);
  ShellLogError(code, FormatText("%s: %s", where.c_str(), text.c_str()));
  return text;
}

}  // namespace qv
