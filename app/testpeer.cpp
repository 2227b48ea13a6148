// qv_testpeer: a small station of the kernel protocol that plays the cash
// server in end-to-end tests. It answers a fixed set of functions, raises
// given coded errors, fires events to its subscribers, and prints every
// coded error it processes to stderr ("CODE <n> <text>").
//
//   qv_testpeer --name CASH --listen 127.0.0.1:0 --keyfile FILE
//               [--peer NAME=HOST:PORT]... [--rights STATION=R1,R2|*]...
//               [--lifetime SECONDS]
//
// Prints "READY <port>" when it listens; ends at the end of its standard
// input, on a call of "PeerQuit", or when its lifetime (default 60 s) is over.
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>

#include "base/errors/errors.h"
#include "kernel/kestrix.h"
#include "kernel/modvane.h"

namespace {

using namespace qv;

std::atomic<bool> gQuit{false};
std::mutex gOutLock;

void PrintCodes(tNewErrorInfo& rec, bool&, void*, TOpenArray args) {
  std::string text = GetShortString(rec.Text);
  try {
    text = Format(text, args);
  } catch (...) {
  }
  std::lock_guard l(gOutLock);
  std::fprintf(stderr, "CODE %d %s\n", rec.Code, text.c_str());
  std::fflush(stderr);
}

void PeerEcho(const TArrayOfConst& args, TArrayOfConst& results) { results = args; }

// (code, text): raises that coded error with the text.
void PeerRaise(const TArrayOfConst& args, TArrayOfConst&) {
  int32_t code = static_cast<int32_t>(VarRecArrayInt64(args, 0, 5000));
  std::string text = VarRecArrayStr(args, 1, "failure");
  tErrorDescriptor d{code, true, false, false, true, 0, "%s", 0, 0};
  RaiseCodedError(d, {text});
}

// (event, payload): sends the event to every subscriber.
void PeerFire(const TArrayOfConst& args, TArrayOfConst&) {
  int32_t event = static_cast<int32_t>(VarRecArrayInt64(args, 0, 0));
  std::string payload = VarRecArrayStr(args, 1, "");
  std::string block(kestrix::kEventHeaderSize, '\0');
  int32_t size = static_cast<int32_t>(block.size() + payload.size());
  std::memcpy(block.data(), &size, 4);
  std::memcpy(block.data() + kestrix::kEventNumberOffset, &event, 4);
  block += payload;
  kestrix::AsynchSendEvent(reinterpret_cast<const uint8_t*>(block.data()), "", 0);
}

void PeerLongName(const TArrayOfConst&, TArrayOfConst& results) { results = TArrayOfConst{"long-name-ok"}; }
void PeerQuit(const TArrayOfConst&, TArrayOfConst&) { gQuit = true; }
void PeerRaw(std::string_view in, std::string& out) { out.assign(in.rbegin(), in.rend()); }

void Register(const char* name, void* handler, int32_t kind = modvane::fkVarRec, int32_t right = 0) {
  int32_t id = 0;
  modvane::RegisterServerFunction(nullptr, name, kind, right, 0, 0xFFFC, id, handler, 100);
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  kestrix::TKestrixOptions o;
  o.Name = "CASH";
  o.Listen = "127.0.0.1:0";
  int lifetime = 60;
  std::string keyFile;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i], v = argv[i + 1];
    size_t eq = v.find('=');
    std::string left = eq == std::string::npos ? v : v.substr(0, eq);
    for (char& c : left) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string right = eq == std::string::npos ? "" : v.substr(eq + 1);
    if (k == "--name") o.Name = v;
    else if (k == "--listen") o.Listen = v;
    else if (k == "--keyfile") keyFile = v;
    else if (k == "--lifetime") lifetime = std::max(1, std::atoi(v.c_str()));
    else if (k == "--peer") o.Peers[left] = right;
    else if (k == "--rights") {
      std::stringstream ss(right);
      std::string item;
      while (std::getline(ss, item, ',')) o.Rights[left].insert(item);
    } else {
      std::fprintf(stderr, "unknown switch %s\n", k.c_str());
      return 2;
    }
  }
  SetErrorObserver(&PrintCodes);
  std::string error;
  if (!kestrix::ReadKeyFile(keyFile, o.Key, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  Register("PeerEcho", reinterpret_cast<void*>(&PeerEcho));
  Register("PeerRaise", reinterpret_cast<void*>(&PeerRaise));
  Register("PeerFire", reinterpret_cast<void*>(&PeerFire));
  Register("PeerQuit", reinterpret_cast<void*>(&PeerQuit));
  Register("PeerGuarded", reinterpret_cast<void*>(&PeerEcho), modvane::fkVarRec, 42);
  Register("PeerAnswerUnderAFortyCharacterLongName!!", reinterpret_cast<void*>(&PeerLongName));
  Register("PeerRaw", reinterpret_cast<void*>(&PeerRaw), modvane::fkOwnParams);
  if (!kestrix::RPCInitWithOptions(o)) {
    std::fprintf(stderr, "cannot start: %s\n", LastErrorMessage().c_str());
    return 1;
  }
  std::printf("READY %u\n", kestrix::ProcessNode()->ListenPort());
  std::fflush(stdout);

  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(lifetime);
  while (!gQuit && std::chrono::steady_clock::now() < end) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (::poll(&p, 1, 100) > 0) {
      char buf[256];
      if (::read(STDIN_FILENO, buf, sizeof buf) <= 0) break;
    }
  }
  kestrix::RPCFinalize();
  return 0;
}
