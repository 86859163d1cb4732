// What every relay tunnel session has: the relay it talks to, and a start/stop pair.
#pragma once

#include "compat/strings/CString.h"

class CNATDVRSessionBase {
 public:
  CNATDVRSessionBase(const char* relayAddress, unsigned short relayPort)
      : m_strRelayAddress(relayAddress ? relayAddress : ""), m_nRelayPort(relayPort) {}
  virtual ~CNATDVRSessionBase() = default;
  CNATDVRSessionBase(const CNATDVRSessionBase&) = delete;
  CNATDVRSessionBase& operator=(const CNATDVRSessionBase&) = delete;

  virtual int StartStop(int) { return 1; }
  virtual int IsStopped() { return 0; }

 protected:
  CString m_strRelayAddress;
  unsigned short m_nRelayPort;
};
