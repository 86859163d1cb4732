#include "server/playback/CHTTPPlaybackManager.h"

#include <vector>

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
  m_nLastSweep = static_cast<uint32_t>(::GetTickCount());
}

CHTTPPlaybackManager::~CHTTPPlaybackManager() { RemoveSessions(1); }

CHTTPPlaybackSession* CHTTPPlaybackManager::NewSession(long id) { return new CHTTPPlaybackSession(id); }

uint64_t CHTTPPlaybackManager::Now() { return ::GetTickCount(); }

CHTTPPlaybackManager::SessionPtr CHTTPPlaybackManager::Find(long id) {
  SessionPtr session;
  m_oSessions.Lookup(id, session);
  return session;
}

std::shared_ptr<CHTTPPlaybackSession> CHTTPPlaybackManager::GetSession(long id, CHTTPResponse* response) {
  ScopedLock lock(m_lock);
  RemoveStaleSessions();
  if (id == -1) {
    if (m_oSessions.GetCount() > MAX_PLAYBACK_SESSIONS - 1) RemoveOldestSession();
    const long newId = ++m_nCounter;
    SessionPtr session(NewSession(newId));
    session->AddRef();
    m_oSessions.SetAt(newId, session);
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
    if (session->RemoveRef() < 1) {
      m_oSessions.RemoveKey(id);
      if (response) response->AddStatus(Text("Session %d is closed.", id));
    }
  }
  // The last owner may be this one: the session then closes its files outside the table's lock.
  session.reset();
}

void CHTTPPlaybackManager::RemoveStaleSessions() {
  ScopedLock lock(m_lock);
  const uint32_t now = static_cast<uint32_t>(Now());
  if (now - m_nLastSweep > SWEEP_INTERVAL_MS - 1) {
    RemoveSessions(0);
    m_nLastSweep = now;
  }
}

void CHTTPPlaybackManager::RemoveSessions(int all) {
  ScopedLock lock(m_lock);
  POSITION pos = m_oSessions.GetStartPosition();
  std::vector<long> gone;
  while (pos) {
    long id = 0;
    SessionPtr session;
    m_oSessions.GetNextAssoc(pos, id, session);
    if (all || session->IsStaleSession(STALE_SECONDS)) gone.push_back(id);
  }
  for (long id : gone) m_oSessions.RemoveKey(id);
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
