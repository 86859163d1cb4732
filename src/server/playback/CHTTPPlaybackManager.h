// The process-wide table of HTTP playback sessions, shared by every HTTP request thread.
//
// A command takes a session (and one protocol reference to it) with GetSession and gives the
// reference back with RemoveSession; a session leaves the table when its last reference is
// given back, when it is the least recently used one at the 101st creation, or at a sweep
// after ten idle minutes. The table and every caller hold the session by shared_ptr, so a
// session leaving the table is destroyed only once no request uses it any more.
//
// Sweeps run inside GetSession and on the table's sweeper thread, at most once a minute
// either way: a session left idle is closed (its recording and index let go) within a minute
// of its ten idle minutes even when no playback request comes. The sweeper starts with the
// first new session and ends at StopSweeper or with the table.
//
// Called from the HTTP request threads and the sweeper. m_lock guards the table, the counter
// and the last sweep time; m_sweeperLock guards the sweeper thread and its run number. Lock
// order: m_lock, then m_sweeperLock (the sweeper takes m_lock only without its own lock).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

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

  // Ends the sweeper thread, also in the middle of its wait, and returns once it has ended (a
  // sweep under way is finished first). The next new session starts it again.
  void StopSweeper();

 protected:
  // The clock of the sweep interval (GetTickCount).
  virtual uint64_t Now();
  // A new session with that id (tests give sessions of their own).
  virtual CHTTPPlaybackSession* NewSession(long id);
  // The longest the sweeper sleeps between two looks at Now() (tests whose clock jumps look
  // often). A subclass overriding this or Now calls StopSweeper in its destructor.
  virtual uint64_t SweeperPollMs();

 private:
  using SessionPtr = std::shared_ptr<CHTTPPlaybackSession>;
  SessionPtr Find(long id);
  // Under m_lock: starts the sweeper unless it runs.
  void StartSweeper();
  void RunSweeper(uint64_t run);
  // Milliseconds until the next sweep is due, at most SweeperPollMs.
  uint64_t MsToNextSweep();

  CMap<long, long, SessionPtr, const SessionPtr&> m_oSessions;
  CMutexrRecursive m_lock;
  uint32_t m_nLastSweep;
  long m_nCounter;

  std::mutex m_sweeperLock;
  std::condition_variable m_sweeperWake;
  std::thread m_sweeper;
  uint64_t m_nSweeperRun = 0;  // a sweeper ends once this is no longer the run it started with
};
