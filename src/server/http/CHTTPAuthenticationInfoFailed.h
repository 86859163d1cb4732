// A cached failed login: the password that failed and when.
#pragma once

#include "compat/strings/CString.h"
#include "compat/system/Win32Types.h"

class CHTTPAuthenticationInfoFailed {
 public:
  CHTTPAuthenticationInfoFailed() = default;
  virtual ~CHTTPAuthenticationInfoFailed();

  CString m_strUser;
  CString m_strPassword;
  ULONGLONG m_nTick = 0;
};
