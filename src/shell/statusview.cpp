#include "shell/statusview.h"

#include "platform/clock.h"
#include "platform/filehandle.h"
#include "platform/terminal.h"

#include <algorithm>
#include <cerrno>
#include <vector>
#include <ctime>

#include "shell/morlexers.h"
#include "shell/shellsvc.h"
#include "base/object/textutils.h"
#include "platform/mutex.h"

namespace qv {

namespace {

// Log lines kept: more than any terminal has rows.
constexpr size_t kLogLines = 500;
// Grid column widths in characters, from the window's pixel widths; the
// time of the state is as wide as the time it shows.
constexpr int kStatusTimeChars = 20;  // "yyyy-mm-dd hh:nn:ss" and a blank
int ColumnChars(int column) {
  const int chars = (TfmMorlexers::GridColumnWidths[column] + 6) / 7;
  return column == TfmMorlexers::GridTimeColumn ? std::max(chars, kStatusTimeChars) : chars;
}

// What went wrong with a device, below its row: "  ! " and the text, wrapped
// at the width over kProblemLines lines at most (the log below has it whole).
constexpr size_t kProblemLines = 3;
std::string ProblemLines(const std::string& text, size_t width) {
  const size_t indent = 4;
  if (text.empty() || width <= indent) return {};
  std::string out;
  for (size_t at = 0, line = 0; at < text.size() && line < kProblemLines; at += width - indent, ++line)
    out += (line == 0 ? "  ! " : "    ") + text.substr(at, width - indent) + "\n";
  return out;
}

// The screen as it goes to the terminal: its own line ends and nothing else
// that the terminal would act on, whatever a text on it held.
std::string TerminalRows(const std::string& screen) {
  std::string out;
  out.reserve(screen.size());
  for (size_t at = 0; at < screen.size();) {
    size_t end = screen.find('\n', at);
    if (end == std::string::npos) end = screen.size();
    out += LogLineText(std::string_view(screen).substr(at, end - at));
    if (end < screen.size()) out += '\n';
    at = end + 1;
  }
  return out;
}

std::string Cell(const std::string& text, int width) {
  std::string t = TerminalLineText(text).substr(0, width - 1);
  t.resize(width, ' ');
  return t;
}

}  // namespace

bool TStatusView::TerminalPresent(int inFd, int outFd) {
  // Only in the terminal's foreground: a background job that read the
  // terminal or changed its modes would be stopped by the terminal.
  return platform::IsTerminal(inFd) && platform::IsTerminal(outFd) && platform::InTerminalForeground(inFd);
}

TStatusView::TStatusView(TfmMorlexers& form, platform::TEventLoop& loop, int inFd, int outFd)
    : FForm(form), FLoop(loop), FInFd(inFd), FOutFd(outFd) {
  FKeys.Enter(FInFd);  // keys one at a time; Ctrl-C still raises SIGINT
  FInputOpen = true;
  FLoop.WatchFd(FInFd, [this] { OnInput(); });
  // The lines stderr showed before the view came (the start's first lines,
  // its warnings among them) head its log: the screen is cleared below.
  FOldSink = TakeOverShellLog(
      [this](int number, TLineLevel level, const std::string& text) { AddLogLine(LogLineTag(number, level) + " " + text); },
      [this](const TShownLogLine& line) {
        AddStampedLine(line.Time + " " + LogLineTag(line.Number, line.Level) + " " + line.Text);
      });
  FForm.OnChanged = [this] { Render(); };
  Render();
}

TStatusView::~TStatusView() {
  FForm.OnChanged = nullptr;
  // What came after the loop's end (the stop of a start that waited) is shown before the view goes.
  bool pending;
  {
    platform::TLockGuard g(FLock);
    pending = FRenderPosted;
  }
  if (pending) Render();
  SetShellLogSink(std::move(FOldSink));
  if (FInputOpen) FLoop.UnwatchFd(FInFd);
  FKeys.Restore();
  if (FOutputOpen) {
    std::string bye = "\n";
    if (platform::WriteFile(FOutFd, bye.data(), bye.size()) < 0) { /* the terminal is gone */ }
  }
}

void TStatusView::AddLogLine(const std::string& line) {
  const platform::TLocalTime tm = platform::DecodeLocalTime(platform::Clock().Now());
  char stamp[16];
  std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d", tm.Hour, tm.Minute, tm.Second);
  AddStampedLine(std::string(stamp) + " " + line);
}

void TStatusView::AddStampedLine(const std::string& line) {
  {
    platform::TLockGuard g(FLock);
    FLog.push_back(TerminalLineText(line));
    while (FLog.size() > kLogLines) FLog.pop_front();
  }
  RequestRender();
}

void TStatusView::SetStatusLine(const std::string& line) {
  {
    platform::TLockGuard g(FLock);
    FStatusLine = line;
  }
  RequestRender();
}

void TStatusView::RequestRender() {
  {
    platform::TLockGuard g(FLock);
    if (FRenderPosted) return;
    FRenderPosted = true;
  }
  FLoop.Post([this] {
    {
      platform::TLockGuard g(FLock);
      FRenderPosted = false;
    }
    Render();
  });
}

std::string TStatusView::ScreenText(int rows, int columns) const {
  if (rows <= 0) rows = kDefaultRows;
  if (columns <= 0) columns = kDefaultColumns;
  // Each text from outside the program (a station's lock, a driver's state
  // or problem, a name of the reference data or the configuration) is made
  // one line without control characters before it is laid out, so that the
  // widths count what the terminal shows.
  std::string s;
  if (FForm.Visible()) {
    s += TerminalLineText(FForm.Caption()) + "\n";
    if (FForm.StartupFailed()) {
      s += "Start-up failed: " + TerminalLineText(FForm.FailureText()) + "\n";
    } else if (FForm.StartupStopped()) {
      s += "Start-up stopped: the program is stopping\n";
    } else {
      std::string label = TerminalLineText(FForm.Label1());
      label.resize(50, ' ');
      s += label + (FForm.Enabled() ? "[s] Shut Down" : "(disabled)") + "\n";
    }
    // What does not serve stays on the screen until it serves again.
    for (const std::string& text : NotServingTexts())
      s += ProblemLines("NOT SERVING: " + TerminalLineText(text), static_cast<size_t>(columns));
    // What went wrong with a device goes on lines of their own below its row;
    // no line is wider than the terminal, so the rows below stay where they
    // are counted.
    const int problem = TfmMorlexers::GridColumnCount - 1;
    int width = 0;
    for (int c = 0; c < problem; ++c) width += ColumnChars(c);
    const size_t shown = static_cast<size_t>(columns);
    std::string rule(std::min(static_cast<size_t>(width), shown), '-');
    s += rule + "\n";
    for (int row = 0; row < FForm.GridRowCount(); ++row) {
      std::string line;
      for (int c = 0; c < problem; ++c) line += Cell(FForm.GridText(row, c), ColumnChars(c));
      while (!line.empty() && line.back() == ' ') line.pop_back();
      s += line.substr(0, shown) + "\n";
      if (row > 0) s += ProblemLines(TerminalLineText(FForm.GridText(row, problem)), shown);
      if (row == 0) s += rule + "\n";
    }
    s += rule + "\n";
    s += "q, s: Shut Down\n";
  }
  platform::TLockGuard g(FLock);
  if (!FForm.Visible()) s += FStatusLine.empty() ? "Starting...\n" : "Starting: " + TerminalLineText(FStatusLine) + "\n";
  if (FLog.empty()) return s;
  s += "\n";
  // The rows left below the window, less the cursor's: the newest lines that
  // fit, a long line wrapped over as many rows as it needs (the oldest one
  // shown may lose its beginning).
  const int used = static_cast<int>(std::count(s.begin(), s.end(), '\n'));
  const size_t fit = static_cast<size_t>(std::max(1, rows - used - 1));
  const size_t width = static_cast<size_t>(columns);
  std::vector<std::string> shown;  // newest row first
  for (auto line = FLog.rbegin(); line != FLog.rend() && shown.size() < fit; ++line) {
    std::vector<std::string> pieces;
    for (size_t at = 0; at == 0 || at < line->size(); at += width) pieces.push_back(line->substr(at, width));
    for (auto piece = pieces.rbegin(); piece != pieces.rend() && shown.size() < fit; ++piece) shown.push_back(*piece);
  }
  for (auto row = shown.rbegin(); row != shown.rend(); ++row) s += *row + "\n";
  return s;
}

void TStatusView::Render() {
  if (!FOutputOpen) return;
  int rows = 0, columns = 0;
  platform::TerminalSize(FOutFd, rows, columns);
  // The only control sequences the terminal gets are the view's own.
  std::string out = "\x1b[H\x1b[2J" + TerminalRows(ScreenText(rows, columns));
  size_t done = 0;
  while (done < out.size()) {
    int64_t n = platform::WriteFile(FOutFd, out.data() + done, out.size() - done);
    if (n <= 0) {
      FOutputOpen = false;  // the terminal is gone; the server goes on without a view
      return;
    }
    done += n;
  }
}

void TStatusView::HandleKey(char key) {
  if (!FForm.Enabled()) return;
  switch (key) {
    case 'q':
    case 'Q':
    case 's':
    case 'S':
      FForm.btnShutDownClick();
      break;
    default:
      break;
  }
}

void TStatusView::OnInput() {
  char buf[64];
  int64_t n = platform::ReadFile(FInFd, buf, sizeof buf);
  if (n < 0 && errno == EAGAIN) return;
  if (n <= 0) {
    // End of input (the terminal closed): stop reading, keep serving.
    FLoop.UnwatchFd(FInFd);
    FInputOpen = false;
    return;
  }
  for (int64_t i = 0; i < n; ++i) HandleKey(buf[i]);
}

}  // namespace qv
