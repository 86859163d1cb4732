/*
 * Implements the login cache as two user-keyed maps of heap-allocated entries, plus a map of audit
 * times. The manager owns those entries and deletes them on purge, on release and at destruction.
 * Each add first purges entries past the 60 s lifetime, then inserts or refreshes, all under the
 * cache lock. Ages are unsigned tick differences compared against the lifetime. Construction
 * initialises COM before creating the two audit objects; destruction releases the entries, clears
 * the audit times, drops the audit objects and only then uninitialises COM.
 */
#include "server/http/CHTTPAuthenticationManager.h"

#include <cstring>
#include <vector>

#include "compat/threads/ScopedLock.h"
#include "compat/system/Win32Stubs.h"

namespace {

// Every one of the three maps gets a 17-bucket hash table.
constexpr UINT kBuckets = 17;

CString Dotted(unsigned int ip) {
  CString s;
  s.Format("%d.%d.%d.%d", (ip >> 24) & 0xFF, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF, ip & 0xFF);
  return s;
}

// A user name or password over 256 characters is never cached, so such logins reach the database
// every time.
bool Cacheable(const CString& user, const CString& password) {
  return user.GetLength() <= CHTTPAuthenticationManager::MAX_NAME_LENGTH &&
         password.GetLength() <= CHTTPAuthenticationManager::MAX_NAME_LENGTH;
}

// Exact comparison, embedded NULs and all.
bool SamePassword(const CString& a, const CString& b) {
  // Lengths are compared first, so memcmp never reads past the shorter string. It also compares
  // past embedded NULs, where a C string compare would stop.
  return a.GetLength() == b.GetLength() &&
         std::memcmp(static_cast<const char*>(a), static_cast<const char*>(b), static_cast<size_t>(a.GetLength())) == 0;
}

template <class MAP, class INFO>
void PurgeOlderThan(MAP& map, ULONGLONG now, ULONGLONG lifetime) {
  // Keys are collected first and removed after the walk, so removal does not disturb the POSITION
  // iteration.
  std::vector<CString> expired;
  POSITION pos = map.GetStartPosition();
  while (pos) {
    CString key;
    INFO* info = nullptr;
    map.GetNextAssoc(pos, key, info);
    // With an entry at tick 1000 and now at 61000, the age is 60000, which reaches the lifetime,
    // so the entry expires.
    if (now - info->m_nTick >= lifetime) expired.push_back(key);
  }
  for (const CString& key : expired) {
    INFO* info = nullptr;
    if (map.Lookup(key, info)) {
      // The map holds owning raw pointers, so each entry is deleted before its key is dropped.
      delete info;
      map.RemoveKey(key);
    }
  }
}

}  // namespace

CHTTPAuthenticationManager::CHTTPAuthenticationManager(std::function<ULONGLONG()> clock)
    : m_passed(10), m_failed(10), m_lastAudit(10), m_clock(std::move(clock)) {
  m_passed.InitHashTable(kBuckets);
  m_failed.InitHashTable(kBuckets);
  m_lastAudit.InitHashTable(kBuckets);
  // COM is initialised before the audit objects are created and is uninitialised only after they
  // are released.
  CoInitialize(nullptr);
  CreateAuditLogObject(m_pAudit, "HTTP");
  CreateUserAuditLogObject(m_pUserAudit);
}

CHTTPAuthenticationManager::~CHTTPAuthenticationManager() {
  // Entries are deleted under the cache lock, and the audit map under its own lock, so the two
  // locks are never held together.
  ReleaseAllAuthenticationInfo();
  {
    ScopedLock hold(m_auditLock);
    m_lastAudit.RemoveAll();
  }
  m_pUserAudit.reset();
  m_pAudit.reset();
  CoUninitialize();
}

int CHTTPAuthenticationManager::CheckExistingSession(const CString& user, const CString& password, int (&rights)[32],
                                                     _Authentication_Permissions& perms, int& notFailed) {
  ScopedLock hold(m_cacheLock);
  // notFailed starts at 1 and drops to 0 only on a fresh cached failure of this exact password.
  notFailed = 1;
  const ULONGLONG now = Now();
  CHTTPAuthenticationInfoPassed* passed = nullptr;
  if (m_passed.Lookup(user, passed) && SamePassword(passed->m_strPassword, password) &&
      now - passed->m_nTick < LOGIN_LIFETIME_MS) {
    // sizeof of the array reference is the full 32 ints.
    std::memcpy(rights, passed->m_nRights, sizeof(rights));
    perms = passed->m_permissions;
    return 1;
  }
  CHTTPAuthenticationInfoFailed* failed = nullptr;
  if (m_failed.Lookup(user, failed) && SamePassword(failed->m_strPassword, password) &&
      now - failed->m_nTick < LOGIN_LIFETIME_MS)
    notFailed = 0;
  return 0;
}

void CHTTPAuthenticationManager::PurgeExpiredLogins(ULONGLONG now) {
  PurgeOlderThan<decltype(m_passed), CHTTPAuthenticationInfoPassed>(m_passed, now, LOGIN_LIFETIME_MS);
  PurgeOlderThan<decltype(m_failed), CHTTPAuthenticationInfoFailed>(m_failed, now, LOGIN_LIFETIME_MS);
}

void CHTTPAuthenticationManager::AddAuthenticationSessionPassed(const CString& user, const CString& password,
                                                                const int (&rights)[32],
                                                                _Authentication_Permissions perms) {
  // The length check runs before the lock is taken, so over-long logins never contend for it.
  if (!Cacheable(user, password)) return;
  ScopedLock hold(m_cacheLock);
  const ULONGLONG now = Now();
  // Purging before the count check lets expired entries make room for new users.
  PurgeExpiredLogins(now);
  CHTTPAuthenticationInfoPassed* info = nullptr;
  if (!m_passed.Lookup(user, info)) {
    // A full map refuses only new users; a user already cached is still refreshed below.
    if (m_passed.GetCount() >= MAX_CACHED_LOGINS) return;
    info = new CHTTPAuthenticationInfoPassed();
    m_passed.SetAt(user, info);
  }
  // Refreshing replaces the password and restarts the 60 s lifetime. A cached failure for the same
  // user is left in place, but CheckExistingSession consults passes first.
  info->m_strUser = user;
  info->m_strPassword = password;
  info->m_nTick = now;
  std::memcpy(info->m_nRights, rights, sizeof(info->m_nRights));
  info->m_permissions = perms;
}

void CHTTPAuthenticationManager::AddAuthenticationSessionFailed(const CString& user, const CString& password) {
  if (!Cacheable(user, password)) return;
  ScopedLock hold(m_cacheLock);
  const ULONGLONG now = Now();
  PurgeExpiredLogins(now);
  CHTTPAuthenticationInfoFailed* info = nullptr;
  if (!m_failed.Lookup(user, info)) {
    if (m_failed.GetCount() >= MAX_CACHED_LOGINS) return;
    info = new CHTTPAuthenticationInfoFailed();
    m_failed.SetAt(user, info);
  }
  info->m_strUser = user;
  info->m_strPassword = password;
  info->m_nTick = now;
}

void CHTTPAuthenticationManager::AddAuditLog(const char* user, unsigned int ip, CString userAgent) {
  const ULONGLONG now = Now();
  CString key;
  // The key joins the user, the address and the first 256 characters of the agent, with no
  // separator between address and agent.
  key.Format("%s@%s%s", user ? user : "", static_cast<const char*>(Dotted(ip)),
             static_cast<const char*>(userAgent.Left(MAX_AGENT_KEY_LENGTH)));
  {
    // The lock guards the map only: the entry is queued after it is let go.
    ScopedLock hold(m_auditLock);
    ULONGLONG last = 0;
    // A success already audited for this key within the hour is dropped without being queued.
    if (m_lastAudit.Lookup(key, last) && now - last < AUDIT_INTERVAL_MS) return;
    // Forget keys whose hour has passed; when the map is still full this login is audited
    // without being remembered.
    std::vector<CString> expired;
    POSITION pos = m_lastAudit.GetStartPosition();
    while (pos) {
      CString k;
      ULONGLONG t = 0;
      m_lastAudit.GetNextAssoc(pos, k, t);
      if (now - t >= AUDIT_INTERVAL_MS) expired.push_back(k);
    }
    for (const CString& k : expired) m_lastAudit.RemoveKey(k);
    // When the map is full, an existing key is still refreshed, but a new key is not remembered.
    if (m_lastAudit.GetCount() < MAX_AUDIT_TIMES || m_lastAudit.Lookup(key, last)) m_lastAudit.SetAt(key, now);
  }
  CString details;
  details.Format("User Agent: %s", static_cast<const char*>(userAgent));
  // The entry is queued after the audit lock is let go; the throttled path above never reaches
  // here.
  AddAuditLogEntry(m_pAudit, CString("User Login: ") + (user ? user : ""), eErrorLevelInfo, "Network Log", details, 0,
                   "", Dotted(ip), 0);
}

void CHTTPAuthenticationManager::AddAuditLoginFailedLog(const char* user, unsigned int ip, CString userAgent) {
  CString details;
  details.Format("User Agent: %s", static_cast<const char*>(userAgent));
  // Failures are never throttled and are logged at notice level, one level above successes.
  AddAuditLogEntry(m_pAudit, CString("User Login Failed: ") + (user ? user : ""), eErrorLevelNotice, "Network Log",
                   details, 0, "", Dotted(ip), 0);
}

void CHTTPAuthenticationManager::AddUserAuditLoginFailedLog(const char* user) {
  // Queued only (never a database call), so no lock is needed around it.
  AddUserAuditLogEntry(m_pUserAudit, user ? user : "", "login_failed", "", "");
}

// Every entry is deleted before the maps are emptied, so no map is left holding freed pointers.
void CHTTPAuthenticationManager::ReleaseAllAuthenticationInfo() {
  ScopedLock hold(m_cacheLock);
  POSITION pos = m_passed.GetStartPosition();
  while (pos) {
    CString key;
    CHTTPAuthenticationInfoPassed* info = nullptr;
    m_passed.GetNextAssoc(pos, key, info);
    delete info;
  }
  m_passed.RemoveAll();
  pos = m_failed.GetStartPosition();
  while (pos) {
    CString key;
    CHTTPAuthenticationInfoFailed* info = nullptr;
    m_failed.GetNextAssoc(pos, key, info);
    delete info;
  }
  m_failed.RemoveAll();
}

// The counts are read under the lock that guards each map.
int CHTTPAuthenticationManager::GetPassedCount() {
  ScopedLock hold(m_cacheLock);
  return m_passed.GetCount();
}

int CHTTPAuthenticationManager::GetFailedCount() {
  ScopedLock hold(m_cacheLock);
  return m_failed.GetCount();
}

int CHTTPAuthenticationManager::GetAuditTimesCount() {
  ScopedLock hold(m_auditLock);
  return m_lastAudit.GetCount();
}
