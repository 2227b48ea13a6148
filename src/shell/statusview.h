#pragma once
// The console form of the main window in desktop mode: the caption, the
// connection label, the device grid and the buttons as a text screen that is
// redrawn when the window's state changes, with keys for the button:
//   q or s  Shut Down
// (the window's Restore has nothing to do on a screen that is always shown).
// The most recent log lines fill the rows below the grid. When the terminal
// goes away the view falls silent and the server goes on.
#include <deque>
#include <mutex>
#include <string>

#include "platform/eventloop.h"
#include "platform/terminal.h"
#include "shell/shelllog.h"
#include "platform/mutex.h"

namespace qv {

class TfmMorlexers;

class TStatusView {
 public:
  TStatusView(TfmMorlexers& form, platform::TEventLoop& loop, int inFd, int outFd);
  ~TStatusView();
  TStatusView(const TStatusView&) = delete;
  TStatusView& operator=(const TStatusView&) = delete;

  // Whether both descriptors are a terminal and this process is in its foreground.
  static bool TerminalPresent(int inFd, int outFd);

  // The screen's text (without terminal control sequences) for a terminal of
  // that many rows and columns: the newest log lines fill the rows the window
  // leaves free (one row stays empty for the cursor), a line wider than the
  // screen over several rows. Every text from outside the program shows as in
  // the log: one line, its control characters escaped ("\x1B").
  // Without a size, kDefaultRows by kDefaultColumns.
  std::string ScreenText(int rows = 0, int columns = 0) const;
  static constexpr int kDefaultRows = 24, kDefaultColumns = 80;
  void Render();
  void HandleKey(char key);
  void AddLogLine(const std::string& line);
  // The start-up's status line (the wait for the cash server with its dots),
  // shown until the window is.
  void SetStatusLine(const std::string& line);

 private:
  void OnInput();
  void RequestRender();
  // A log line that carries its time ("hh:nn:ss ").
  void AddStampedLine(const std::string& line);

  TfmMorlexers& FForm;
  platform::TEventLoop& FLoop;
  int FInFd, FOutFd;
  bool FInputOpen = false, FOutputOpen = true;
  platform::TTerminalKeys FKeys;
  mutable platform::TMutex FLock;
  std::deque<std::string> FLog GUARDED_BY(FLock);
  std::string FStatusLine GUARDED_BY(FLock);
  bool FRenderPosted GUARDED_BY(FLock) = false;
  TShellLogSink FOldSink;
};

}  // namespace qv
