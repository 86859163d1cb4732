// The counts of one RTSP server instance's client connections and media sources, which its stop
// waits on. Everything of GStreamer's that reports to it (each media's source, each client's
// "closed" signal) holds it by shared_ptr rather than holding the server: a stop that gives up
// waiting for a client that never reads leaves such objects behind, and they must find
// something alive when they end, long after the server is gone.
//
// Called from any thread (GStreamer's client and media threads, the server's thread, the stop);
// m_lock guards the counts.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

class CRtspClientCounts {
 public:
  // Called (under the counts' lock) each time a source is made, until cleared with nullptr.
  void SetOnSourceCreated(std::function<void()> callback);
  void SourceCreated();
  void SourceDestroyed();
  int GetSourceCount();
  // Counts a new connection; true when it is over the cap.
  bool ConnectionOpened(int cap);
  void ConnectionClosed();
  int GetConnectionCount();
  // Waits until no source and no connection is left, or the deadline passes; between waits of
  // at most 20 ms runs poll (the server's context). True when none is left.
  bool WaitUntilEmpty(std::chrono::steady_clock::time_point deadline, const std::function<void()>& poll);

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  int m_nSources = 0;
  int m_nConnections = 0;
  std::function<void()> m_onSourceCreated;
};
