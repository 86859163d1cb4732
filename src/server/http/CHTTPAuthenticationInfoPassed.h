// A cached successful login: the password that passed, when, and the rights it gave.
#pragma once

#include "compat/strings/CString.h"
#include "compat/system/Win32Types.h"
#include "server/http/_Authentication_Permissions.h"

class CHTTPAuthenticationInfoPassed {
 public:
  CHTTPAuthenticationInfoPassed() = default;
  virtual ~CHTTPAuthenticationInfoPassed();

  CString m_strUser;
  CString m_strPassword;
  ULONGLONG m_nTick = 0;
  int m_nRights[32] = {};
  _Authentication_Permissions m_permissions;
};
