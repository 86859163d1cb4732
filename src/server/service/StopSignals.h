// Orderly shut-down on SIGTERM and SIGINT.
#pragma once

#include <thread>

class CNTService;

// Blocks SIGTERM and SIGINT in the calling thread (and so in every thread started after it)
// and starts a thread that waits for them and stops the service. SIGPIPE is ignored
// process-wide: a peer that goes away must never end the server. Made before any other
// thread is started; destroyed before the service, since it joins the thread that may still
// be stopping it.
class StopSignals {
 public:
  explicit StopSignals(CNTService& service);
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  int m_signals = -1;  // signalfd of SIGTERM and SIGINT
  int m_quit[2] = {-1, -1};
  std::thread m_thread;
};
