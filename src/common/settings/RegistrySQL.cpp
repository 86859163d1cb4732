/*
 * Small helpers shared by the registry functions and the node classes. They run one settings
 * statement and pull its "key_value" column, build the quoted cache-key texts, escape a path for a
 * LIKE prefix match, test a value text's type prefix and read its decimal part.
 */
#include "common/settings/RegistrySQL.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/database/FieldGetters.h"
#include "common/database/PrepSQL.h"

int ExecuteRegistrySQL(CDatabase& db, const char* sql, CString* value) {
  std::shared_ptr<CODBCRecordSet> rs = db.Execute(sql, 0, nullptr);
  if (!CODBCRecordSet::IsRSOpen(rs)) return 0;
  // With no result columns the call still succeeds, and value is set to an empty text instead of
  // being read from a field.
  if (value) *value = rs->GetFieldsCount() > 0 ? GetFieldString(CString("key_value"), rs) : CString();
  return 1;
}

CString RegistrySQLText(const char* text) { return PrepSQL(text); }

CString RegistryValueCacheKey(const char* user, const char* path, const char* name) {
  CString key;
  key.Format("'%s','%s','%s'", user ? user : "", path ? path : "", name ? name : "");
  return key;
}

CString RegistryKeyCacheKey(const char* user, const char* path) {
  CString key;
  key.Format("'%s','%s'", user ? user : "", path ? path : "");
  return key;
}

CString RegistryLikePrefix(const char* prefix) {
  CString pattern = PrepSQL(prefix);
  // "[" is bracketed first. Doing it after the other two would turn the "[%]" and "[_]" just added
  // into "[[]%]" and "[[]_]". Example: "a_b%" becomes "a[_]b[%]".
  pattern.Replace("[", "[[]");
  pattern.Replace("%", "[%]");
  pattern.Replace("_", "[_]");
  return pattern;
}

bool RegistryTextHasPrefix(const char* text, const char* prefix, const char** rest) {
  // prefix must not be null. A null text gives false, and rest is written only on a match.
  size_t n = strlen(prefix);
  if (!text || strncmp(text, prefix, n) != 0) return false;
  if (rest) *rest = text + n;
  return true;
}

int64_t RegistryDecimal(const char* text) {
  if (!text) return 0;
  errno = 0;
  long long v = strtoll(text, nullptr, 10);
  return int64_t(v);
}
