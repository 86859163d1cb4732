#include "cloud/CNATDVRSessions.h"

#include <algorithm>

#include "cloud/CNATDVRSessionTCP.h"
#include "compat/system/Logger.h"

CNATDVRSessions::~CNATDVRSessions() { RemoveStaleSessions(1); }

int CNATDVRSessions::CreateSession(unsigned int address, unsigned short port, unsigned int token, unsigned int type,
                                   const char* serial, const char* relayAddress, unsigned short relayPort) {
  if (type == 0) {
    LogOutputLevel(3, "../..//ORVEXCPP/NATTraversal/NATDVRSessions", 30, __func__, "ORVEX Ignored Assert");
    return 0;
  }
  // Sessions whose end is signalled but whose thread has not yet let them go count no more.
  RemoveStaleSessions(0);
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  // Every session is a thread and two sockets; a relay asking for more is refused.
  if (m_sessions.size() >= m_nMax) {
    LogOutputLevel(4, __FILE__, __LINE__, __func__, "Relay session refused: %zu sessions already", m_sessions.size());
    return 0;
  }
  auto* session = new CNATDVRSessionTCP(address, port, token, serial, relayAddress, relayPort);
  session->OnThreadEnd([this](CNATDVRSessionTCP* ended) { OnSessionThreadEnd(ended); });
  // Listed before its thread runs (which waits for the lock to end), so that thread finds it.
  m_sessions.push_back(session);
  session->StartStop(1);
  return 0;
}

void CNATDVRSessions::OnSessionThreadEnd(CNATDVRSessionTCP* session) {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  auto it = std::find(m_sessions.begin(), m_sessions.end(), session);
  if (it == m_sessions.end()) return;  // taken by RemoveStaleSessions, which joins this thread
  m_sessions.erase(it);
  // From its own thread the session's thread is detached, not joined, and ends on its return.
  delete session;
}

void CNATDVRSessions::RemoveStaleSessions(int all) {
  std::vector<CNATDVRSessionBase*> gone;
  {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    // Every session is told first, so they wind down together rather than one after another.
    if (all)
      for (CNATDVRSessionBase* session : m_sessions)
        if (auto* tcp = dynamic_cast<CNATDVRSessionTCP*>(session)) tcp->SignalEnd();
    auto keep = std::stable_partition(m_sessions.begin(), m_sessions.end(),
                                      [&](CNATDVRSessionBase* s) { return !all && !s->IsStopped(); });
    gone.assign(keep, m_sessions.end());
    m_sessions.erase(keep, m_sessions.end());
  }
  // Joined without the lock: a thread that is ending waits for it before it finds itself gone.
  for (CNATDVRSessionBase* session : gone) delete session;
}

size_t CNATDVRSessions::GetCount() {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  return m_sessions.size();
}
