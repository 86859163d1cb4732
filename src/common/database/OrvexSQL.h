// ODBC connection strings of the recorder's five databases: the port and each database
// user's password filled into a fixed template. Each call reads the configuration again.
#pragma once

#include "compat/strings/CString.h"

class OrvexSQL {
 public:
  static constexpr const char* DVR_CONNECTION_STRING =
      "DRIVER={ODBC Driver 17 for SQL Server};SERVER=tcp:localhost,%s;UID=orvex;PWD=%s;DATABASE=ORVEX-DVR;";
  static constexpr const char* POS_CONNECTION_STRING =
      "DRIVER={ODBC Driver 17 for SQL Server};SERVER=tcp:localhost,%s;UID=qpos;PWD=%s;DATABASE=ORVEX-POS;";
  static constexpr const char* AUDIT_CONNECTION_STRING =
      "DRIVER={ODBC Driver 17 for SQL Server};SERVER=tcp:localhost,%s;UID=audit;PWD=%s;DATABASE=ORVEX-AUDIT;";
  static constexpr const char* VA_CONNECTION_STRING =
      "DRIVER={ODBC Driver 17 for SQL Server};SERVER=tcp:localhost,%s;UID=va;PWD=%s;DATABASE=ORVEX-VA;";
  static constexpr const char* SETTINGS_CONNECTION_STRING =
      "DRIVER={ODBC Driver 17 for SQL Server};SERVER=tcp:localhost,%s;UID=settings;PWD=%s;DATABASE=ORVEX-SETTINGS;";

  static CString GetSQLPort();
  // The format filled with the port and the password, at most 1023 characters. A password
  // that would end its attribute early (";") or starts with "{" is given in braces.
  static CString GetConnectionString(const char* format, const char* password);
  // The database's password (empty when unknown) into its template; the int is not used.
  static CString GetOrvexDVRConnectionString(int unused = 0);
  static CString GetOrvexPOSConnectionString(int unused = 0);
  static CString GetOrvexAuditConnectionString(int unused = 0);
  static CString GetOrvexVAConnectionString(int unused = 0);
  static CString GetOrvexSettingsConnectionString(int unused = 0);
};
