// The recorder database ("ORVEX-DVR", also spelt "Orvex-DVR"): the system audit, the
// recordings ("events" in "directory" folders), and the recorder's users with their
// groups and permission ids.
//
// Procedures:
//   sp_insert_audit @source, @message, @event_time, @error_level, @address, @category,
//                   @code, @reference, @details              -> adds an audit row; no result
//   sp_check_footage @camera_number                           -> "ret" int: 1 when the camera
//                                                                has recordings, else 0
//   sp_validate_logon @username, @password, @domain, @computer_name, @ip_address
//       -> for a known user with that password one row per (group, permission id):
//          "username", "groupname", "permission_id" (NULL for a group without permissions;
//          one row of NULLs for a user in no group); no row otherwise
//   sp_get_user_orvexconnect_right                            -> "username", "permission"
//                                                                (0/1) for every user
// Queries: SELECT MAX(idx) AS max_idx FROM audit; SELECT COUNT(idx) AS record_count FROM
// audit WHERE idx > n AND error_level = m; and the footage query over events and directory.
#pragma once

#include <string>
#include <vector>

#include "Catalog.h"
#include "TSqlParser.h"

namespace sqlstandin {

DatabaseDefinition DvrDatabase();

ResultSet AuditMax(sqlite3* db, const AuditMaxQuery& q);
ResultSet AuditCount(sqlite3* db, const AuditCountQuery& q);
ResultSet Footage(sqlite3* db, const FootageQuery& q);

// Seeding (not reachable through SQL): creates or updates a recorder user, puts it into the
// group (created as needed) and gives the group the permission ids.
void SetRecorderUser(sqlite3* db, const std::string& name, const std::string& password, const std::string& group,
                     const std::vector<int64_t>& permissions, bool orvexConnect);
// Adds one recording; mode is record_constant + 2 x record_motion + 4 x record_alarm.
void AddRecording(sqlite3* db, int64_t camera, const std::string& directory, const std::string& file, int64_t images,
                  const std::string& start, const std::string& end, int mode, int64_t alarmMask);

}  // namespace sqlstandin
