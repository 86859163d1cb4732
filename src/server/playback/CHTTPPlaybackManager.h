// The process-wide table of HTTP playback sessions, shared by every HTTP request thread.
//
// A command takes a session (and one protocol reference to it) with GetSession and gives the
// reference back with RemoveSession; a session leaves the table when its last reference is
// given back, when it is the least recently used one at the 101st creation, or at a sweep
// after ten idle minutes. The table and every caller hold the session by shared_ptr, so a
// session leaving the table is destroyed only once no request uses it any more.
#pragma once

#include <cstdint>
#include <memory>

#include "compat/collections/CMap.h"
#include "compat/threads/CMutexrRecursive.h"
#include "server/playback/CHTTPPlaybackSession.h"

class CHTTPResponse;

class CHTTPPlaybackManager {
 public:
  static constexpr int MAX_PLAYBACK_SESSIONS = 100;
  static constexpr uint64_t SWEEP_INTERVAL_MS = 60000;
  static constexpr unsigned int STALE_SECONDS = 600;

  CHTTPPlaybackManager();
  virtual ~CHTTPPlaybackManager();
  CHTTPPlaybackManager(const CHTTPPlaybackManager&) = delete;
  CHTTPPlaybackManager& operator=(const CHTTPPlaybackManager&) = delete;

  // id -1: a new session (the least recently used one makes room when the table is full).
  // Otherwise the session with one more reference, or empty with "Can not find session %d.".
  std::shared_ptr<CHTTPPlaybackSession> GetSession(long id, CHTTPResponse* response);
  // Gives one reference back; the last one takes the session out of the table ("Session %d is
  // closed."). An unknown id: "Session %d not found.".
  void RemoveSession(long id, CHTTPResponse* response);
  // At most once a minute: the sessions idle for more than ten minutes leave the table.
  void RemoveStaleSessions();
  // Every session (all set) or the idle ones.
  void RemoveSessions(int all);
  void RemoveOldestSession();

  // Forwarded to the session; an unknown id reads 0 and writes nothing. No reference is taken.
  int IsPlay(long id);
  void SetPlayPause(long id, int play);
  long Step(long id);
  void SetStep(long id, long step);
  unsigned int TotalFrames(long id);
  void SetTotalFrames(long id, unsigned int total);

  int GetCount();

 protected:
  // The clock of the sweep (GetTickCount).
  virtual uint64_t Now();
  // A new session with that id (tests give sessions of their own).
  virtual CHTTPPlaybackSession* NewSession(long id);

 private:
  using SessionPtr = std::shared_ptr<CHTTPPlaybackSession>;
  SessionPtr Find(long id);

  CMap<long, long, SessionPtr, const SessionPtr&> m_oSessions;
  CMutexrRecursive m_lock;
  uint32_t m_nLastSweep;
  long m_nCounter;
};
