/*
 * Copies processed errors and log lines to a test harness through a library loaded at run time,
 * and makes date texts independent of the day. The command line must set mode and port first;
 * SendTestLog then builds the text, drops lines that mode, port or code rule out, loads the
 * library for the first line that passes, and sends it. The library's handle and entries are
 * shared under one mutex, which is released before either entry is called.
 */
#include "base/log/probex.h"
#include "platform/dynlib.h"
#include "platform/process.h"


#include <algorithm>
#include <fstream>
#include <iterator>
#include <mutex>

#include "base/text/datefmt.h"
#include "base/errors/errors.h"
#include "base/text/format.h"
#include "base/object/sysutils.h"
#include "base/tasks/tasks.h"
#include "platform/clock.h"
#include "platform/mutex.h"

namespace qv {

namespace {

tErrorDescriptor erProbexEntry{.Code = 658, .Text = "Function '%s' not found in DLL '%s'."};

const char kLibraryName[] = "Probex.dll";
const char kIllegalParameters[] = "** Illegal parameters **";

using TSendToSocket = void (*)(const char* line, uint16_t port);
using TStopListening = void (*)();

struct TState {
  // Read from the command line at start-up, before any line is sent.
  bool testMode = false;
  uint16_t testPort = 0;
  platform::TMutex mx;
  bool loadTried GUARDED_BY(mx) = false;
  void* handle GUARDED_BY(mx) = nullptr;
  TSendToSocket sendToSocket GUARDED_BY(mx) = nullptr;
  TStopListening stopListening GUARDED_BY(mx) = nullptr;
  std::string folder GUARDED_BY(mx);
};
// Created on first use and never deleted, so the state can still be used while other static
// objects are being destroyed.
TState& St() {
  static TState* s = new TState;
  return *s;
}

std::string ExeFolder() {
  std::string p = platform::ExecutablePath();
  if (p.empty()) return "";
  return p.substr(0, p.rfind('/') + 1);
}

// "Probex.dll" is the shared object libProbex.so or Probex.so, first in the
// library folder, then on the loader's search path.
void* OpenLibrary(const std::string& folder) {
  // The reason for a failed load is not passed on; the caller sees only a null handle.
  std::string error;
  if (std::string path = platform::ResolveLibraryInFolder(folder.empty() ? ExeFolder() : folder, "Probex.dll");
      !path.empty())
    if (void* h = platform::LoadLibraryLocal(path, error)) return h;
  for (const std::string& n : platform::LibraryFileNames("Probex.dll"))
    if (void* h = platform::LoadLibraryLocal(n, error)) return h;
  return nullptr;
}

// Loads the library at the first line to send. False when nothing can be sent.
bool EnsureLoaded(TState& s) REQUIRES(s.mx) {
  // One attempt serves all later lines, even a failed one, so a missing library is not searched
  // for again until SetLibraryFolder clears loadTried.
  if (s.loadTried) return s.sendToSocket != nullptr;
  s.loadTried = true;
  s.handle = OpenLibrary(s.folder);
  if (!s.handle) return false;
  // Looked up before the entry that decides the result, so DoneProbex can call it even when
  // SendToSocket is absent.
  s.stopListening = reinterpret_cast<TStopListening>(platform::LibrarySymbol(s.handle, "StopListening"));
  s.sendToSocket = reinterpret_cast<TSendToSocket>(platform::LibrarySymbol(s.handle, "SendToSocket"));
  return s.sendToSocket != nullptr;
}

std::string FormText(const tNewErrorInfo& rec) {
  // A form longer than 255 characters stands whole in FullText.
  if (rec.FullTextLength == 0 && rec.FullText[0] != '\0') return std::string(rec.FullText);
  return GetShortString(rec.Text);
}

}  // namespace

bool TProbex::IsTestMode() { return St().testMode; }
uint16_t TProbex::TestPort() { return St().testPort; }

std::string TProbex::DateText(double date) {
  try {
    if (!IsTestMode()) return FormatDateTime(DateSettings().ShortDateFormat, date);
    return date != 0 ? DateSettings().ShortDateFormat : std::string();
  } catch (const std::exception& e) {
    LogMessage(129, e.what());
    return FloatToStr(date);
  }
}

uint16_t TProbex::ReadTestPort(const std::vector<std::string>& params) {
  static const std::string key = "testport:";
  for (const auto& p : params) {
    std::string low = LowerCase(p);
    // The key may stand anywhere in the parameter, so "-testport:5000" and "/TestPort:5000" both
    // give 5000. The first parameter with the key decides: a bad number there gives 0, and later
    // ones are not read.
    size_t at = low.find(key);
    if (at == std::string::npos) continue;
    std::string v = low.substr(at + key.size());
    // An integer as a whole, else 0.
    size_t i = (!v.empty() && (v[0] == '-' || v[0] == '+')) ? 1 : 0;
    if (i == v.size() || !std::all_of(v.begin() + i, v.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return 0;
    long long n = 0;
    // Stopping once n reaches 2^32 keeps a long row of digits from overflowing it.
    for (size_t k = i; k < v.size() && n < 0x100000000LL; ++k) n = n * 10 + (v[k] - '0');
    if (n >= 0x100000000LL) return 0;  // not a 32-bit integer
    if (v[0] == '-') n = -n;
    // Only the low 16 bits remain: 70000 gives 4464 and -1 gives 65535.
    return static_cast<uint16_t>(static_cast<int32_t>(n));
  }
  return 0;
}

void TProbex::ReadCommandLine(const std::vector<std::string>& params) {
  TState& s = St();
  // The switch must be the whole parameter after a single - or /, so "--testmode" does not count.
  // Each call sets mode and port anew, and without the parameters they return to false and 0. No
  // lock is taken, so this must run before other threads send.
  s.testMode = std::any_of(params.begin(), params.end(), [](const std::string& p) {
    return p.size() > 1 && (p[0] == '-' || p[0] == '/') && LowerCase(p.substr(1)) == "testmode";
  });
  s.testPort = ReadTestPort(params);
}

void TProbex::ReadCommandLine() {
  ReadCommandLine(platform::ProcessArguments());
}

void TProbex::SetLibraryFolder(const std::string& folder) {
  TState& s = St();
  platform::TLockGuard g(s.mx);
  s.folder = folder;
  s.loadTried = false;
  s.sendToSocket = nullptr;
  s.stopListening = nullptr;
  s.handle = nullptr;  // a loaded library stays loaded
}

void TProbex::SendTestLog(const tNewErrorInfo& rec, TOpenArray args) {
  std::string form = FormText(rec);
  std::string text;
  try {
    // Without arguments the form is not formatted, so a percent sign in a finished text stays as
    // it is.
    text = args.empty() ? form : Format(form, args);
  } catch (...) {
    RethrowIfTaskTerminate();
    text = form;
    if (text.find(kIllegalParameters) == std::string::npos) text += kIllegalParameters;
  }
  TState& s = St();
  if (!s.testMode || s.testPort == 0 || !(rec.Code == 43 || NeedProcessForCode(rec.Code))) return;
  bool firstTry;
  bool loaded;
  bool found;
  TSendToSocket send;
  {
    platform::TLockGuard g(s.mx);
    // Must be read before EnsureLoaded, which sets loadTried.
    firstTry = !s.loadTried;
    loaded = EnsureLoaded(s);
    found = s.handle != nullptr;
    send = s.sendToSocket;
  }
  if (!loaded) {
    // A library without the entry is reported once; a missing library is silent.
    if (firstTry && found) RaiseCodedError(erProbexEntry, {"SendToSocket", kLibraryName});
    return;
  }
  // A line that cannot be built or sent is dropped, so trouble with the harness does not become an
  // error of the program.
  try {
    std::string line = FormatDateTime("dd.mm.yyyy hh:nn:ss:zzz", platform::Clock().Now()) + " " +
                       std::to_string(rec.Code) + ": " + text;
    send(line.c_str(), s.testPort);
  } catch (...) {
    RethrowIfTaskTerminate();
  }
}

void InitProbex() { TProbex::ReadCommandLine(); }

// The entry is copied under the lock and called outside it. It is null when no library was loaded
// or the library lacks it, and then nothing is done.
void DoneProbex() {
  TState& s = St();
  TStopListening stop;
  {
    platform::TLockGuard g(s.mx);
    stop = s.stopListening;
  }
  if (stop) stop();
}

}  // namespace qv
