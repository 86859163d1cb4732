/*
 * Holds one key binding (root, user, key path, open handle) together with a database connection
 * and a memcached client. It turns value reads, writes and deletes into stored-procedure calls on
 * the settings database. Reads try the cache first and fill it after a database hit; writes and
 * deletes touch the cache only after the database statement succeeded. Cache keys are built from
 * user, key path and value name, so SetRoot must set the user before values are read or written.
 */
#include "common/settings/RegistryNode.h"

#include <cstdlib>

#include "common/settings/CommaDelimitedHexString.h"
#include "common/database/OrvexSQL.h"
#include "common/system/Paths.h"
#include "common/settings/RegistrySQL.h"
#include "compat/system/Logger.h"

namespace {

CString Q(const char* text) { return RegistrySQLText(text); }

}  // namespace

RegistryNode::RegistryNode(const CString& keyPath, HKEY root)
    : m_hKey(nullptr), m_strKeyPath(keyPath), m_hRoot(root), m_oDatabase(0, 0) {}

RegistryNode::~RegistryNode() { CloseKey(); }

// Any other root keeps the previous user, which is empty after construction, yet still opens the
// root and sets the connection string. m_hKey ends up as the root opened read-only, or null.
void RegistryNode::SetRoot(HKEY root, unsigned int options) {
  m_hRoot = root;
  if (root == HKEY_LOCAL_MACHINE || root == HKEY_CURRENT_USER)
    m_strUser = GetRegistryUser(root);
  else
    LogOutputLevel(3, __FILE__, __LINE__, __func__, "Invaid hKey parameter");
  CloseKey();
  if (RegOpenKeyEx(root, nullptr, options, KEY_READ, &m_hKey) != ERROR_SUCCESS) {
    m_hKey = nullptr;
    LogOutputLevel(3, __FILE__, __LINE__, __func__, "Open Root Key failed");
  }
  m_oDatabase.SetConnectionString(OrvexSQL::GetOrvexSettingsConnectionString());
}

void RegistryNode::CloseKey() {
  RegCloseKey(m_hKey);
  // Cleared, so that a second close cannot reach a record handed out to someone else since.
  m_hKey = nullptr;
}

// The path is bound before the open is tried. A failed open therefore still rebinds later
// statements and cache keys, leaves m_hKey null, and only the return value tells the two cases
// apart.
int RegistryNode::OpenPath(CString path, unsigned int options, unsigned int access) {
  AppendRegistryBackslash(path);
  m_strKeyPath = path;
  CloseKey();
  HKEY key = nullptr;
  if (RegOpenKeyEx(m_hRoot, path, options, access, &key) != ERROR_SUCCESS) return 0;
  m_hKey = key;
  return 1;
}

// failFormat receives the statement text as its one %s argument.
int RegistryNode::RunStatement(const CString& sql, const char* failFormat, CString* value) {
  if (ExecuteSQL(sql, value)) return 1;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  LogOutputLevel(3, __FILE__, __LINE__, __func__, failFormat, (const char*)sql);
#pragma GCC diagnostic pop
  return 0;
}

// An empty result is never cached, so an empty value goes to the database on every read. A failed
// statement also yields an empty text, and callers cannot tell it from an empty value.
CString RegistryNode::ReadValueText(const char* name, const CString& typedDefault, const char* failFormat) {
  CString key, value;
  if (CacheRead(name, &key, &value)) return value;
  CString sql;
  sql.Format("dbo.sp_get_registry_key '%s', '%s', '%s', '%s'", (const char*)Q(m_strUser), (const char*)Q(m_strKeyPath),
             (const char*)Q(name), (const char*)Q(typedDefault));
  if (!RunStatement(sql, failFormat, &value)) return CString();
  if (!value.IsEmpty()) CacheWrite(name, value, 0);
  return value;
}

// A cache write that fails does not change the result, because the value is already in the
// database.
LONG RegistryNode::WriteValueText(const char* name, const CString& sqlText, const CString& cachedText) {
  if (!name) name = "";
  CString sql;
  sql.Format("dbo.sp_set_registry_key '%s', '%s', '%s', '%s'", (const char*)Q(m_strUser), (const char*)Q(m_strKeyPath),
             (const char*)Q(name), (const char*)Q(sqlText));
  if (!RunStatement(sql, "WriteValue Failed:%s", nullptr)) return ERROR_BAD_COMMAND;
  CacheWrite(name, cachedText, 0);
  return ERROR_SUCCESS;
}

// A null bytes pointer writes just the prefix. Otherwise all length bytes are encoded, NULs
// included.
LONG RegistryNode::WriteMultiString(const char* name, const unsigned char* bytes, unsigned int length) {
  CString hex;
  EncodeCommaDelimitedHexString(hex, bytes ? CString(reinterpret_cast<const char*>(bytes), int(length)) : CString());
  CString text = CString(REG_TEXT_MULTI) + hex;
  return WriteValueText(name, text, text);
}

// keyPath is used as given, with no regulation or trailing backslash added, and the bound path
// stays as it was.
int RegistryNode::DeleteKey(const char* keyPath) {
  CString sql;
  sql.Format("dbo.sp_delete_registry_key '%s', '%s'", (const char*)Q(m_strUser), (const char*)Q(keyPath));
  if (!RunStatement(sql, "DeleteKey Failed:%s", nullptr)) return 0;
  // Cache keys cannot be listed by path: everything goes.
  m_oCache.Clear();
  return 1;
}

int RegistryNode::DeleteValue(const char* name) {
  CString sql;
  sql.Format("dbo.sp_delete_registry_value '%s', '%s', '%s'", (const char*)Q(m_strUser),
             (const char*)Q(m_strKeyPath), (const char*)Q(name));
  if (!RunStatement(sql, "DeleteValue Failed:%s", nullptr)) return 0;
  CacheDelete(name ? name : "", 0);
  return 1;
}

int RegistryNode::ClearKey() {
  // An empty path would clear every key of the user: refused.
  if (m_strKeyPath.IsEmpty()) {
    LogOutputLevel(3, __FILE__, __LINE__, __func__, "ClearKey: no key given");
    return 0;
  }
  CString sql;
  sql.Format("dbo.sp_clear_registry_key '%s', '%s'", (const char*)Q(m_strUser), (const char*)Q(m_strKeyPath));
  if (!RunStatement(sql, "ClearKey Failed:%s", nullptr)) return 0;
  m_oCache.Clear();
  return 1;
}

int RegistryNode::ExecuteSQL(const char* sql, CString* value) { return ExecuteRegistrySQL(m_oDatabase, sql, value); }

// key is filled even on a miss. A cached value of length 0 counts as a miss, which matches
// ReadValueText never caching empty texts.
int RegistryNode::CacheRead(CString name, CString* key, CString* value) {
  CString cacheKey = RegistryValueCacheKey(m_strUser, m_strKeyPath, name);
  if (key) *key = cacheKey;
  char* cached = nullptr;
  unsigned long length = 0;
  int hit = m_oCache.Get(cacheKey, cacheKey.GetLength(), &cached, &length) && length > 0;
  if (hit && value) *value = CString(cached, int(length));
  free(cached);
  return hit;
}

// The key must be derived exactly as in CacheRead, or reads will miss what was written here.
int RegistryNode::CacheWrite(CString name, CString value, long expiry) {
  CString cacheKey = RegistryValueCacheKey(m_strUser, m_strKeyPath, name);
  return m_oCache.Set(cacheKey, cacheKey.GetLength(), value, value.GetLength(), expiry);
}

int RegistryNode::CacheDelete(CString name, long expiry) {
  CString cacheKey = RegistryValueCacheKey(m_strUser, m_strKeyPath, name);
  return m_oCache.Delete(cacheKey, cacheKey.GetLength(), expiry);
}

int RegistryNode::SaveKey(const char*) {
  LogOutputLevel(3, __FILE__, __LINE__, __func__, "Not implemented");
  return 0;
}

int RegistryNode::RestoreKey(const char*) {
  LogOutputLevel(3, __FILE__, __LINE__, __func__, "Not implemented");
  return 0;
}
