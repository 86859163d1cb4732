/*
 * Defines the audit database, meaning its SQLite schema and its one procedure. The catalog binds
 * and converts the six arguments, with the GUID already upper-cased, then calls SetDetails with
 * them in parameter order.
 */
#include "AuditDatabase.h"

#include "DateTimeText.h"
#include "Sqlite.h"

namespace sqlstandin {

namespace {

void CreateSchema(sqlite3* db) {
  // IF NOT EXISTS lets this run against a file that already holds the tables without touching
  // their rows.
  ExecSql(db,
          "CREATE TABLE IF NOT EXISTS audit_events ("
          "  guid TEXT PRIMARY KEY COLLATE NOCASE,"
          "  event_type TEXT NOT NULL,"
          "  user_name TEXT, event TEXT,"
          "  event_time TEXT NOT NULL);"
          "CREATE TABLE IF NOT EXISTS audit_event_details ("
          "  idx INTEGER PRIMARY KEY,"
          "  guid TEXT NOT NULL REFERENCES audit_events(guid) COLLATE NOCASE,"
          "  details_info TEXT, details_info_type TEXT);");
}

// Parameters: 0 guid, 1 event_type, 2 user, 3 event, 4 details_info, 5 details_info_type.
ResultSet SetDetails(sqlite3* db, const BoundArguments& a) {
  // The first call for a GUID inserts the event with the current time. Later calls keep event_type
  // and event_time, and replace the user or the event only where the new value is not null.
  long changed = Query(db,
                       "INSERT INTO audit_events(guid, event_type, user_name, event, event_time) "
                       "VALUES(?1, ?2, ?3, ?4, ?5) ON CONFLICT(guid) DO UPDATE SET "
                       "user_name = coalesce(excluded.user_name, user_name), "
                       "event = coalesce(excluded.event, event)",
                       {a[0], a[1], a[2], a[3], NowDateTime()})
                     .rowCount;
  // Each call with a detail adds a new row. Identical details are not merged.
  if (!IsNull(a[4]) || !IsNull(a[5]))
    changed += Query(db, "INSERT INTO audit_event_details(guid, details_info, details_info_type) VALUES(?1, ?2, ?3)",
                     {a[0], a[4], a[5]})
                   .rowCount;
  // No columns are returned. The row count is the total number of rows changed by both statements.
  ResultSet rs;
  rs.rowCount = changed;
  return rs;
}

}  // namespace

// Only the GUID and the event type are required. The others bind as null when omitted.
DatabaseDefinition AuditDatabase() {
  return {"ORVEX-AUDIT",
          "orvex-audit.db",
          CreateSchema,
          {
              {"orvex_audit_set_details",
               {{"@guid", ParamType::UniqueIdentifier, true},
                {"@event_type", ParamType::NVarChar, true},
                {"@user", ParamType::NVarChar, false},
                {"@event", ParamType::NVarChar, false},
                {"@details_info", ParamType::NVarChar, false},
                {"@details_info_type", ParamType::NVarChar, false}},
               true,
               SetDetails},
          }};
}

}  // namespace sqlstandin
