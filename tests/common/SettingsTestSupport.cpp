/*
 * Reads registry values back through the seed tool's SQL command, and reads and writes memcached
 * entries with libmemcached. The keys are the Base64 of the last 180 bytes of a key text. SetUp
 * builds on the database fixture, writes a configuration file with an empty [sql] section and
 * starts memcached, publishing its address in ORVEX_ENDPOINT_MEMCACHED. Each cache call opens and
 * frees its own client on the memcached port.
 */
#include "SettingsTestSupport.h"

#include <cstdlib>
#include <libmemcached/memcached.h>

namespace settingstest {

namespace {

// Encodes whole three-byte groups as four characters each, then pads the remainder: one leftover
// byte gives two characters and "==", two give three characters and "=". For example, "abcd"
// encodes "abc" as YWJj and "d" as ZA==, giving YWJjZA==.
std::string Base64(const std::string& bytes) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (i + 1 == bytes.size()) {
    unsigned v = (unsigned char)bytes[i] << 16;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// Makes an SQL string literal by doubling each single quote, so o'brien becomes 'o''brien'.
std::string SqliteText(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

// Owns one libmemcached handle tied to the loopback server on the given port and frees it on
// destruction.
struct Client {
  explicit Client(int port) : mc(memcached_create(nullptr)) { memcached_server_add(mc, "127.0.0.1", in_port_t(port)); }
  ~Client() { memcached_free(mc); }
  memcached_st* mc;
};

}  // namespace

// Texts longer than 180 bytes keep only their tail, so a 200-byte text drops its first 20 bytes
// before encoding.
std::string MemcachedKey(const std::string& keyText) {
  return Base64(keyText.size() > 180 ? keyText.substr(keyText.size() - 180) : keyText);
}

void SettingsTest::SetUp() {
  dbtest::DatabaseTest::SetUp();
  // The installation's configuration: built-in passwords.
  testkit::WriteFile(dbtest::ConfigIniPath(), "[sql]\n");
  ASSERT_TRUE(m_memcached.Start());
  setenv("ORVEX_ENDPOINT_MEMCACHED", m_memcached.Address().c_str(), 1);
}

void SettingsTest::EmptyStore() {
  Query("ORVEX-SETTINGS", "DELETE FROM registry_values");
  Query("ORVEX-SETTINGS", "DELETE FROM registry_keys");
}

// Empty output means no row. Otherwise only the final newline is stripped, so several rows would
// stay joined by newlines.
std::string SettingsTest::Stored(const std::string& path, const std::string& name) {
  std::string rows = Query("ORVEX-SETTINGS", "SELECT key_value FROM vw_registry WHERE user_name = 'Local Machine' AND "
                                             "path_name = " + SqliteText(path) + " AND value_name = " +
                                                 SqliteText(name));
  if (rows.empty()) return "<none>";
  if (rows.back() == '\n') rows.pop_back();
  return rows;
}

// Reports a hit only on MEMCACHED_SUCCESS. The value is copied only when a destination is given, a
// null result is copied as empty, and the returned buffer is freed in every case.
bool SettingsTest::CacheGet(const std::string& keyText, std::string* value) {
  Client c(m_memcached.Port());
  std::string key = MemcachedKey(keyText);
  size_t length = 0;
  uint32_t flags = 0;
  memcached_return_t rc;
  char* v = memcached_get(c.mc, key.data(), key.size(), &length, &flags, &rc);
  bool hit = rc == MEMCACHED_SUCCESS;
  if (hit && value) value->assign(v ? v : "", v ? length : 0);
  free(v);
  return hit;
}

// Stores with expiration and flags both 0; a failed set fails the test.
void SettingsTest::CachePut(const std::string& keyText, const std::string& value) {
  Client c(m_memcached.Port());
  std::string key = MemcachedKey(keyText);
  ASSERT_EQ(memcached_set(c.mc, key.data(), key.size(), value.data(), value.size(), 0, 0), MEMCACHED_SUCCESS);
}

std::string SettingsTest::ValueKey(const std::string& path, const std::string& name) {
  return "'Local Machine','" + path + "','" + name + "'";
}

// Overwrites the configuration with a wrong settings credential, replacing the empty [sql] section
// written by SetUp.
void SettingsTest::BreakSettingsLogin() {
  testkit::WriteFile(dbtest::ConfigIniPath(), "[sql]\norvex_settings_creds=not-the-password\n");
}

}  // namespace settingstest
