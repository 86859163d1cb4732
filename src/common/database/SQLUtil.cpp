// OpenSSL 3 deprecates the RSA_* calls; the credentials entry is defined by them.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "common/database/SQLUtil.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <vector>

#include "common/system/Tool.h"
#include "compat/files/ConfigFile.h"
#include "compat/system/Logger.h"
#include "compat/system/Redirect.h"

const char* const SQLUtil::DEFAULT_PRIVATE_KEY =
    "LS0tLS1CRUdJTiBSU0EgUFJJVkFURSBLRVktLS0tLQpNSUlCT2dJQkFBSkJBSmxGTmxmM3FYRk9iVk02bU16VDJ3eHFqTVFGYnN1UjY5TW1zR1lwby9Zb3VUaWM3Q1kxCk1ac0lRbmNodUVobitISEFZQzN5T1FFOTJRYlpIL2V6TElzQ0F3RUFBUUpBV2MyYXhMb0Fscm5zQm1yNzRtOXoKRmZoTUdBSlM0NFhSRmZ2Q09XbkdmdEIvVnRYOUtpeG5vTDBwcXlCSG5ud3hhc2IyTGQ0bkptaUVtTitmZEFRKwpZUUloQU11OEFNNThvdlo1bFdyN3RWQWlaMC9YMHZ1UElHYVdiTjVuVjFLYlVnamJBaUVBd0pjTVgwTlUyQkxqCnZmQ0ZLMDcxVGowM09OQlA0T0ZyNzdNKy80N1NvaEVDSUg2dDRacUM2UmwwdERHWFhULzhoRnlqQ0M4ZTZiaWcKSkFXT0lEL2ZELzB0QWlFQXYwd0tEUUhyWDZqN3NHb2RUTlJrRXkvNUR5VFRneE5HVEZUbVNhQkxGcEVDSUIzTQoyVGpsenE5cTRSVk03cTVENUNOc3dFN2tvMDhEUUlHYmFKMGJPMHRlCi0tLS0tRU5EIFJTQSBQUklWQVRFIEtFWS0tLS0tCg==";
const char* const SQLUtil::DEFAULT_CREDENTIALS =
    "Xq3Lm8VbT2kR9wZp4NfJc7Hd1GsYa6EuK0oPi5BtW3vQx8MnLz2CjRh9Dg4Fy7Ae1Sk6Uw0Io5Tb3Vr8Nl2Px9==";

namespace {

struct DatabaseCredentials {
  const char* database;
  const char* key;
  const char* builtIn;
};

const DatabaseCredentials kDatabases[] = {
    {"ORVEX-DVR", "sql.orvex_dvr_creds", "t58w4@hd#q"},
    {"ORVEX-POS", "sql.orvex_pos_creds", "47u#ra812!"},
    {"ORVEX-AUDIT", "sql.orvex_audit_creds", "n7@5kfwsz!"},
    {"ORVEX-VA", "sql.orvex_va_creds", "8#jmh29tbx"},
    {"ORVEX-SETTINGS", "sql.orvex_settings_creds", "39b#wa514%"},
};

std::string ConfigIni() { return RedirectPath(Tool::GetConfigFullName()); }

// One key of a key=value file; throws when the file cannot be read.
std::string ReadKey(const std::string& file, const char* key, const char* defaultValue) {
  auto values = ReadFromConfigFile(file, {{key, defaultValue}});
  return values.empty() ? std::string(defaultValue) : values.front().second;
}

// EVP_DecodeBlock, less the padding it counts as bytes; nothing for fewer than 4 characters.
std::vector<unsigned char> DecodeBase64(const std::string& text) {
  std::vector<unsigned char> out;
  if (text.size() < 4) return out;
  out.resize(text.size() / 4 * 3 + 3);
  int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
  if (n < 0) return {};
  if (text[text.size() - 1] == '=') --n;
  if (text[text.size() - 2] == '=') --n;
  out.resize(size_t(n < 0 ? 0 : n));
  return out;
}

int Decrypt(const std::string& keyText, const std::string& credentialsText, std::string& plain) {
  std::vector<unsigned char> key = DecodeBase64(keyText);
  std::vector<unsigned char> cipher = DecodeBase64(credentialsText);
  BIO* bio = BIO_new_mem_buf(key.data(), int(key.size()));
  if (!bio) return 0;
  RSA* rsa = PEM_read_bio_RSAPrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (!rsa) return 0;
  std::vector<unsigned char> out(size_t(RSA_size(rsa)) + 1);
  int n = cipher.empty() ? -1
                         : RSA_private_decrypt(int(cipher.size()), cipher.data(), out.data(), rsa, RSA_PKCS1_PADDING);
  RSA_free(rsa);
  if (n < 0) return 0;
  plain.assign(reinterpret_cast<const char*>(out.data()), size_t(n));
  return 1;
}

}  // namespace

namespace {

// The port goes into every connection string as it is: only a decimal port number is taken,
// so that text such as ";KEY=..." in the file cannot add attributes.
std::string CheckedPort(const std::string& file, const std::string& port) {
  bool valid = !port.empty() && port.size() <= 5 && port.find_first_not_of("0123456789") == std::string::npos;
  if (valid) {
    const long number = std::stol(port);
    valid = number >= 1 && number <= 65535;
    if (valid) return std::to_string(number);
  }
  LogOutputLevel(3, __FILE__, __LINE__, "GetSQLPort", "%s: '%s' is not a port number, 1433 is used", file.c_str(),
                 port.c_str());
  return "1433";
}

}  // namespace

std::string SQLUtil::GetSQLPort() {
  const std::string mssqlConf = RedirectPath(MSSQL_CONF_FILE_PATH);
  try {
    return CheckedPort(mssqlConf, ReadKey(mssqlConf, "network.tcpport", "1433"));
  } catch (const std::exception& e) {
    LogOutputLevel(3, __FILE__, __LINE__, __func__,
                   "%s\nPlease use 'sudo chmod -R a+rx /var/opt/mssql' to correct the permission", e.what());
  }
  try {
    return CheckedPort(ConfigIni(), ReadKey(ConfigIni(), "sql.Port", "1433"));
  } catch (const std::exception& e) {
    LogOutputLevel(3, __FILE__, __LINE__, __func__, "%s\n", e.what());
  }
  return "1433";
}

int SQLUtil::GetSQLDBCredentials(const std::string& databaseName, std::string& password) {
  for (const DatabaseCredentials& d : kDatabases) {
    if (databaseName != d.database) continue;
    try {
      password = ReadKey(ConfigIni(), d.key, d.builtIn);
    } catch (const std::exception& e) {
      // Without a readable "config.ini" the installation's built-in password stands.
      LogOutputLevel(3, __FILE__, __LINE__, __func__, "%s\n", e.what());
      password = d.builtIn;
    }
    return 1;
  }
  return 0;
}

int SQLUtil::GetSQLCredentials(std::string& credentials) {
  std::string key = DEFAULT_PRIVATE_KEY, cipher = DEFAULT_CREDENTIALS;
  try {
    auto values = ReadFromConfigFile(ConfigIni(), {{"sql.PrivateKey", DEFAULT_PRIVATE_KEY},
                                                   {"sql.Credentials", DEFAULT_CREDENTIALS}});
    key = values.at(0).second;
    cipher = values.at(1).second;
  } catch (const std::exception& e) {
    LogOutputLevel(3, __FILE__, __LINE__, __func__, "%s\n", e.what());
    key = DEFAULT_PRIVATE_KEY;
    cipher = DEFAULT_CREDENTIALS;
  }
  return Decrypt(key, cipher, credentials);
}
