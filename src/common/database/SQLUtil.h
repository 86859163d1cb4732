// Where the recorder's SQL Server is and how its databases are logged into: the TCP port,
// the password of each database user, and the RSA-encrypted credentials entry.
//
// The port comes from SQL Server's own configuration file, else from the installation's
// "config.ini"; passwords from "config.ini" with built-in defaults. Both files are opened
// through RedirectPath and read again on every call (nothing is cached).
#pragma once

#include <string>

class SQLUtil {
 public:
  static constexpr const char* MSSQL_CONF_FILE_PATH = "/var/opt/mssql/mssql.conf";

  // "network.tcpport" of SQL Server's file (default "1433"); only when that file cannot be
  // read, "sql.Port" of "config.ini" (default "1433"); when neither can be read, "1433".
  static std::string GetSQLPort();
  // 1 with the password of one of the five database names (matched exactly): the value in
  // "config.ini", else the built-in password, also when "config.ini" cannot be read. 0 for
  // any other name, the password untouched.
  static int GetSQLDBCredentials(const std::string& databaseName, std::string& password);
  // Decrypts "sql.Credentials" (Base64 of RSA cipher text) with "sql.PrivateKey" (Base64 of
  // a PEM RSA private key), PKCS#1 v1.5; 1 with the plain text, 0 when the key cannot be
  // read or the decryption fails. An unreadable "config.ini" gives the built-in defaults.
  static int GetSQLCredentials(std::string& credentials);

  // The built-in values of the "config.ini" keys.
  static const char* const DEFAULT_PRIVATE_KEY;
  static const char* const DEFAULT_CREDENTIALS;
};
