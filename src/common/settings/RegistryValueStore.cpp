/*
 * These are the registry calls, answered from the settings database through the cache.
 * RegOpenKeyEx checks that the key exists (cache first, then a row count) and hands out a heap
 * record registered in g_records. RegQueryValueEx and RegEnumKeyEx accept only handles found
 * there; RegCloseKey removes and frees them. The value text comes from memcached or
 * sp_get_registry_key, and its prefix picks the Win32 type and byte layout. The record set, the
 * lazily made settings connection and SHDeleteKey's cache client each have their own mutex.
 */
#include "common/settings/RegistryValueStore.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "common/database/CDatabase.h"
#include "common/settings/CMemcachedClient.h"
#include "common/settings/CommaDelimitedHexString.h"
#include "common/database/OrvexSQL.h"
#include "common/settings/RegGetRegulatedKey.h"
#include "common/settings/RegistrySQL.h"
#include "compat/threads/Handles.h"
#include "compat/system/HostNames.h"
#include "compat/system/Logger.h"

namespace {

// What RegOpenKeyEx hands out: the root and the regulated path.
struct RegistryKeyRecord {
  HKEY root;
  char path[MAX_REGISTRY_KEY_PATH + 1];
};

bool IsRoot(HKEY key) { return key == HKEY_LOCAL_MACHINE || key == HKEY_CURRENT_USER; }

// Records are known by address, so that a handle closed twice or never opened is refused
// instead of freed or read.
std::mutex g_recordsLock;
std::unordered_set<const void*> g_records;

// The record is read while the lock is held. RegCloseKey erases under the same lock before
// deleting, so a record found here cannot be freed mid-copy.
bool LookUp(HKEY key, HKEY& root, CString& path) {
  std::lock_guard<std::mutex> guard(g_recordsLock);
  if (!g_records.count(key)) return false;
  const RegistryKeyRecord* record = reinterpret_cast<const RegistryKeyRecord*>(key);
  root = record->root;
  path = record->path;
  return true;
}

// The settings connection of the registry functions, made on first use and kept for the
// life of the process; one statement (with its row read) at a time.
std::mutex g_settingsLock;
CDatabase* g_pSettings = nullptr;

// The cache client of SHDeleteKey, made on first use.
std::mutex g_cacheLock;
CMemcachedClient* g_pCache = nullptr;

}  // namespace

CString GetRegistryUser(HKEY root) {
  if (root == HKEY_LOCAL_MACHINE) return CString(LOCAL_MACHINE_USER);
  if (root == HKEY_CURRENT_USER) return GetCurrentUser();
  return CString();
}

int ExecuteSQL(const char* sql, CString* value) {
  std::lock_guard<std::mutex> guard(g_settingsLock);
  // Made under the lock, so concurrent first calls create one connection; it is never deleted.
  if (!g_pSettings) g_pSettings = new CDatabase(OrvexSQL::GetOrvexSettingsConnectionString(), 0, 0);
  return ExecuteRegistrySQL(*g_pSettings, sql, value);
}

int KeyPathExists(const char* path, const char* user) {
  CString regulated = RegGetRegulatedKey(path);
  // An empty regulated path is looked up as "\", both in the cache key and in the LIKE pattern.
  if (regulated.IsEmpty()) regulated = "\\";
  CString key = RegistryKeyCacheKey(user, regulated);
  CMemcachedClient cache;
  char* cached = nullptr;
  unsigned long cachedLength = 0;
  // A cache hit counts only with a non-zero length; an empty entry falls through to the row count.
  if (cache.Get(key, key.GetLength(), &cached, &cachedLength)) {
    free(cached);
    if (cachedLength > 0) return 1;
  }
  CString sql;
  sql.Format(
      "SELECT CAST(count(idx) as VARCHAR(10)) as key_value FROM [ORVEX-Settings].dbo.vw_registry WHERE path_name "
      "like '%s%%' AND user_name = '%s'",
      (const char*)RegistryLikePrefix(regulated), (const char*)RegistrySQLText(user));
  CString count;
  // Only a positive answer is cached, so a key that appears later is found on the next call.
  if (!ExecuteSQL(sql, &count) || count.IsEmpty() || count == "0") return 0;
  cache.Set(key, key.GetLength(), "TRUE", 5, 0);  // with its terminator, as every reader expects
  return 1;
}

LONG RegOpenKeyEx(HKEY root, const char* subKey, unsigned int, unsigned int, HKEY* result) {
  // Only the two roots are accepted, so a handle from RegOpenKeyEx cannot serve as the base of
  // another open.
  if (!IsRoot(root)) return ERROR_CANTREAD;
  if (!subKey) {
    if (result) *result = root;
    return ERROR_SUCCESS;
  }
  CString path = RegGetRegulatedKey(subKey);
  // The record's path field holds MAX_REGISTRY_KEY_PATH characters plus the terminator. Example:
  // 1023 characters fit the 1024 bytes, while 1024 are refused.
  if (path.GetLength() > MAX_REGISTRY_KEY_PATH) {
    LogOutputLevel(3, __FILE__, __LINE__, __func__, "RegOpenKeyEx: key path of %d characters is too long",
                   path.GetLength());
    return ERROR_NO_MORE_ITEMS;
  }
  // Existence is checked before any allocation, so a missing key leaves nothing to close.
  if (!KeyPathExists(path, GetRegistryUser(root))) return ERROR_NO_MORE_ITEMS;
  if (result) {
    RegistryKeyRecord* record = new RegistryKeyRecord;
    record->root = root;
    memcpy(record->path, path.GetString(), size_t(path.GetLength()) + 1);
    {
      std::lock_guard<std::mutex> guard(g_recordsLock);
      // The record is registered before its address is handed out, so LookUp accepts it from the
      // first call.
      g_records.insert(record);
    }
    *result = reinterpret_cast<HKEY>(record);
  }
  return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY key) {
  if (!key || IsRoot(key)) return ERROR_SUCCESS;
  RegistryKeyRecord* record = reinterpret_cast<RegistryKeyRecord*>(key);
  {
    std::lock_guard<std::mutex> guard(g_recordsLock);
    // A handle closed twice or never opened is not in the set. It is neither freed nor reported.
    if (!g_records.erase(record)) return ERROR_SUCCESS;
  }
  delete record;
  return ERROR_SUCCESS;
}

LONG RegQueryValueEx(HKEY key, const char* name, unsigned int*, unsigned int* type, unsigned char* data,
                     unsigned int* dataLength) {
  if (IsRoot(key)) {
    LogOutputLevel(3, __FILE__, __LINE__, __func__, "Not Supported");
    return ERROR_NO_MORE_ITEMS;
  }
  HKEY root;
  CString path;
  if (!key || !LookUp(key, root, path)) return ERROR_INVALID_HANDLE;
  // A null name is read as the value named "".
  if (!name) name = "";
  CString user = GetRegistryUser(root);
  CString cacheKey = RegistryValueCacheKey(user, path, name);

  CString text;
  CMemcachedClient cache;
  char* cached = nullptr;
  unsigned long cachedLength = 0;
  // An empty cached entry is ignored, and the store is asked.
  if (cache.Get(cacheKey, cacheKey.GetLength(), &cached, &cachedLength) && cachedLength > 0)
    text = CString(cached, int(cachedLength));
  // On a miss cached stays null, and free does nothing with it.
  free(cached);
  if (text.IsEmpty()) {
    CString sql;
    sql.Format("dbo.sp_get_registry_key '%s', '%s', '%s', 'string:%s'", (const char*)RegistrySQLText(user),
               (const char*)RegistrySQLText(path), (const char*)RegistrySQLText(name), "");
    if (!ExecuteSQL(sql, &text)) {
      LogOutputLevel(3, __FILE__, __LINE__, __func__, "RegQueryValueEx Failed:%s", (const char*)sql);
      return ERROR_NO_MORE_ITEMS;
    }
    // An empty answer from the store is reported as not found and is not cached.
    if (text.IsEmpty()) return ERROR_FILE_NOT_FOUND;
    cache.Set(cacheKey, cacheKey.GetLength(), text, text.GetLength(), 0);
  }

  // The value's bytes and how many the caller's buffer must hold.
  unsigned int valueType;
  CString bytes;
  unsigned int copyLength;  // bytes written to data
  unsigned int needed;      // the length answered
  const char* rest = nullptr;
  if (RegistryTextHasPrefix(text, REG_TEXT_HEX, &rest)) {
    valueType = REG_BINARY;
    DecodeCommaDelimitedHexString(bytes, CString(rest));
    // Example: decoded bytes 41 42 00 43 give copyLength 2 and needed 3.
    copyLength = (unsigned int)strnlen(bytes.GetString(), size_t(bytes.GetLength()));  // a zero byte ends it
    needed = copyLength + 1;
  } else if (RegistryTextHasPrefix(text, REG_TEXT_STRING, &rest)) {
    valueType = REG_SZ;
    bytes = rest;
    // The count includes the CString terminator. Example: "string:abc" copies 4 bytes and needs 4.
    copyLength = (unsigned int)bytes.GetLength() + 1;
    needed = copyLength;
  } else if (RegistryTextHasPrefix(text, REG_TEXT_MULTI, &rest)) {
    valueType = REG_MULTI_SZ;
    DecodeCommaDelimitedHexString(bytes, CString(rest));
    // Example: decoded bytes 61 62 00 give copyLength 3, with the third byte being the zero.
    copyLength = (unsigned int)strnlen(bytes.GetString(), size_t(bytes.GetLength())) + 1;
    needed = copyLength;
  } else if (RegistryTextHasPrefix(text, REG_TEXT_DWORD, &rest)) {
    valueType = REG_DWORD;
    // The 64-bit reading is cut to 32 bits. Example: "dword:4294967297" stores 1.
    uint32_t v = uint32_t(RegistryDecimal(rest));
    // The four bytes are in the host's byte order.
    bytes = CString(reinterpret_cast<const char*>(&v), 4);
    copyLength = 4;
    needed = 4;
  } else {
    LogOutputLevel(3, __FILE__, __LINE__, __func__, "ReadStringValue: wrong format key:%s value:%s", name,
                   (const char*)text);
    return ERROR_NO_MORE_ITEMS;
  }

  if (type) *type = valueType;
  // A size query: only the length is answered, and only when dataLength is given.
  if (!data) {
    if (dataLength) *dataLength = needed;
    return ERROR_SUCCESS;
  }
  if (!dataLength) return ERROR_INVALID_PARAMETER;
  // A buffer that is too small gets the needed length back, and data is left untouched.
  if (*dataLength < needed) {
    *dataLength = needed;
    return ERROR_MORE_DATA;
  }
  // The string forms' terminator is the zero that ends every CString buffer.
  memcpy(data, bytes.GetString(), copyLength);
  // The last copied byte is forced to zero, so the copy always ends in a terminator.
  if (valueType == REG_MULTI_SZ) data[copyLength - 1] = 0;
  *dataLength = needed;
  return ERROR_SUCCESS;
}

LONG RegEnumKeyEx(HKEY key, unsigned int index, char* name, unsigned int* nameLength, unsigned int*, char*,
                  unsigned int*, FILETIME*) {
  if (!key || IsRoot(key)) return ERROR_NO_MORE_ITEMS;
  HKEY root;
  CString path;
  if (!LookUp(key, root, path)) return ERROR_INVALID_HANDLE;
  CString sql;
  sql.Format("dbo.sp_enum_registry_key '%s', '%s', %d", (const char*)RegistrySQLText(GetRegistryUser(root)),
             (const char*)RegistrySQLText(path), int(index));
  CString text;
  // The procedure answers "0" past the last sub-key.
  if (!ExecuteSQL(sql, &text) || text == "0") return ERROR_NO_MORE_ITEMS;
  if (!nameLength) return ERROR_MORE_DATA;
  unsigned int room = *nameLength;
  unsigned int length = (unsigned int)text.GetLength();
  *nameLength = length + 1;
  if (!name || length >= room) return ERROR_MORE_DATA;
  memcpy(name, text.GetString(), size_t(length) + 1);
  return ERROR_SUCCESS;
}

LONG RegEnumValue(HKEY, unsigned int, char*, unsigned int*, unsigned int*, unsigned int*, unsigned char*,
                  unsigned int*) {
  return ERROR_NO_MORE_ITEMS;
}

LONG SHDeleteKey(HKEY root, const char* subKey) {
  if (!IsRoot(root)) return ERROR_CANTREAD;
  CString path = RegGetRegulatedKey(subKey);
  // An empty path would clear every key of the user: refused.
  if (path.IsEmpty()) {
    LogOutputLevel(3, __FILE__, __LINE__, __func__, "SHDeleteKey: no key given");
    return ERROR_CANTREAD;
  }
  {
    std::lock_guard<std::mutex> guard(g_cacheLock);
    if (!g_pCache) g_pCache = new CMemcachedClient;
    // The whole cache is flushed before the statement, even if the statement then fails, so no
    // stale value or existence entry outlives the delete.
    g_pCache->Clear();
  }
  CString sql;
  sql.Format("dbo.sp_clear_registry_key '%s', '%s'", (const char*)RegistrySQLText(GetRegistryUser(root)),
             (const char*)RegistrySQLText(path));
  return ExecuteSQL(sql, nullptr) ? ERROR_SUCCESS : ERROR_CANTREAD;
}
