/*
 * Builds the settings database: a SQLite schema of keys and values, a view joining them, the
 * registry procedures and the count query over that view. Each key row is identified by user and
 * full path, and parent_path links it to its parent; values attach to a key through key_idx. The
 * procedures normalise every path with KeyPath before comparing. The writer creates missing
 * ancestor keys, so a stored value's key always has its parent rows.
 */
#include "SettingsDatabase.h"

#include "Sqlite.h"

namespace sqlstandin {

namespace {

// Declared length of the "key_value" column of the procedures' results.
constexpr int kValueLength = 4000;

// NOCASE makes the UNIQUE constraints and the comparisons on user, path and names ignore ASCII
// letter case.
void CreateSchema(sqlite3* db) {
  ExecSql(db,
          "CREATE TABLE IF NOT EXISTS registry_keys ("
          "  idx INTEGER PRIMARY KEY,"
          "  user_name TEXT NOT NULL COLLATE NOCASE,"
          "  path_name TEXT NOT NULL COLLATE NOCASE,"   // full path ending in "\" ("" for the root)
          "  parent_path TEXT COLLATE NOCASE,"          // NULL for the root
          "  key_name TEXT NOT NULL COLLATE NOCASE,"
          "  UNIQUE(user_name, path_name));"
          "CREATE INDEX IF NOT EXISTS registry_keys_parent ON registry_keys(user_name, parent_path);"
          "CREATE TABLE IF NOT EXISTS registry_values ("
          "  idx INTEGER PRIMARY KEY,"
          "  key_idx INTEGER NOT NULL REFERENCES registry_keys(idx) ON DELETE CASCADE,"
          "  value_name TEXT NOT NULL COLLATE NOCASE,"
          "  key_value TEXT NOT NULL,"
          "  UNIQUE(key_idx, value_name));"
          "CREATE VIEW IF NOT EXISTS vw_registry AS"
          "  SELECT k.idx AS idx, k.user_name AS user_name, k.path_name AS path_name,"
          "         v.value_name AS value_name, v.key_value AS key_value"
          "  FROM registry_keys k LEFT JOIN registry_values v ON v.key_idx = k.idx;");
}

// A key path ends in "\" unless it is the root ("").
std::string KeyPath(std::string path) {
  // For example, "A\B" becomes "A\B\", "A\B\" stays as it is, and "" stays the root.
  if (!path.empty() && path.back() != '\\') path.push_back('\\');
  return path;
}

ResultSet KeyValue(const std::string& text) {
  ResultSet rs;
  rs.columns = {NVarCharColumn("key_value", kValueLength)};
  rs.rows.push_back({text});
  return rs;
}

// With no columns the caller sees a statement without a result, and changed becomes its row count.
ResultSet NoResult(long changed) {
  ResultSet rs;
  rs.rowCount = changed;
  return rs;
}

// Index of the key, creating it and every missing parent (as creating a registry key does).
int64_t EnsureKey(sqlite3* db, const std::string& user, const std::string& path) {
  std::vector<std::string> chain;  // "", "A\", "A\B\", ...
  // The root row is created only when the root itself is asked for. Otherwise the chain starts at
  // the first component, whose parent_path is "".
  if (path.empty()) chain.push_back("");
  for (size_t pos = 0; pos < path.size(); ++pos)
    if (path[pos] == '\\') chain.push_back(path.substr(0, pos + 1));
  for (const std::string& p : chain) {
    Value parent, name;
    if (p.empty()) {
      name = std::string();
    } else {
      // Searching from size-2 skips the trailing separator. For "A\B\" cut is 1, giving parent
      // "A\" and name "B". For "A\" no earlier separator exists, so the parent is "" and the name
      // is "A".
      size_t cut = p.size() >= 2 ? p.find_last_of('\\', p.size() - 2) : std::string::npos;
      parent = cut == std::string::npos ? std::string() : p.substr(0, cut + 1);
      size_t from = cut == std::string::npos ? 0 : cut + 1;
      name = p.substr(from, p.size() - 1 - from);
    }
    // INSERT OR IGNORE leaves an existing key of the same user and path untouched, so rebuilding
    // the chain on every write is harmless.
    Query(db,
          "INSERT OR IGNORE INTO registry_keys(user_name, path_name, parent_path, key_name) VALUES(?1, ?2, ?3, ?4)",
          {user, p, parent, name});
  }
  // The index is read back by path, because the last insert may have been ignored.
  return std::get<int64_t>(
      Scalar(db, "SELECT idx FROM registry_keys WHERE user_name = ?1 AND path_name = ?2", {user, path}));
}

const char* const kValueOfKey =
    "SELECT v.key_value FROM registry_values v JOIN registry_keys k ON v.key_idx = k.idx "
    "WHERE k.user_name = ?1 AND k.path_name = ?2 AND v.value_name = ?3";

ResultSet GetKey(sqlite3* db, const BoundArguments& a) {
  // Only the path is normalised; user and name are bound as passed. When no value matches, the
  // result is the default text.
  Value v = Scalar(db, kValueOfKey, {a[0], KeyPath(a.Text(1)), a[2]});
  return KeyValue(IsNull(v) ? a.Text(3) : std::get<std::string>(v));
}

ResultSet SetKey(sqlite3* db, const BoundArguments& a) {
  int64_t key = EnsureKey(db, a.Text(0), KeyPath(a.Text(1)));
  Query(db,
        "INSERT INTO registry_values(key_idx, value_name, key_value) VALUES(?1, ?2, ?3) "
        "ON CONFLICT(key_idx, value_name) DO UPDATE SET key_value = excluded.key_value",
        {key, a.Text(2), a.Text(3)});
  // Reports one changed row whether the value was inserted or updated.
  return NoResult(1);
}

ResultSet CheckKey(sqlite3* db, const BoundArguments& a) {
  Value v = Scalar(db, kValueOfKey, {a[0], KeyPath(a.Text(1)), a[2]});
  // The answer is the text "1" or "0" in the key_value column.
  return KeyValue(IsNull(v) ? "0" : "1");
}

ResultSet DeleteKey(sqlite3* db, const BoundArguments& a) {
  std::string path = KeyPath(a.Text(1));
  // Values go first. The key row is then deleted only if no key names it as parent, so a key with
  // sub-keys keeps its row but loses its values. The count covers both deletions.
  long changed = Query(db,
                       "DELETE FROM registry_values WHERE key_idx IN "
                       "(SELECT idx FROM registry_keys WHERE user_name = ?1 AND path_name = ?2)",
                       {a[0], path})
                     .rowCount;
  changed += Query(db,
                   "DELETE FROM registry_keys WHERE user_name = ?1 AND path_name = ?2 AND NOT EXISTS "
                   "(SELECT 1 FROM registry_keys c WHERE c.user_name = ?1 AND c.parent_path = ?2)",
                   {a[0], path})
                 .rowCount;
  return NoResult(changed);
}

ResultSet DeleteValue(sqlite3* db, const BoundArguments& a) {
  return NoResult(Query(db,
                        "DELETE FROM registry_values WHERE value_name = ?3 AND key_idx IN "
                        "(SELECT idx FROM registry_keys WHERE user_name = ?1 AND path_name = ?2)",
                        {a[0], KeyPath(a.Text(1)), a[2]})
                      .rowCount);
}

ResultSet ClearKey(sqlite3* db, const BoundArguments& a) {
  // Prefix comparison, not LIKE: "_" and "%" in a path are plain characters here.
  const char* below = "user_name = ?1 AND substr(path_name, 1, length(?2)) = ?2 COLLATE NOCASE";
  std::vector<Value> binds{a[0], KeyPath(a.Text(1))};
  long changed = Query(db, (std::string("DELETE FROM registry_values WHERE key_idx IN (SELECT idx FROM registry_keys WHERE ") + below + ")").c_str(), binds).rowCount;
  // Values are deleted before keys, so the subquery still finds the keys whose values it removes.
  changed += Query(db, (std::string("DELETE FROM registry_keys WHERE ") + below).c_str(), binds).rowCount;
  return NoResult(changed);
}

ResultSet EnumKey(sqlite3* db, const BoundArguments& a) {
  int64_t index = a.Int(2);
  // A negative index gets the same "0" as an index past the last sub-key.
  if (index < 0) return KeyValue("0");
  // idx breaks ties in the name order, so OFFSET walks a fixed sequence.
  Value v = Scalar(db,
                   "SELECT key_name FROM registry_keys WHERE user_name = ?1 AND parent_path = ?2 "
                   "ORDER BY key_name COLLATE NOCASE, idx LIMIT 1 OFFSET ?3",
                   {a[0], KeyPath(a.Text(1)), index});
  return KeyValue(IsNull(v) ? "0" : std::get<std::string>(v));
}

const Parameter kUser{"@user_name", ParamType::NVarChar, true};
const Parameter kPath{"@path_name", ParamType::NVarChar, true};
const Parameter kName{"@value_name", ParamType::NVarChar, true};

}  // namespace

// The boolean of each entry is the procedure's writes flag, which Session uses to run the setting
// and deleting procedures in a write transaction.
DatabaseDefinition SettingsDatabase() {
  return {"ORVEX-SETTINGS",
          "orvex-settings.db",
          CreateSchema,
          {
              {"sp_get_registry_key", {kUser, kPath, kName, {"@default_value", ParamType::NVarChar, true}}, false, GetKey},
              {"sp_set_registry_key", {kUser, kPath, kName, {"@key_value", ParamType::NVarChar, true}}, true, SetKey},
              {"sp_check_registry_key", {kUser, kPath, kName}, false, CheckKey},
              {"sp_delete_registry_key", {kUser, kPath}, true, DeleteKey},
              {"sp_delete_registry_value", {kUser, kPath, kName}, true, DeleteValue},
              {"sp_clear_registry_key", {kUser, kPath}, true, ClearKey},
              {"sp_enum_registry_key", {kUser, kPath, {"@index", ParamType::Int, true}}, false, EnumKey},
          }};
}

// tsql_like takes the pattern first and the path second. count(idx) counts view rows, so a key
// with three values counts 3 and a key without values counts 1. The count is cast to text and
// described as varchar(10).
ResultSet RegistryCount(sqlite3* db, const RegistryCountQuery& q) {
  return Query(db,
               "SELECT CAST(count(idx) AS TEXT) FROM vw_registry "
               "WHERE tsql_like(?1, path_name) AND user_name = ?2 COLLATE NOCASE",
               {q.pattern, q.user}, {VarCharColumn("key_value", 10)});
}

}  // namespace sqlstandin
