// Splits the relay host string of the tunnel forms (after their "[T]"/"[U]"/"[F]" prefix):
// "target@relay:port", split at every "@" and ":". A missing relay host means default cloud
// endpoint 3 (none is shipped, so address 0), a missing port 443; a relay host that does not
// resolve gives address 0.
#pragma once

#include "compat/system/Win32Types.h"

class CHostAddressParser {
 public:
  static constexpr WORD DEFAULT_RELAY_PORT = 443;
  static constexpr int TARGET_NAME_SIZE = 4096;

  explicit CHostAddressParser(const char* host);

  // The target name, cut to 4095 characters.
  const char* GetTargetName() const { return m_szTargetName; }
  // Host byte order; 0 when the relay host did not resolve.
  DWORD GetRelayAddress() const { return m_dwRelayIP; }
  WORD GetRelayPort() const { return m_wRelayPort; }

  // The first IPv4 address of a name or dotted text, host byte order, resolved under the
  // resolver lock; 0 when it does not resolve.
  static DWORD Resolve(const char* name);

 private:
  char m_szTargetName[TARGET_NAME_SIZE];
  DWORD m_dwRelayIP;
  WORD m_wRelayPort;
};
