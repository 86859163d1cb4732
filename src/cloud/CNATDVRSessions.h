// The live relay tunnel sessions of the tunnel client: one per "CONT" the relay sends.
//
// CreateSession is called on the listen thread, RemoveStaleSessions and GetCount by it and by
// the owner; each session's thread, as it ends, takes its own session out and deletes it, so
// an ended session's thread, sockets and event go at once rather than at the next relay
// message. m_lock guards the list and the cap; no session is ever joined with it held, since
// an ending session thread waits for it to let itself go.
#pragma once

#include <mutex>
#include <vector>

class CNATDVRSessionBase;
class CNATDVRSessionTCP;

class CNATDVRSessions {
 public:
  // Live sessions at most; a further "CONT" is refused until one ends.
  static constexpr size_t DEFAULT_MAX_SESSIONS = 64;

  CNATDVRSessions() = default;
  ~CNATDVRSessions();
  CNATDVRSessions(const CNATDVRSessions&) = delete;
  CNATDVRSessions& operator=(const CNATDVRSessions&) = delete;

  // type non-zero: a TCP session, started. Type 0 creates nothing (logged). Result 0.
  int CreateSession(unsigned int address, unsigned short port, unsigned int token, unsigned int type,
                    const char* serial, const char* relayAddress, unsigned short relayPort);
  // Deletes every session (all non-zero) or every ended one, waiting for their threads.
  void RemoveStaleSessions(int all);

  size_t GetCount();
  void SetMaxSessions(size_t n) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    m_nMax = n;
  }

 private:
  // On the session's own thread, as it ends: deletes the session unless RemoveStaleSessions
  // already took it (and is waiting for this thread).
  void OnSessionThreadEnd(CNATDVRSessionTCP* session);

  std::recursive_mutex m_lock;
  std::vector<CNATDVRSessionBase*> m_sessions;
  size_t m_nMax = DEFAULT_MAX_SESSIONS;
};
