#include "server/StopSignals.h"

#include <csignal>
#include <pthread.h>
#include <thread>

#include "compat/Logger.h"
#include "server/CNTService.h"

void StopOnSignals(CNTService& service) {
  signal(SIGPIPE, SIG_IGN);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // The stop runs on an ordinary thread, not in a signal handler, so it may lock and log.
  // Only the first signal touches the service: Run cannot return (and the service cannot be
  // destroyed) before that Stop, and later signals are only acknowledged.
  std::thread([set, &service] {
    bool stopping = false;
    for (;;) {
      int sig = 0;
      if (sigwait(&set, &sig) != 0) continue;
      if (stopping) {
        LogOutputLevel(6, __FILE__, __LINE__, "StopOnSignals", "signal %d received, already stopping", sig);
        continue;
      }
      stopping = true;
      LogOutputLevel(6, __FILE__, __LINE__, "StopOnSignals", "signal %d received, stopping", sig);
      service.Stop();
    }
  }).detach();
}
