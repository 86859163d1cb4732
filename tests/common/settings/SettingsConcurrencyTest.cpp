// Settings from many threads at once: the registry functions share one settings connection
// and handle table, node objects each have their own connection and cache client, and the
// language instance is made by whichever thread asks first.
#include <atomic>
#include <filesystem>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "SettingsTestSupport.h"
#include "common/settings/CDvrRegistry.h"
#include "common/settings/CDvrSettings.h"
#include "common/language/CLanguages.h"
#include "common/language/GetLanString.h"
#include "common/settings/RegistryValueStore.h"

namespace settingstest {
namespace {

constexpr int kThreads = 6;
constexpr int kRounds = 15;

class RegistryConcurrency : public SettingsTest {};

TEST_F(RegistryConcurrency, RegistryFunctionsShareTheirConnection) {
  testkit::JournalCapture journal;  // cache misses are logged from every thread
  for (int t = 0; t < kThreads; ++t)
    Store("Orvex DVR\\Threads\\T" + std::to_string(t) + "\\", "Value", "dword:" + std::to_string(1000 + t));
  std::atomic<int> failures{0};
  std::latch start(kThreads + 2);  // the readers, the deleter and this thread
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      std::string path = "Orvex DVR\\Threads\\T" + std::to_string(t);
      for (int i = 0; i < kRounds; ++i) {
        HKEY key = nullptr;
        if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != 0) {
          ++failures;
          continue;
        }
        DWORD value = 0;
        unsigned int length = sizeof value;
        if (RegQueryValueEx(key, "Value", nullptr, nullptr, reinterpret_cast<unsigned char*>(&value), &length) != 0 ||
            value != DWORD(1000 + t))
          ++failures;
        RegCloseKey(key);
        RegCloseKey(key);
      }
    });
  }
  // Meanwhile the cache is flushed again and again by deletions of another key.
  threads.emplace_back([&] {
    start.arrive_and_wait();
    for (int i = 0; i < kRounds; ++i) SHDeleteKey(HKEY_LOCAL_MACHINE, "Orvex DVR\\Elsewhere");
  });
  start.arrive_and_wait();
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST_F(RegistryConcurrency, NodeObjectsOnEveryThread) {
  testkit::JournalCapture journal;
  // The driver manager caches its configuration path in a static buffer on the first
  // connection of the process, without a lock; as in the service, the first settings are
  // read before the threads start.
  ASSERT_EQ(CDvrSettings().GetIPPortHTTP(), 22810u);
  std::atomic<int> failures{0};
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int i = 0; i < kRounds; ++i) {
        CDvrRegistry mine(t + 1, KEY_ALL_ACCESS, HKEY_LOCAL_MACHINE);
        if (mine.WriteValue("Round", unsigned(i)) != 0) ++failures;
        if (mine.ReadIntValue("Round", 9999) != unsigned(i)) ++failures;
        CDvrSettings settings;
        if (settings.GetIPPortHTTP() != 22810u || settings.GetIPPortLive() != 22802u) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  for (int t = 0; t < kThreads; ++t)
    EXPECT_EQ(Stored("Orvex DVR\\Channel" + std::to_string(t + 1) + "\\", "Round"),
              "dword:" + std::to_string(kRounds - 1));
}

TEST(CLanguagesConcurrency, FirstUseFromManyThreads) {
  testkit::JournalCapture journal;
  std::string target = testkit::InRoot(std::string(LANGUAGE_MODULE_DIR) + "lang_English.so");
  testkit::MakeDirs(std::filesystem::path(target).parent_path().string());
  std::filesystem::copy_file(testkit::BinaryPath("platform/lang/lang_English.so"), target);
  setenv("LANG", "en_US.UTF-8", 1);
  std::atomic<int> failures{0};
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      for (int i = 0; i < 50; ++i)
        if (GetLanString(10005) != CString("ORVEX Stream Server") || GetLanString(4242, CString("x")) != CString("x"))
          ++failures;
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace settingstest
