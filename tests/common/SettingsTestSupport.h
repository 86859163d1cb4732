// Fixture of the settings tests: the SQL Server stand-in (seeded, see DatabaseTestSupport.h)
// and a real memcached on a free loopback port that the code reaches through its
// "MEMCACHED" endpoint. The cache is read and written here with libmemcached directly and
// with keys computed independently of the code under test, as another program of the
// recorder would.
#pragma once

#include <string>

#include "DatabaseTestSupport.h"
#include "ServerProcess.h"

namespace settingstest {

constexpr const char* kMachine = "Local Machine";

// Base64 (RFC 4648) of the text's last 180 bytes: the memcached key of a cache key text.
std::string MemcachedKey(const std::string& keyText);

class SettingsTest : public dbtest::DatabaseTest {
 protected:
  void SetUp() override;

  // Removes every registry key and value (the demo seed leaves a few).
  void EmptyStore();
  // The value text stored for (Local Machine, path, name), or "<none>".
  std::string Stored(const std::string& path, const std::string& name);
  void Store(const std::string& path, const std::string& name, const std::string& value) {
    SetSetting(path, name, value);
  }

  // The cache entry of a key text: true with its bytes when present.
  bool CacheGet(const std::string& keyText, std::string* value = nullptr);
  void CachePut(const std::string& keyText, const std::string& value);
  // "'Local Machine','path','name'".
  static std::string ValueKey(const std::string& path, const std::string& name);

  // Makes every settings statement fail from now on (the settings login is refused); to be
  // called before the first statement of the test.
  void BreakSettingsLogin();

  testkit::Memcached m_memcached;
};

}  // namespace settingstest
