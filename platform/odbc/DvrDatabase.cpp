/*
 * Defines the recorder database: its SQLite schema, the four stored procedures the catalog
 * dispatches to with bound arguments, the parsed audit and footage queries, and two seeding
 * helpers. Each procedure runs one or two parameterised statements and returns a ResultSet whose
 * columns carry SQL Server types. Recording modes are stored as three 0/1 columns and recombined
 * into one record_mode number when read.
 */
#include "DvrDatabase.h"

#include "DateTimeText.h"
#include "PasswordHash.h"
#include "SqlError.h"
#include "Sqlite.h"

namespace sqlstandin {

namespace {

// Every statement uses IF NOT EXISTS, so the script can run again over an existing file without
// losing data. Directory paths are stored once each, unique, and events point at them by idx.
void CreateSchema(sqlite3* db) {
  ExecSql(db,
          // idx as an IDENTITY column: never reused, so an acknowledged index stays valid.
          "CREATE TABLE IF NOT EXISTS audit ("
          "  idx INTEGER PRIMARY KEY AUTOINCREMENT,"
          "  source TEXT NOT NULL, message TEXT NOT NULL, event_time TEXT NOT NULL,"
          "  error_level INTEGER NOT NULL, address TEXT, category TEXT, code INTEGER,"
          "  reference TEXT, details TEXT);"
          "CREATE TABLE IF NOT EXISTS directory ("
          "  idx INTEGER PRIMARY KEY, directory TEXT NOT NULL UNIQUE);"
          "CREATE TABLE IF NOT EXISTS events ("
          "  idx INTEGER PRIMARY KEY,"
          "  camera_number INTEGER NOT NULL,"
          "  directory_id INTEGER NOT NULL REFERENCES directory(idx),"
          "  footage_filename TEXT NOT NULL,"
          "  footage_number_images INTEGER NOT NULL,"
          "  start_time TEXT NOT NULL, end_time TEXT NOT NULL,"
          "  record_constant INTEGER NOT NULL DEFAULT 0,"
          "  record_motion INTEGER NOT NULL DEFAULT 0,"
          "  record_alarm INTEGER NOT NULL DEFAULT 0,"
          "  alarm_mask INTEGER NOT NULL DEFAULT 0);"
          "CREATE INDEX IF NOT EXISTS events_camera_time ON events(camera_number, start_time);"
          "CREATE TABLE IF NOT EXISTS users ("
          "  idx INTEGER PRIMARY KEY,"
          "  username TEXT NOT NULL UNIQUE COLLATE NOCASE,"
          "  password_hash TEXT NOT NULL,"
          "  orvexconnect_right INTEGER NOT NULL DEFAULT 0);"
          "CREATE TABLE IF NOT EXISTS user_groups ("
          "  idx INTEGER PRIMARY KEY, groupname TEXT NOT NULL UNIQUE COLLATE NOCASE);"
          "CREATE TABLE IF NOT EXISTS group_members ("
          "  group_idx INTEGER NOT NULL REFERENCES user_groups(idx) ON DELETE CASCADE,"
          "  user_idx INTEGER NOT NULL REFERENCES users(idx) ON DELETE CASCADE,"
          "  PRIMARY KEY(group_idx, user_idx));"
          "CREATE TABLE IF NOT EXISTS group_permissions ("
          "  group_idx INTEGER NOT NULL REFERENCES user_groups(idx) ON DELETE CASCADE,"
          "  permission_id INTEGER NOT NULL,"
          "  PRIMARY KEY(group_idx, permission_id));");
}

// Arguments arrive in parameter order, so values[0] to values[8] map onto ?1 to ?9. Reordering the
// parameter list in DvrDatabase would put values into the wrong columns.
ResultSet InsertAudit(sqlite3* db, const BoundArguments& a) {
  ResultSet rs = Query(db,
                       "INSERT INTO audit(source, message, event_time, error_level, address, category, code, "
                       "reference, details) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
                       a.values);
  return rs;
}

ResultSet CheckFootage(sqlite3* db, const BoundArguments& a) {
  // EXISTS yields 1 or 0 and can stop at the first match; the camera_number/start_time index
  // covers this lookup.
  return Query(db, "SELECT EXISTS(SELECT 1 FROM events WHERE camera_number = ?1)", {a[0]}, {IntColumn("ret")});
}

ResultSet ValidateLogon(sqlite3* db, const BoundArguments& a) {
  std::vector<Column> columns{NVarCharColumn("username", 50), NVarCharColumn("groupname", 50),
                              IntColumn("permission_id", true)};
  ResultSet none;
  none.columns = columns;
  // The username comparison uses the column's NOCASE collation, so "Admin" finds "admin". Unless a
  // text hash comes back and the password verifies, the caller gets the column layout with no
  // rows.
  Value stored = Scalar(db, "SELECT password_hash FROM users WHERE username = ?1", {a[0]});
  auto hash = std::get_if<std::string>(&stored);
  if (!hash || !VerifyPassword(a.Text(1), *hash)) return none;
  // The left joins keep a user in no group, giving one row with NULL group and permission, and a
  // group without permissions, giving a NULL permission_id. Ordering by group, then id, fixes the
  // row order.
  return Query(db,
               "SELECT u.username, g.groupname, p.permission_id FROM users u "
               "LEFT JOIN group_members m ON m.user_idx = u.idx "
               "LEFT JOIN user_groups g ON g.idx = m.group_idx "
               "LEFT JOIN group_permissions p ON p.group_idx = g.idx "
               "WHERE u.username = ?1 ORDER BY g.groupname, p.permission_id",
               {a[0]}, columns);
}

// Takes no arguments and lists every user, ordered by name.
ResultSet OrvexConnectRights(sqlite3* db, const BoundArguments&) {
  return Query(db, "SELECT username, orvexconnect_right FROM users ORDER BY username",
               {}, {NVarCharColumn("username", 50, false), IntColumn("permission")});
}

// Shorthand for a required nvarchar parameter.
const Parameter kText(const char* name) { return {name, ParamType::NVarChar, true}; }

}  // namespace

// Only sp_insert_audit is marked as writing, so only it runs in a write transaction. The three
// parameters of sp_validate_logon after @password are optional and ValidateLogon does not read
// them.
DatabaseDefinition DvrDatabase() {
  return {"ORVEX-DVR",
          "orvex-dvr.db",
          CreateSchema,
          {
              {"sp_insert_audit",
               {kText("@source"), kText("@message"), {"@event_time", ParamType::DateTime, true},
                {"@error_level", ParamType::Int, true}, kText("@address"), kText("@category"),
                {"@code", ParamType::BigInt, true}, kText("@reference"), kText("@details")},
               true,
               InsertAudit},
              {"sp_check_footage", {{"@camera_number", ParamType::Int, true}}, false, CheckFootage},
              {"sp_validate_logon",
               {kText("@username"), kText("@password"), {"@domain", ParamType::NVarChar, false},
                {"@computer_name", ParamType::NVarChar, false}, {"@ip_address", ParamType::NVarChar, false}},
               false,
               ValidateLogon},
              {"sp_get_user_orvexconnect_right", {}, false, OrvexConnectRights},
          }};
}

// MAX over an empty table is NULL, so the column is declared nullable.
ResultSet AuditMax(sqlite3* db, const AuditMaxQuery&) {
  return Query(db, "SELECT MAX(idx) FROM audit", {}, {IntColumn("max_idx", true)});
}

ResultSet AuditCount(sqlite3* db, const AuditCountQuery& q) {
  // Counts the rows above a given idx at one error level. AUTOINCREMENT keeps idx rising, so "idx
  // > n" means rows added after n.
  return Query(db, "SELECT COUNT(idx) FROM audit WHERE idx > ?1 AND error_level = ?2", {q.idxAbove, q.errorLevel},
               {IntColumn("record_count")});
}

ResultSet Footage(sqlite3* db, const FootageQuery& q) {
  // Both bounds are made canonical first, so the text comparisons below follow time order. A bad
  // literal raises the same 22007/241 conversion error as SQL Server.
  auto endFrom = CanonicalDateTime(q.endFrom);
  auto startTo = CanonicalDateTime(q.startTo);
  if (!endFrom || !startTo)
    throw SqlError("22007", 241, "Conversion failed when converting date and/or time from character string.");
  // The SQL is built from fixed fragments only; every value is bound.
  std::string sql =
      "SELECT d.directory, e.footage_filename, e.footage_number_images, e.start_time, e.end_time, "
      "(e.record_constant + e.record_motion * 2 + e.record_alarm * 4) "
      "FROM events e JOIN directory d ON e.directory_id = d.idx WHERE e.camera_number = ?";
  std::vector<Value> binds;
  binds.emplace_back(std::in_place_type<int64_t>, q.camera);
  // A flag's column name only selects one of three fixed fragments. Any name other than
  // record_constant or record_motion filters on record_alarm.
  for (const auto& f : q.flags) {
    sql += f.column == "record_constant" ? " AND e.record_constant = ?"
           : f.column == "record_motion" ? " AND e.record_motion = ?"
                                          : " AND e.record_alarm = ?";
    binds.emplace_back(std::in_place_type<int64_t>, f.value);
  }
  for (const auto& m : q.masks) {
    // Each mask adds one test. For example, mask 6 with value 2 keeps events whose alarm_mask has
    // the 2 bit set and the 4 bit clear.
    sql += " AND (e.alarm_mask & ?) = ?";
    binds.emplace_back(std::in_place_type<int64_t>, m.mask);
    binds.emplace_back(std::in_place_type<int64_t>, m.value);
  }
  // This is an overlap test: an event is returned when it ends at or after endFrom and starts at
  // or before startTo, so recordings that straddle either bound are included. idx breaks ties in
  // start time.
  sql += " AND e.end_time >= ? AND e.start_time <= ? ORDER BY e.start_time, e.idx";
  binds.emplace_back(std::in_place_type<std::string>, *endFrom);
  binds.emplace_back(std::in_place_type<std::string>, *startTo);
  // The output column record_mode recombines the flags as constant + 2 x motion + 4 x alarm, so
  // motion plus alarm gives 6.
  return Query(db, sql.c_str(), binds,
               {NVarCharColumn("footage_directory", 260, false), NVarCharColumn("footage_filename", 260, false),
                IntColumn("footage_number_images"), DateTimeColumn("start_time", false),
                DateTimeColumn("end_time", false), IntColumn("record_mode")});
}

void SetRecorderUser(sqlite3* db, const std::string& name, const std::string& password, const std::string& group,
                     const std::vector<int64_t>& permissions, bool orvexConnect) {
  // This is an upsert. An existing username, matched without regard to case, keeps its idx and so
  // its group memberships, while its hash and right are replaced.
  Query(db,
        "INSERT INTO users(username, password_hash, orvexconnect_right) VALUES(?1, ?2, ?3) "
        "ON CONFLICT(username) DO UPDATE SET password_hash = excluded.password_hash, "
        "orvexconnect_right = excluded.orvexconnect_right",
        {name, HashPassword(password), int64_t(orvexConnect ? 1 : 0)});
  // An empty group name leaves groups and memberships untouched.
  if (group.empty()) return;
  // Group and membership inserts are ignored when the row already exists, so seeding twice adds
  // nothing. The membership SELECT resolves both idx values by name.
  Query(db, "INSERT OR IGNORE INTO user_groups(groupname) VALUES(?1)", {group});
  Query(db,
        "INSERT OR IGNORE INTO group_members(group_idx, user_idx) "
        "SELECT g.idx, u.idx FROM user_groups g, users u WHERE g.groupname = ?1 AND u.username = ?2",
        {group, name});
  // Permission ids are only ever added. A later call with fewer ids leaves the earlier ones on the
  // group.
  for (int64_t p : permissions)
    Query(db,
          "INSERT OR IGNORE INTO group_permissions(group_idx, permission_id) "
          "SELECT idx, ?2 FROM user_groups WHERE groupname = ?1",
          {group, p});
}

void AddRecording(sqlite3* db, int64_t camera, const std::string& directory, const std::string& file, int64_t images,
                  const std::string& start, const std::string& end, int mode, int64_t alarmMask) {
  // Times are stored in canonical form so footage queries can compare them as text.
  auto s = CanonicalDateTime(start), e = CanonicalDateTime(end);
  if (!s || !e) throw SqlError("22007", 241, "Conversion failed when converting date and/or time from character string.");
  // The directory row is created once; the INSERT ... SELECT then picks up its idx by path. A mode
  // of 5 is split into constant 1, motion 0 and alarm 1.
  Query(db, "INSERT OR IGNORE INTO directory(directory) VALUES(?1)", {directory});
  Query(db,
        "INSERT INTO events(camera_number, directory_id, footage_filename, footage_number_images, start_time, "
        "end_time, record_constant, record_motion, record_alarm, alarm_mask) "
        "SELECT ?1, idx, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10 FROM directory WHERE directory = ?2",
        {camera, directory, file, images, *s, *e, int64_t(mode & 1), int64_t((mode >> 1) & 1), int64_t((mode >> 2) & 1),
         alarmMask});
}

}  // namespace sqlstandin
