/*
 * Turns SIGTERM and SIGINT into a call of the service's Stop on an ordinary thread. The
 * constructor blocks both signals, reads them through a signalfd and starts the waiting thread.
 * The destructor wakes that thread through a pipe, joins it, then closes the descriptors.
 */
#include "server/service/StopSignals.h"

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "compat/system/Logger.h"
#include "server/service/CNTService.h"

StopSignals::StopSignals(CNTService& service) {
  signal(SIGPIPE, SIG_IGN);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  // Blocking must come before signalfd, or the default action would end the process instead of
  // queuing the signal on the descriptor.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  m_signals = signalfd(-1, &set, SFD_CLOEXEC);
  // On failure no thread starts, so the destructor only closes whichever descriptors did open.
  if (m_signals < 0 || pipe2(m_quit, O_CLOEXEC) != 0) {
    LogOutputLevel(3, __FILE__, __LINE__, "StopSignals", "cannot wait for stop signals");
    return;
  }
  // The stop runs on an ordinary thread, not in a signal handler, so it may lock and log.
  // Only the first signal touches the service; later ones are only acknowledged.
  m_thread = std::thread([this, &service] {
    bool stopping = false;
    for (;;) {
      pollfd fds[2] = {{m_signals, POLLIN, 0}, {m_quit[0], POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) continue;
      // The quit pipe is checked first, so the destructor's wake-up ends the loop even when a
      // signal is also pending.
      if (fds[1].revents) return;
      signalfd_siginfo info;
      if (read(m_signals, &info, sizeof info) != ssize_t(sizeof info)) continue;
      const int sig = int(info.ssi_signo);
      if (stopping) {
        LogOutputLevel(6, __FILE__, __LINE__, "StopOnSignals", "signal %d received, already stopping", sig);
        continue;
      }
      stopping = true;
      LogOutputLevel(6, __FILE__, __LINE__, "StopOnSignals", "signal %d received, stopping", sig);
      service.Stop();
    }
  });
}

StopSignals::~StopSignals() {
  if (m_thread.joinable()) {
    if (write(m_quit[1], "q", 1) != 1) LogOutputLevel(3, __FILE__, __LINE__, "StopSignals", "cannot end the signal thread");
    m_thread.join();
  }
  for (int fd : {m_signals, m_quit[0], m_quit[1]})
    if (fd >= 0) close(fd);
}
