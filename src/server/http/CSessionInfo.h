// What the daemon can tell about one connection: peer address and port, the local time of its
// last activity, and a marker set when nothing changed since the caller's last copy.
#pragma once

#include "compat/system/Win32Types.h"

struct CSessionInfo {
  DWORD dwIP = 0;    // peer IPv4, host order
  DWORD dwPort = 0;  // peer port
  SYSTEMTIME stLastActivity = {};
  DWORD dwUnchanged = 0;
};
