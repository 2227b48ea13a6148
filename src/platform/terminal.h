#pragma once
// The terminal the process was started in.
#include <memory>

namespace qv::platform {

// Whether the handle is a terminal.
bool IsTerminal(int handle);
// Whether the process runs in the foreground of the terminal at handle: a
// background job that read the terminal or changed its modes would be
// stopped by it.
bool InTerminalForeground(int handle);
// The size of the terminal at handle in rows and columns; false (and both 0)
// when handle is no terminal or does not know its size.
bool TerminalSize(int handle, int& rows, int& columns);

// The modes of a terminal, changed for single keys and put back on Restore
// (or when this goes).
class TTerminalKeys {
 public:
  TTerminalKeys();
  ~TTerminalKeys();
  TTerminalKeys(const TTerminalKeys&) = delete;
  TTerminalKeys& operator=(const TTerminalKeys&) = delete;
  // Keys one at a time without echo (Ctrl-C still raises SIGINT); false when
  // handle is no terminal or its modes cannot be read.
  bool Enter(int handle);
  void Restore();

 private:
  struct TSaved;
  std::unique_ptr<TSaved> FSaved;
};

}  // namespace qv::platform
