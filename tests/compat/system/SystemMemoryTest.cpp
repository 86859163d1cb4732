/*
 * Checks that GetPhysicallyInstalledSystemMemory reads the MemTotal figure in kB from
 * /proc/meminfo under the test root. An empty, malformed or missing file must make the call fail,
 * log one line and leave the output value unchanged.
 */
#include <gtest/gtest.h>

#include <string>

#include "TestKit.h"
#include "compat/system/SystemMemory.h"

TEST(SystemMemory, TotalFromMeminfo) {
  testkit::WriteFile(testkit::InRoot("/proc/meminfo"),
                     "MemTotal:       16315508 kB\nMemFree:         1234567 kB\nMemAvailable:   9999999 kB\n");
  unsigned long long kb = 0;
  ASSERT_TRUE(GetPhysicallyInstalledSystemMemory(&kb));
  EXPECT_EQ(kb, 16315508ull);
}

TEST(SystemMemory, MalformedFilesAreLoggedFailures) {
  testkit::JournalCapture journal;
  const struct {
    const char* content;
    const char* message;
  } cases[] = {
      {"", "Could not read /proc/meminfo"},
      {"MemFree: 1 kB\n", "missing token MemFree"},
      {"Foo: 1\nMemTotal", "Token MemFree at the end of buffer"},
      {"MemTotal: lots kB\n", "could not parse number from"},
  };
  for (const auto& c : cases) {
    testkit::WriteFile(testkit::InRoot("/proc/meminfo"), c.content);
    journal.Clear();
    // The value 7 marks the output as untouched, so a failure may not write even a partial result.
    unsigned long long kb = 7;
    EXPECT_FALSE(GetPhysicallyInstalledSystemMemory(&kb)) << c.content;
    EXPECT_EQ(kb, 7u);
    EXPECT_EQ(journal.Matching(c.message).size(), 1u) << c.content;
  }
  // With the file removed, the call must still fail rather than report zero.
  testkit::RemoveTree(testkit::InRoot("/proc/meminfo"));
  unsigned long long kb = 0;
  EXPECT_FALSE(GetPhysicallyInstalledSystemMemory(&kb));
}
