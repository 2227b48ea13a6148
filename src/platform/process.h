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
// Runs the program file at path (no PATH lookup) with argv (argv[0] included)
// and the process's environment and waits for it: as RunProgram.
int RunProgramFile(const std::string& path, const std::vector<std::string>& argv);
// Replaces the process's image by the program file at path with argv (argv[0]
// included) and the process's environment; no handle but the standard ones
// passes over. Returns only when that fails, with errno set.
void ReplaceProcessImage(const std::string& path, const std::vector<std::string>& argv);

// Starts a program with the process's environment and no handle but the
// standard ones: program looked up on PATH when searchPath, argv (argv[0]
// included), folder "" the current one. 0 and the child's id in pid, or the
// system's error number.
int SpawnProcess(const std::string& program, bool searchPath, const std::string& folder,
                 const std::vector<std::string>& argv, int& pid);
// A handle that turns readable when the child ends, or -1 where the system
// has none.
int ProcessEndHandle(int pid);
// Waits for the child to end without reaping it (endHandle may be -1): 1
// ended, 0 when timeoutMs passed first (< 0 waits without limit), -1 failed
// with errno set.
int WaitProcessEnd(int endHandle, int pid, int64_t timeoutMs);
// Reaps an ended child (waits for it first).
void ReapChild(int pid);
// Reaps the child whenever it ends, so that it never stays behind as a zombie.
void ReapChildLater(int pid);

// A handle that turns readable when SIGTERM, SIGINT or SIGHUP arrives (the
// program blocks them in every thread), or -1 with errno set.
int OpenStopSignalHandle();
// The next signal waiting on that handle, or 0 when none is.
int NextStopSignal(int handle);
// The number of SIGHUP.
int HangUpSignal();
// Whether SIGTERM or SIGINT has arrived and waits, blocked, for the handle
// above to be read: work that runs on the thread which reads it (the start-up
// holds the program's loop) sees a stop asked for meanwhile. Leaves the
// signal where it is.
bool StopSignalPending();

// ---- the end of a stop that left threads running ----------------------------------
// A bounded wait of the program's stop that gave up names what it left
// running (a thread stuck in a call that never returns); the program then
// ends without ending its modules, which such a thread may still use.
void NoteLeftRunning(const std::string& what);
std::vector<std::string> LeftRunning();
// Writes text to the standard error at once, past the C library's buffers
// and locks (another thread may hold them): for the last words of a process.
void WriteStandardError(const std::string& text);
// Ends the process at once with status: no destructors, no exit handlers.
[[noreturn]] void EndProcessNow(int status);

// Whether a debugger (any tracer) is attached to the process, as it was at
// most a second ago (the answer is read again once a second at most).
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
// Gives the heap's free pages back to the system: after a failed piece of
// work that held much memory for a moment, which the allocator keeps else.
void ReturnFreeHeap();

// How many descriptors the process may hold open at once (the soft limit of
// RLIMIT_NOFILE); 0 when the system sets no limit.
int64_t OpenFileLimit();

// The calling thread's stack, innermost first, one line per frame, without
// this function's own frame (at most maxFrames).
std::vector<std::string> CurrentStack(int maxFrames = 64);

}  // namespace qv::platform
