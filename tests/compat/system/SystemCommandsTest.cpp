/*
 * Checks Reboot and the beep calls against test-kit fakes that record each argument line they are
 * called with. Reboot first stops the database service through sudo and runs shutdown only when
 * that step succeeds: mode 0 restarts, mode 1 powers off. A failure at either step returns false
 * and logs "fail to reboot" once. MessageBeep turns a message type into a fixed frequency with
 * length 400, and Beep passes its own values through.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestKit.h"
#include "compat/system/SystemCommands.h"

// Only the test kit's fakes ever run here: sudo and beep record their arguments.
TEST(SystemCommands, RebootStopsTheDatabaseThenRestarts) {
  testkit::JournalCapture journal;
  EXPECT_TRUE(Reboot(0));
  EXPECT_EQ(testkit::FakeCalls("sudo"),
            (std::vector<std::string>{"/usr/bin/systemctl stop mssql-server", "/sbin/shutdown -r now"}));
  EXPECT_TRUE(journal.Matching("fail to reboot").empty());
}

TEST(SystemCommands, PowerOffUsesShutdownNow) {
  EXPECT_TRUE(Reboot(1));
  EXPECT_EQ(testkit::FakeCalls("sudo"),
            (std::vector<std::string>{"/usr/bin/systemctl stop mssql-server", "/sbin/shutdown now"}));
}

TEST(SystemCommands, FailedDatabaseStopRunsNoShutdown) {
  testkit::JournalCapture journal;
  // This fake fails on every call, so the stop step fails and shutdown must never be reached.
  testkit::InstallFake("sudo", "exit 1");
  EXPECT_FALSE(Reboot(0));
  EXPECT_EQ(testkit::FakeCalls("sudo"), (std::vector<std::string>{"/usr/bin/systemctl stop mssql-server"}));
  EXPECT_EQ(journal.Matching("fail to reboot").size(), 1u);
}

TEST(SystemCommands, FailedShutdownIsReported) {
  testkit::JournalCapture journal;
  // This fake fails only when the first argument is /sbin/shutdown, so the stop succeeds and the
  // second call fails.
  testkit::InstallFake("sudo", "case \"$1\" in /sbin/shutdown) exit 3;; esac; exit 0");
  EXPECT_FALSE(Reboot(1));
  EXPECT_EQ(testkit::FakeCalls("sudo").size(), 2u);
  EXPECT_EQ(journal.Matching("fail to reboot").size(), 1u);
}

TEST(SystemCommands, BeepsByMessageType) {
  const struct {
    UINT type;
    const char* call;
  } cases[] = {{16, "-f 600 -l 400"}, {48, "-f 523 -l 400"}, {64, "-f 440 -l 400"},
               {0xFFFFFFFFu, "-f 500 -l 400"}, {1, "-f 755 -l 400"}};
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    EXPECT_TRUE(MessageBeep(c.type));
    expected.push_back(c.call);
  }
  // Beep passes its frequency and duration straight through as -f and -l.
  EXPECT_TRUE(Beep(1000, 20));
  expected.push_back("-f 1000 -l 20");
  EXPECT_EQ(testkit::FakeCalls("beep"), expected);

  // A failing beep program makes Beep return false.
  testkit::InstallFake("beep", "exit 1");
  EXPECT_FALSE(Beep(1, 1));
}
