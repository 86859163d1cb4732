#include "cloud/CNATDVRSessions.h"

#include "cloud/CNATDVRSessionTCP.h"
#include "compat/system/Logger.h"

CNATDVRSessions::~CNATDVRSessions() { RemoveStaleSessions(1); }

int CNATDVRSessions::CreateSession(unsigned int address, unsigned short port, unsigned int token, unsigned int type,
                                   const char* serial, const char* relayAddress, unsigned short relayPort) {
  if (type == 0) {
    LogOutputLevel(3, "../..//ORVEXCPP/NATTraversal/NATDVRSessions", 30, __func__, "ORVEX Ignored Assert");
    return 0;
  }
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  RemoveStaleSessions(0);
  // Every session is a thread and two sockets; a relay asking for more is refused.
  if (m_sessions.size() >= m_nMax) {
    LogOutputLevel(4, __FILE__, __LINE__, __func__, "Relay session refused: %zu sessions already", m_sessions.size());
    return 0;
  }
  auto* session = new CNATDVRSessionTCP(address, port, token, serial, relayAddress, relayPort);
  session->StartStop(1);
  m_sessions.push_back(session);
  return 0;
}

void CNATDVRSessions::RemoveStaleSessions(int all) {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  // Every session is told first, so they wind down together rather than one after another.
  if (all)
    for (CNATDVRSessionBase* session : m_sessions)
      if (auto* tcp = dynamic_cast<CNATDVRSessionTCP*>(session)) tcp->SignalEnd();
  for (auto it = m_sessions.begin(); it != m_sessions.end();) {
    if (all || (*it)->IsStopped()) {
      delete *it;
      it = m_sessions.erase(it);
    } else {
      ++it;
    }
  }
}

size_t CNATDVRSessions::GetCount() {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  return m_sessions.size();
}
