// The daemon's login cache and login audit.
//
// Successful and failed logins are cached by user name for 60 s, so that the requests of one
// page do not each ask the database; a password must match the cached one exactly. Failed
// entries only ever answer for the very password that failed, so a wrong spelling never
// shuts out the right one. Logins are audited: failures every time, successes at most once
// an hour per user, address and browser.
//
// All three maps are bounded: entries past their lifetime are purged whenever one is added,
// each map holds at most a fixed number of entries (a login that finds its map full is
// simply not cached, or its audit not throttled), and over-long user names are never cached.
//
// The cache lock guards the two login maps; the audit lock guards the audit-time map only:
// audit entries are queued (never written to a database) after it is let go, so a slow audit
// database holds up no login. The two locks are never held together.
#pragma once

#include <functional>
#include <memory>

#include "common/audit/CAudit.h"
#include "common/audit/CUserAudit.h"
#include "compat/collections/CMap.h"
#include "compat/time/Clocks.h"
#include "compat/threads/CMutexrRecursive.h"
#include "compat/strings/CString.h"
#include "compat/system/Win32Types.h"
#include "server/http/CHTTPAuthenticationInfoFailed.h"
#include "server/http/CHTTPAuthenticationInfoPassed.h"
#include "server/http/_Authentication_Permissions.h"

class CHTTPAuthenticationManager {
 public:
  static constexpr ULONGLONG LOGIN_LIFETIME_MS = 60000;
  static constexpr ULONGLONG AUDIT_INTERVAL_MS = 3600000;
  static constexpr int MAX_CACHED_LOGINS = 1024;
  static constexpr int MAX_AUDIT_TIMES = 4096;
  static constexpr int MAX_NAME_LENGTH = 256;
  // Characters of the user agent that take part in the audit key.
  static constexpr int MAX_AGENT_KEY_LENGTH = 256;

  // clock: milliseconds (GetTickCount when empty); tests pass their own.
  explicit CHTTPAuthenticationManager(std::function<ULONGLONG()> clock = nullptr);
  virtual ~CHTTPAuthenticationManager();
  CHTTPAuthenticationManager(const CHTTPAuthenticationManager&) = delete;
  CHTTPAuthenticationManager& operator=(const CHTTPAuthenticationManager&) = delete;

  // 1 with the rights copied for a fresh cached pass of this exact password. Otherwise 0,
  // with notFailed 0 when a fresh failure of this exact password is cached, else 1.
  int CheckExistingSession(const CString& user, const CString& password, int (&rights)[32],
                           _Authentication_Permissions& perms, int& notFailed);
  void AddAuthenticationSessionPassed(const CString& user, const CString& password, const int (&rights)[32],
                                      _Authentication_Permissions perms);
  void AddAuthenticationSessionFailed(const CString& user, const CString& password);

  // "User Login: " at most once an hour per user, address and agent.
  void AddAuditLog(const char* user, unsigned int ip, CString userAgent);
  // "User Login Failed: " every time.
  void AddAuditLoginFailedLog(const char* user, unsigned int ip, CString userAgent);
  // "login_failed" in the user audit.
  void AddUserAuditLoginFailedLog(const char* user);

  void ReleaseAllAuthenticationInfo();

  // Entries held, for tests of the bounds.
  int GetPassedCount();
  int GetFailedCount();
  int GetAuditTimesCount();

  ULONGLONG Now() const { return m_clock ? m_clock() : GetTickCount(); }

 private:
  void PurgeExpiredLogins(ULONGLONG now);

  CMap<CString, const char*, CHTTPAuthenticationInfoPassed*, CHTTPAuthenticationInfoPassed*> m_passed;
  CMap<CString, const char*, CHTTPAuthenticationInfoFailed*, CHTTPAuthenticationInfoFailed*> m_failed;
  CMutexrRecursive m_cacheLock;
  std::shared_ptr<CAudit> m_pAudit;
  std::shared_ptr<CUserAudit> m_pUserAudit;
  CMap<CString, const char*, ULONGLONG, ULONGLONG> m_lastAudit;
  CMutexrRecursive m_auditLock;
  std::function<ULONGLONG()> m_clock;
};
