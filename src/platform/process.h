#pragma once
// What the operating system knows of this process: its executable, the
// arguments it was started with, its threads and its memory. The one place
// that asks /proc and the system calls for them.
#include <cstdint>
#include <string>
#include <vector>

namespace qv::platform {

// The executable's full path; empty when the system cannot tell.
std::string ExecutablePath();
// The arguments the process was started with, without the program itself.
std::vector<std::string> ProcessArguments();
uint32_t ProcessId();
// Runs a program (argv[0], looked up on PATH) with the process's environment
// and waits for it: its exit code, or -1 when it cannot start or ends by a
// signal.
int RunProgram(const std::vector<std::string>& argv);
// Whether a debugger (any tracer) is attached to the process.
bool DebuggerAttached();

// Whether the process has a controlling terminal (/dev/tty opens).
bool HasControllingTerminal();

// The system's id of the calling thread.
uint32_t CurrentThreadId();
// Names a thread of this process for debuggers and the system's tools (the
// system keeps 15 bytes); 0xFFFFFFFF is the calling thread.
void SetThreadName(uint32_t threadId, const std::string& name);

// Memory figures of the process and the machine, in bytes (0 where the
// system cannot tell).
struct TMemoryFigures {
  int64_t AvailVirtual = 0;     // free memory and swap of the machine
  int64_t VirtualOccupied = 0;  // the process's address space
  int64_t HeapAllocated = 0;    // in use on the heap
  int64_t HeapAddrSpace = 0;    // taken from the system for the heap
};
TMemoryFigures MemoryFigures();

// The calling thread's stack, innermost first, one line per frame, without
// this function's own frame (at most maxFrames).
std::vector<std::string> CurrentStack(int maxFrames = 64);

}  // namespace qv::platform
