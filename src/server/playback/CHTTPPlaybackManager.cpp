/*
 * Keeps playback sessions in a map keyed by id. Each entry is held by shared_ptr and also carries
 * the session's own AddRef/RemoveRef count. GetSession creates or finds sessions, and
 * RemoveSession gives references back. Stale sessions are swept both inside GetSession and by a
 * background thread that sleeps until the next sweep is due. RemoveSession and RemoveSessions
 * release the removed sessions only after m_lock is dropped.
 */
#include "server/playback/CHTTPPlaybackManager.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <system_error>
#include <vector>

#include "compat/system/Logger.h"
#include "compat/time/Clocks.h"
#include "compat/threads/ScopedLock.h"
#include "server/http/CHTTPResponse.h"

namespace {

CString Text(const char* format, long id) {
  CString s;
  s.Format(format, static_cast<int>(id));
  return s;
}

}  // namespace

CHTTPPlaybackManager::CHTTPPlaybackManager() : m_oSessions(10), m_nLastSweep(0), m_nCounter(0) {
  m_oSessions.InitHashTable(17, FALSE);
  // The sweep clock starts at construction, so the first sweep comes at least a minute later.
  m_nLastSweep = static_cast<uint32_t>(::GetTickCount());
}

CHTTPPlaybackManager::~CHTTPPlaybackManager() {
  StopSweeper();
  // The sweeper is stopped first so that it no longer touches the table while every session is
  // dropped.
  RemoveSessions(1);
}

CHTTPPlaybackSession* CHTTPPlaybackManager::NewSession(long id) { return new CHTTPPlaybackSession(id); }

uint64_t CHTTPPlaybackManager::Now() { return ::GetTickCount(); }

uint64_t CHTTPPlaybackManager::SweeperPollMs() { return SWEEP_INTERVAL_MS; }

// Called from GetSession under m_lock, so m_sweeperLock is taken second, as the lock order
// requires. The thread gets the current run number, which StopSweeper bumps to end it.
void CHTTPPlaybackManager::StartSweeper() {
  std::lock_guard<std::mutex> hold(m_sweeperLock);
  if (m_sweeper.joinable()) return;
  try {
    m_sweeper = std::thread(&CHTTPPlaybackManager::RunSweeper, this, m_nSweeperRun);
  } catch (const std::system_error& e) {
    // The requests still sweep; the next new session tries again.
    LogOutputLevel(3, __FILE__, __LINE__, __func__, "playback sweeper not started: %s", e.what());
  }
}

void CHTTPPlaybackManager::StopSweeper() {
  std::thread ending;
  {
    std::lock_guard<std::mutex> hold(m_sweeperLock);
    // Bumping the run makes the sweeper's wait predicate true. The thread is moved out so the join
    // happens without m_sweeperLock, which the sweeper needs to wake.
    ++m_nSweeperRun;
    ending = std::move(m_sweeper);
  }
  m_sweeperWake.notify_all();
  if (ending.joinable()) ending.join();
}

uint64_t CHTTPPlaybackManager::MsToNextSweep() {
  ScopedLock lock(m_lock);
  // Unsigned 32-bit subtraction stays right across a tick-count wrap: last 0xFFFFFF00 and now
  // 0x100 give 512.
  const uint32_t since = static_cast<uint32_t>(Now()) - m_nLastSweep;
  const uint64_t due = since >= SWEEP_INTERVAL_MS ? 0 : SWEEP_INTERVAL_MS - since;
  return std::min(due, SweeperPollMs());
}

void CHTTPPlaybackManager::RunSweeper(uint64_t run) {
  pthread_setname_np(pthread_self(), "ORVEX");
  for (;;) {
    // Read before the wait, without the sweeper's lock (the table's lock comes first).
    const uint64_t wait = MsToNextSweep();
    {
      std::unique_lock<std::mutex> hold(m_sweeperLock);
      // Returns true only when the run has changed, which ends the thread. A time-out falls
      // through to RemoveStaleSessions, which skips the sweep if it is not yet due.
      if (m_sweeperWake.wait_for(hold, std::chrono::milliseconds(wait), [&] { return m_nSweeperRun != run; }))
        return;
    }
    RemoveStaleSessions();
  }
}

CHTTPPlaybackManager::SessionPtr CHTTPPlaybackManager::Find(long id) {
  SessionPtr session;
  m_oSessions.Lookup(id, session);
  return session;
}

std::shared_ptr<CHTTPPlaybackSession> CHTTPPlaybackManager::GetSession(long id, CHTTPResponse* response) {
  ScopedLock lock(m_lock);
  RemoveStaleSessions();
  if (id == -1) {
    // When 100 sessions exist, the least recently used one is evicted first. Ids come from an
    // ever-growing counter, and the first reference is taken here.
    if (m_oSessions.GetCount() > MAX_PLAYBACK_SESSIONS - 1) RemoveOldestSession();
    const long newId = ++m_nCounter;
    SessionPtr session(NewSession(newId));
    session->AddRef();
    m_oSessions.SetAt(newId, session);
    StartSweeper();
    return session;
  }
  SessionPtr session = Find(id);
  if (!session) {
    if (response) response->AddErrorDescription(Text("Can not find session %d.", id));
    return nullptr;
  }
  session->AddRef();
  return session;
}

void CHTTPPlaybackManager::RemoveSession(long id, CHTTPResponse* response) {
  SessionPtr session;
  {
    ScopedLock lock(m_lock);
    session = Find(id);
    if (!session) {
      if (response) response->AddErrorDescription(Text("Session %d not found.", id));
      return;
    }
    // Only the last reference removes the entry: a session taken twice needs two RemoveSession
    // calls.
    if (session->RemoveRef() < 1) {
      m_oSessions.RemoveKey(id);
      if (response) response->AddStatus(Text("Session %d is closed.", id));
    }
  }
  // The last owner may be this one: the session then closes its files outside the table's lock.
  session.reset();
}

void CHTTPPlaybackManager::RemoveStaleSessions() {
  {
    ScopedLock lock(m_lock);
    const uint32_t now = static_cast<uint32_t>(Now());
    // Only one caller per interval gets past this point, and it stamps the time under the lock
    // before sweeping.
    if (now - m_nLastSweep < SWEEP_INTERVAL_MS) return;
    m_nLastSweep = now;
  }
  RemoveSessions(0);
}

void CHTTPPlaybackManager::RemoveSessions(int all) {
  // Let go after the table's lock (unless the caller holds it too): the last owner closes the
  // session's files, and no request waits for that.
  std::vector<SessionPtr> gone;
  // Declared after gone, the lock is released before gone destroys the removed sessions.
  ScopedLock lock(m_lock);
  POSITION pos = m_oSessions.GetStartPosition();
  std::vector<long> ids;
  while (pos) {
    long id = 0;
    SessionPtr session;
    m_oSessions.GetNextAssoc(pos, id, session);
    if (all || session->IsStaleSession(STALE_SECONDS)) {
      ids.push_back(id);
      gone.push_back(std::move(session));
    }
  }
  // Keys are removed after the walk so that the position stays valid.
  for (long id : ids) m_oSessions.RemoveKey(id);
}

void CHTTPPlaybackManager::RemoveOldestSession() {
  ScopedLock lock(m_lock);
  POSITION pos = m_oSessions.GetStartPosition();
  long oldestId = 0;
  bool have = false;
  CDateTime oldest;
  while (pos) {
    long id = 0;
    SessionPtr session;
    m_oSessions.GetNextAssoc(pos, id, session);
    const CDateTime used = session->LastUpdateTime();
    // On a tie, the first session met in map order is kept as the oldest.
    if (!have || used < oldest) {
      oldest = used;
      oldestId = id;
      have = true;
    }
  }
  if (have) m_oSessions.RemoveKey(oldestId);
}

int CHTTPPlaybackManager::IsPlay(long id) {
  ScopedLock lock(m_lock);
  SessionPtr s = Find(id);
  return s ? s->IsPlay() : 0;
}

void CHTTPPlaybackManager::SetPlayPause(long id, int play) {
  ScopedLock lock(m_lock);
  if (SessionPtr s = Find(id)) s->SetPlayPause(play);
}

long CHTTPPlaybackManager::Step(long id) {
  ScopedLock lock(m_lock);
  SessionPtr s = Find(id);
  return s ? s->Step() : 0;
}

void CHTTPPlaybackManager::SetStep(long id, long step) {
  ScopedLock lock(m_lock);
  if (SessionPtr s = Find(id)) s->SetStep(step);
}

unsigned int CHTTPPlaybackManager::TotalFrames(long id) {
  ScopedLock lock(m_lock);
  SessionPtr s = Find(id);
  return s ? s->TotalFrames() : 0;
}

void CHTTPPlaybackManager::SetTotalFrames(long id, unsigned int total) {
  ScopedLock lock(m_lock);
  if (SessionPtr s = Find(id)) s->SetTotalFrames(total);
}

int CHTTPPlaybackManager::GetCount() {
  ScopedLock lock(m_lock);
  return m_oSessions.GetCount();
}
