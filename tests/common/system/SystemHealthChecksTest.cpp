// The health checks offered to other programs.
#include "common/system/SystemHealthChecks.h"

#include <gtest/gtest.h>

#include "SettingsTestSupport.h"

using settingstest::SettingsTest;

TEST_F(SettingsTest, HealthChecksAnswerFromSettingsAndDatabases) {
  for (const char* name : {"ORVEX Stream Server", "", "anything"}) EXPECT_EQ(CheckForRunningService(name), 0) << name;
  EXPECT_EQ(IsServiceInstalled("ORVEX Stream Server"), 0);
  EXPECT_EQ(CheckScreenColorDepth(0), 0);
  Store("Orvex DVR\\", "IsSpareDvr", "dword:1");
  EXPECT_EQ(IsSpareDvr(), 1);
  EXPECT_EQ(CheckSQLConnectivity(eDatabaseLocationDVR), 1);
  EXPECT_EQ(IsAudioEnabled(), 0);
  EXPECT_EQ(IsDriveConfigured(1), 1);  // audio paths are not needed without audio
  Store("Orvex DVR\\Audio\\Device0\\", "Name", "string:mic");  // the machine key, as stored
  EXPECT_EQ(IsAudioEnabled(), 1);
}
