/*
 * Asks the system about a terminal handle and switches a terminal to reading single keys. Enter
 * keeps a copy of the modes it finds before changing them; Restore, which the destructor calls
 * too, writes them back and drops the copy, so a second Restore does nothing.
 */
#include "platform/terminal.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace qv::platform {

bool IsTerminal(int handle) { return ::isatty(handle) != 0; }

bool InTerminalForeground(int handle) { return ::tcgetpgrp(handle) == ::getpgrp(); }

bool TerminalSize(int handle, int& rows, int& columns) {
  winsize size{};
  rows = columns = 0;
  if (::ioctl(handle, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0) return false;
  rows = size.ws_row;
  columns = size.ws_col;
  return true;
}

struct TTerminalKeys::TSaved {
  int Handle;
  termios Modes;
};

TTerminalKeys::TTerminalKeys() = default;
TTerminalKeys::~TTerminalKeys() { Restore(); }

bool TTerminalKeys::Enter(int handle) {
  termios saved{};
  if (!::isatty(handle) || ::tcgetattr(handle, &saved) != 0) return false;
  FSaved.reset(new TSaved{handle, saved});
  termios raw = saved;
  raw.c_lflag &= ~(ICANON | ECHO);
  // A read returns once one byte is there, without a time limit.
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  ::tcsetattr(handle, TCSANOW, &raw);
  return true;
}

void TTerminalKeys::Restore() {
  if (!FSaved) return;
  ::tcsetattr(FSaved->Handle, TCSANOW, &FSaved->Modes);
  FSaved.reset();
}

}  // namespace qv::platform
