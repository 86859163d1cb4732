// The host's MAC address text, which names every RTMP push ("...<MAC>Camera<n>"). Looked up
// at program start and, while none was found, again when asked (at most ten more times).
#pragma once

#include <mutex>

#include "compat/strings/CString.h"

class CMacAddress {
 public:
  CMacAddress();
  CString CGetMacAddress();
  int IsFound();

 private:
  std::mutex m_lock;
  CString m_strMac;
  int m_bFound = 0;
  int m_nRetries = 0;
};

// The one instance.
CMacAddress& GetMacAddressInstance();
