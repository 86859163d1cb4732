// Debian's isql, an ordinary ODBC client, against the stand-in.
#include "OdbcStandinTest.h"

namespace odbcstandin {
namespace {

class IsqlTest : public OdbcStandinTest {};

TEST_F(IsqlTest, RunsTheSystemsStatements) {
  // A connection string as the system builds it (SQLDriverConnect).
  ProgramResult r = RunProgram(
      {"isql", "-3", "-b", "-v", "-d|", "-k", SystemConnectionString("settings", "39b#wa514%", "ORVEX-SETTINGS")},
      "dbo.sp_set_registry_key 'Local Machine', 'Orvex DVR\\', 'Note', 'string:from isql'\n"
      "dbo.sp_get_registry_key 'Local Machine', 'Orvex DVR\\', 'Note', 'string:'\n"
      "SELECT name FROM sqlite_master\n");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("string:from isql"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("[42000]"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("Incorrect syntax near"), std::string::npos) << r.output;
  // A DSN of the generated odbc.ini, with the login on the command line (SQLConnect).
  r = RunProgram({"isql", "-3", "-b", "-d|", "ORVEX-DVR", "orvex", "t58w4@hd#q"},
                 "exec [Orvex-DVR].[dbo].[sp_validate_logon] N'admin', N'admin', N'', N'', N''\n");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("admin|administrators|"), std::string::npos) << r.output;
  r = RunProgram({"isql", "-3", "-b", "-v", "ORVEX-DVR", "orvex", "wrong"}, "");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.output.find("Login failed for user 'orvex'."), std::string::npos) << r.output;
}

}  // namespace
}  // namespace odbcstandin
