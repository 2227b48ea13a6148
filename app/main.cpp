// Entry point of the printer server.
#include <csignal>
#include <cstdio>

#include "base/version.h"

int main(int argc, char** argv) {
  // Block the stop signals before any thread starts so that only this wait sees them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  std::printf("QuorvelPrnServer %s\n", qv::ProgramVersion().c_str());
  std::fflush(stdout);

  int sig = 0;
  sigwait(&stop, &sig);
  std::printf("Stopping on signal %d\n", sig);
  return 0;
}
