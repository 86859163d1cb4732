// The SQL Server port and the database passwords from SQL Server's configuration file and
// the installation's "config.ini" (both in the sandbox), the connection strings built from
// them, and the RSA-encrypted credentials entry.
#define OPENSSL_SUPPRESS_DEPRECATED

#include <cstring>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <optional>
#include <vector>

#include "DatabaseTestSupport.h"
#include "common/database/CDvrDatabase.h"
#include "common/database/OrvexSQL.h"
#include "common/database/SQLUtil.h"
#include "common/system/Tool.h"

namespace dbtest {
namespace {

// nullopt: no file; "<dir>": a directory where the file should be (unreadable).
void Place(const std::string& path, const std::optional<std::string>& content) {
  // Removing the path first starts each case from nothing, so a file or directory left by the
  // previous case cannot reach the next lookup.
  testkit::RemoveTree(path);
  if (!content) return;
  // A directory at the file's path exists by name but cannot be read as a file, so the lookups see
  // it as present but unreadable.
  if (*content == "<dir>") {
    testkit::MakeDirs(path);
    return;
  }
  testkit::WriteFile(path, *content);
}

// Pins the installation's configuration directory, with its trailing slash, the config and backup
// file names built on it, and the SQL Server configuration file the port lookup reads first.
TEST(SQLUtilLookup, ConfigurationPaths) {
  EXPECT_EQ(Tool::GetConfigPath(), "/opt/Dunmere/ORVEX/.kq/");
  EXPECT_EQ(Tool::GetConfigFullName(), "/opt/Dunmere/ORVEX/.kq/config.ini");
  EXPECT_EQ(Tool::GetConfigbakFullName(), "/opt/Dunmere/ORVEX/.kq/config.bak");
  EXPECT_STREQ(SQLUtil::MSSQL_CONF_FILE_PATH, "/var/opt/mssql/mssql.conf");
}

// The port comes from the server's tcpport when that file is readable. When the file is readable
// but has no key, the result is 1433 without consulting config.ini. Only a server file that is
// missing, a directory or malformed falls through to config.ini's Port. Only those fall-throughs
// log the chmod hint. Ports 0 and 65536 and an installation port followed by attributes all give
// 1433, while 65535 and a leading zero are accepted.
TEST(SQLUtilLookup, PortFromSqlServerThenInstallation) {
  struct Case {
    const char* name;
    std::optional<std::string> mssql, config;
    const char* port;
    bool permissionHint;
  };
  const Case cases[] = {
      {"server's port", "[network]\ntcpport = 1533\n", std::nullopt, "1533", false},
      {"server's file wins", "[network]\ntcpport = 1533\n", "[sql]\nPort=1500\n", "1533", false},
      {"server's file without the key", "[network]\nforceencryption = 0\n", "[sql]\nPort=1500\n", "1433", false},
      {"no server file", std::nullopt, "[sql]\nPort=1500\n", "1500", true},
      {"unreadable server file", "<dir>", "[sql]\nPort=1500\n", "1500", true},
      {"installation without the key", std::nullopt, "[sql]\norvex_dvr_creds=x\n", "1433", true},
      {"neither file", std::nullopt, std::nullopt, "1433", true},
      {"neither readable", "<dir>", "<dir>", "1433", true},
      {"malformed server file", "[network]\n%invalid_line%\n", "[sql]\nPort=1500\n", "1500", true},
      {"malformed installation file", std::nullopt, "[sql]\nPort %invalid_line%\n", "1433", true},
      {"attributes after the port", "[network]\ntcpport = 1433;Encrypt=no\n", std::nullopt, "1433", false},
      {"port zero", "[network]\ntcpport = 0\n", std::nullopt, "1433", false},
      {"port too large", "[network]\ntcpport = 65536\n", std::nullopt, "1433", false},
      {"highest port", "[network]\ntcpport = 65535\n", std::nullopt, "65535", false},
      {"leading zero", "[network]\ntcpport = 01533\n", std::nullopt, "1533", false},
      {"installation's port with attributes", std::nullopt, "[sql]\nPort=1500;UID=sa\n", "1433", true},
  };
  // Both files are rewritten for every case, so the result depends only on that case's contents.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Place(MssqlConfPath(), c.mssql);
    Place(ConfigIniPath(), c.config);
    // The capture is scoped to one case, so the hint is checked for this lookup alone.
    testkit::JournalCapture journal;
    EXPECT_EQ(SQLUtil::GetSQLPort(), c.port);
    // The std::string and C-string getters must agree on every case.
    EXPECT_STREQ(OrvexSQL::GetSQLPort(), c.port);
    EXPECT_EQ(!journal.Matching("Please use 'sudo chmod -R a+rx /var/opt/mssql' to correct the permission").empty(),
              c.permissionHint);
  }
}

// The password for a known database comes from its creds key in config.ini when present, even an
// empty one, and otherwise from the built-in table, with result 1. Names are matched
// case-sensitively. Any other name returns 0 and leaves the output alone.
TEST(SQLUtilLookup, PasswordsFromInstallationOrBuiltIn) {
  struct Case {
    const char* name;
    std::optional<std::string> config;
    const char* database;
    int result;
    const char* password;  // "untouched" when the result is 0
  };
  // The file holds a value for the DVR key, an empty value for the VA key, and no POS key, giving
  // the three file-dependent outcomes below.
  const std::string config = "[sql]\norvex_dvr_creds=Dvr-From-File\norvex_va_creds=\n";
  const Case cases[] = {
      {"built-in dvr", std::nullopt, "ORVEX-DVR", 1, "t58w4@hd#q"},
      {"built-in pos", std::nullopt, "ORVEX-POS", 1, "47u#ra812!"},
      {"built-in audit", std::nullopt, "ORVEX-AUDIT", 1, "n7@5kfwsz!"},
      {"built-in va", std::nullopt, "ORVEX-VA", 1, "8#jmh29tbx"},
      {"built-in settings", std::nullopt, "ORVEX-SETTINGS", 1, "39b#wa514%"},
      {"from the file", config, "ORVEX-DVR", 1, "Dvr-From-File"},
      {"not in the file", config, "ORVEX-POS", 1, "47u#ra812!"},
      {"empty in the file", config, "ORVEX-VA", 1, ""},
      {"unreadable file", "<dir>", "ORVEX-AUDIT", 1, "n7@5kfwsz!"},
      {"malformed file", "[sql\nnot a line\n", "ORVEX-SETTINGS", 1, "39b#wa514%"},
      {"names match exactly", config, "orvex-dvr", 0, "untouched"},
      {"unknown database", config, "ORVEX-OTHER", 0, "untouched"},
      {"master", std::nullopt, "master", 0, "untouched"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Place(ConfigIniPath(), c.config);
    // The sentinel proves a 0 result writes nothing to the output.
    std::string password = "untouched";
    EXPECT_EQ(SQLUtil::GetSQLDBCredentials(c.database, password), c.result);
    EXPECT_EQ(password, c.password);
  }
}

// The port from the server file appears in every string, and the POS and audit passwords come from
// config.ini. A value containing ; or } is wrapped in braces with each } doubled, so p;w}x becomes
// {p;w}}x}. A value starting with { is wrapped too, giving {{braced}.
TEST(SQLUtilLookup, ConnectionStrings) {
  Place(MssqlConfPath(), "[network]\ntcpport = 1533\n");
  Place(ConfigIniPath(), "[sql]\norvex_pos_creds=p;w}x\norvex_audit_creds={braced\n");
  struct Case {
    CString (*getter)(int);
    const char* expected;
  };
  const Case cases[] = {
      {OrvexSQL::GetOrvexDVRConnectionString,
       "DRIVER={ODBC Driver 17 for SQL Server};SERVER=tcp:localhost,1533;UID=orvex;PWD=t58w4@hd#q;DATABASE=ORVEX-DVR;"},
      // A password that would end its attribute, or begins with a brace, is quoted.
      {OrvexSQL::GetOrvexPOSConnectionString,
       "DRIVER={ODBC Driver 17 for SQL Server};SERVER=tcp:localhost,1533;UID=qpos;PWD={p;w}}x};DATABASE=ORVEX-POS;"},
      {OrvexSQL::GetOrvexAuditConnectionString,
       "DRIVER={ODBC Driver 17 for SQL Server};SERVER=tcp:localhost,1533;UID=audit;PWD={{braced};DATABASE=ORVEX-AUDIT;"},
      {OrvexSQL::GetOrvexVAConnectionString,
       "DRIVER={ODBC Driver 17 for SQL Server};SERVER=tcp:localhost,1533;UID=va;PWD=8#jmh29tbx;DATABASE=ORVEX-VA;"},
      {OrvexSQL::GetOrvexSettingsConnectionString,
       "DRIVER={ODBC Driver 17 for SQL Server};SERVER=tcp:localhost,1533;UID=settings;PWD=39b#wa514%;DATABASE=ORVEX-"
       "SETTINGS;"},
  };
  // Each getter is called with 0 and must return exactly the expected text.
  for (const Case& c : cases) EXPECT_STREQ(c.getter(0), c.expected);
  // Cut to 1023 characters.
  const std::string longPassword(2000, 'p');
  // A 2000-character password must still produce a string of exactly 1023 characters.
  EXPECT_EQ(strlen(OrvexSQL::GetConnectionString(OrvexSQL::DVR_CONNECTION_STRING, longPassword.c_str())), 1023u);
}

// A login whose password needs quoting connects with the string built for it.
class SQLUtilConnectTest : public DatabaseTest {};

// The login's password holds both ; and }, so Connect returns 1 only if the driver accepts the
// quoted PWD value built for it.
TEST_F(SQLUtilConnectTest, QuotedPasswordLogsIn) {
  // The seeded login and the config.ini entry carry the same password, so any change to it while
  // building the string makes the login fail.
  Seed({"login", "qpos", "semi;colon}"});
  Place(ConfigIniPath(), "[sql]\norvex_pos_creds=semi;colon}\n");
  CDvrDatabase pos(0, eDatabaseLocationPOS, 0);
  EXPECT_EQ(pos.Connect(), 1);
}

// --- the encrypted credentials entry ---

std::string Base64(const unsigned char* data, size_t length) {
  // Base64 needs 4 characters per 3 bytes, rounded up, plus one for the terminator EVP_EncodeBlock
  // writes. For example, 128 bytes give 4 × 43 = 172 characters, so 173 bytes are allocated.
  std::vector<unsigned char> out(4 * ((length + 2) / 3) + 1);
  int n = EVP_EncodeBlock(out.data(), data, int(length));
  // The count EVP_EncodeBlock returns leaves out the terminator, so the string holds only the
  // encoded characters.
  return std::string(reinterpret_cast<char*>(out.data()), size_t(n));
}

std::string Encrypt(RSA* rsa, const std::string& plain) {
  // An RSA ciphertext is always as long as the modulus, so RSA_size bytes are enough; a 1024-bit
  // key gives 128.
  std::vector<unsigned char> cipher(size_t(RSA_size(rsa)));
  // PKCS#1 v1.5 padding; a negative return means the text was too long or encryption failed, which
  // the next check catches.
  int n = RSA_public_encrypt(int(plain.size()), reinterpret_cast<const unsigned char*>(plain.data()), cipher.data(), rsa,
                             RSA_PKCS1_PADDING);
  EXPECT_GT(n, 0);
  // The ciphertext is Base64-encoded because the Credentials entry in config.ini is text.
  return Base64(cipher.data(), size_t(n));
}

// Decodes Base64 text into PEM and reads an unencrypted RSA private key from it, returning null
// when it is no key; the caller frees the result with RSA_free.
RSA* KeyFromBase64(const std::string& text) {
  // Decoding yields at most 3 bytes per 4 characters, so a buffer of the text's length always
  // suffices.
  std::vector<unsigned char> pem(text.size());
  // EVP_DecodeBlock counts each = pad as a decoded zero byte, so the trailing zeros are trimmed
  // before the length reaches the PEM reader.
  int n = EVP_DecodeBlock(pem.data(), reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
  while (n > 0 && pem[size_t(n - 1)] == 0) --n;
  // The read-only memory BIO reads the decoded bytes in place, so pem must outlive it, which it
  // does until the function returns.
  BIO* bio = BIO_new_mem_buf(pem.data(), n);
  RSA* rsa = PEM_read_bio_RSAPrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return rsa;
}

// GetSQLCredentials decrypts config.ini's Credentials with its PrivateKey, or with the built-in
// key when none is given, returning 1 and the plaintext. Every failure returns 0 and leaves the
// output empty. This includes the built-in credentials themselves, a missing or unreadable file, a
// key that does not match, a key that is not a key, texts too short, and credentials that are not
// Base64.
TEST(SQLUtilCredentials, DecryptsWithTheConfiguredOrBuiltInKey) {
  // Pins the lengths of the built-in key and credentials texts, so any change to either shows
  // here.
  EXPECT_EQ(strlen(SQLUtil::DEFAULT_PRIVATE_KEY), 660u);
  EXPECT_EQ(strlen(SQLUtil::DEFAULT_CREDENTIALS), 88u);

  // A key of the installation's own.
  RSA* own = RSA_new();
  // RSA_F4 is the public exponent 65537.
  BIGNUM* e = BN_new();
  BN_set_word(e, RSA_F4);
  // A fresh 1024-bit key per run means no installation key is kept in the test.
  ASSERT_EQ(RSA_generate_key_ex(own, 1024, e, nullptr), 1);
  BN_free(e);
  BIO* bio = BIO_new(BIO_s_mem());
  // Null cipher arguments write the PEM unencrypted, the form KeyFromBase64 and the lookup can
  // read back.
  ASSERT_EQ(PEM_write_bio_RSAPrivateKey(bio, own, nullptr, nullptr, 0, nullptr, nullptr), 1);
  char* pem = nullptr;
  // BIO_get_mem_data returns a pointer into the BIO's own buffer, so it is encoded on the next
  // line before BIO_free releases it.
  long pemLength = BIO_get_mem_data(bio, &pem);
  // The installation key is stored as Base64 of the PEM text, the same form as the built-in key.
  const std::string ownKey = Base64(reinterpret_cast<unsigned char*>(pem), size_t(pemLength));
  BIO_free(bio);

  // The built-in key is decoded the same way, so the test can encrypt credentials for it.
  RSA* builtIn = KeyFromBase64(SQLUtil::DEFAULT_PRIVATE_KEY);
  ASSERT_NE(builtIn, nullptr);

  struct Case {
    const char* name;
    std::optional<std::string> config;
    int result;
    const char* plain;
  };
  // The table is built before the loop, so every Encrypt call here runs while both keys are still
  // allocated.
  const Case cases[] = {
      {"own key and credentials",
       "[sql]\nPrivateKey=" + ownKey + "\nCredentials=" + Encrypt(own, "sa:Str0ng=Pass") + "\n", 1, "sa:Str0ng=Pass"},
      {"built-in key", "[sql]\nCredentials=" + Encrypt(builtIn, "built-in:ok") + "\n", 1, "built-in:ok"},
      {"built-in defaults do not decrypt", std::nullopt, 0, ""},
      {"unreadable file: the defaults", "<dir>", 0, ""},
      {"credentials for another key", "[sql]\nCredentials=" + Encrypt(own, "x") + "\n", 0, ""},
      {"key that is no key", "[sql]\nPrivateKey=bm90IGEga2V5\nCredentials=" + Encrypt(own, "x") + "\n", 0, ""},
      {"short texts", "[sql]\nPrivateKey=ab\nCredentials=c\n", 0, ""},
      {"not Base64", "[sql]\nPrivateKey=" + ownKey + "\nCredentials=!!!!\n", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The file is replaced for each case, so one case's key cannot serve another.
    Place(ConfigIniPath(), c.config);
    // The output starts empty, so an empty result also shows that a failure wrote nothing.
    std::string plain;
    EXPECT_EQ(SQLUtil::GetSQLCredentials(plain), c.result);
    EXPECT_EQ(plain, c.plain);
  }
  // Both keys are used only while building the table and are freed after the last case.
  RSA_free(own);
  RSA_free(builtIn);
}

}  // namespace
}  // namespace dbtest
