#include "common/database/OrvexSQL.h"

#include <cstdio>
#include <string>

#include "common/database/SQLUtil.h"

namespace {

// ODBC's quoting of an attribute value: in braces, with "}" doubled.
std::string AttributeValue(const char* password) {
  std::string p = password ? password : "";
  if (p.find(';') == std::string::npos && (p.empty() || p[0] != '{')) return p;
  std::string quoted = "{";
  for (char c : p) {
    quoted += c;
    if (c == '}') quoted += '}';
  }
  return quoted + "}";
}

CString ForDatabase(const char* database, const char* format) {
  std::string password;
  SQLUtil::GetSQLDBCredentials(database, password);
  return OrvexSQL::GetConnectionString(format, password.c_str());
}

}  // namespace

CString OrvexSQL::GetSQLPort() { return CString(SQLUtil::GetSQLPort().c_str()); }

CString OrvexSQL::GetConnectionString(const char* format, const char* password) {
  char text[1024];
  std::string port = SQLUtil::GetSQLPort();
  std::string value = AttributeValue(password);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  snprintf(text, sizeof text, format ? format : "", port.c_str(), value.c_str());
#pragma GCC diagnostic pop
  return CString(text);
}

CString OrvexSQL::GetOrvexDVRConnectionString(int) { return ForDatabase("ORVEX-DVR", DVR_CONNECTION_STRING); }
CString OrvexSQL::GetOrvexPOSConnectionString(int) { return ForDatabase("ORVEX-POS", POS_CONNECTION_STRING); }
CString OrvexSQL::GetOrvexAuditConnectionString(int) { return ForDatabase("ORVEX-AUDIT", AUDIT_CONNECTION_STRING); }
CString OrvexSQL::GetOrvexVAConnectionString(int) { return ForDatabase("ORVEX-VA", VA_CONNECTION_STRING); }
CString OrvexSQL::GetOrvexSettingsConnectionString(int) {
  return ForDatabase("ORVEX-SETTINGS", SETTINGS_CONNECTION_STRING);
}
