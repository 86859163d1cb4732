// The main application's version and fast mode from the stored settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <string>
#include <sys/stat.h>

#include "SettingsTestSupport.h"
#include "TestKit.h"
#include "server/service/ProductVersion.h"

namespace settingstest {
namespace {

// Each test starts from an empty settings store. Program writes an executable shell script that
// appends one line to a shared counter file, then prints the version line, so Runs counts the runs
// of every program written in a test.
class ProductVersionTest : public SettingsTest {
 protected:
  void SetUp() override {
    SettingsTest::SetUp();
    // The tests rely on no stored settings at first: with no AppPath, NoProgramGivesNothing
    // expects an empty version and fast mode 1.
    EmptyStore();
  }
  // A stand-in main application that counts its runs.
  std::string Program(const std::string& path, const std::string& version) {
    const std::string counter = testkit::InRoot("/runs");
    return testkit::WriteFile(testkit::InRoot(path),
                              "#!/bin/sh\necho x >> " + counter + "\necho \"version=" + version + " +++\"\n", 0755);
  }
  size_t Runs() {
    std::string text = testkit::ReadFile(testkit::InRoot("/runs"));
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  }
};

TEST_F(ProductVersionTest, NoProgramGivesNothing) {
  // The stream server's own version does not come from settings. With no program, the overload
  // taking a CVersion returns 0 and leaves its argument as it was.
  EXPECT_EQ(GetStreamServerVersion(), CString("12.49.0000"));
  EXPECT_EQ(GetORVEXVersion(), CString(""));
  CVersion untouched(1, 2, 3);
  EXPECT_EQ(GetORVEXVersion(untouched), 0);
  EXPECT_TRUE(untouched == CVersion(1, 2, 3));
  EXPECT_EQ(IsStreamServerFastMode(), 1);
}

TEST_F(ProductVersionTest, AppPathFirstThenDevelopmentPath) {
  Store("Orvex DVR\\", "AppPath", "string:/opt/app/");
  Store("Orvex DVR\\", "DevelopmentAppPath", "string:/opt/dev");
  Store("Orvex DVR\\", "StreamServerFastMode", "dword:0");
  // At first only the development path has a program, so its "6.5.4" is formatted as "6.05.0004":
  // the minor part gets two digits and the build four. Once a program exists under AppPath, that
  // one wins.
  Program("/opt/dev\\Orvex\\Orvex.exe", "6.5.4");
  EXPECT_EQ(GetORVEXVersion(), CString("6.05.0004"));
  Program("/opt/app/Server\\Orvex.exe", "7.0.327");
  EXPECT_EQ(GetORVEXVersion(), CString("7.00.0327"));
  EXPECT_EQ(IsStreamServerFastMode(), 0);
}

TEST_F(ProductVersionTest, VersionIsAskedOncePerProgramFile) {
  Store("Orvex DVR\\", "AppPath", "string:/opt/app/");
  const std::string program = Program("/opt/app/Server\\Orvex.exe", "7.0.327");
  // The version is cached per program file: three calls make one run.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(GetORVEXVersion(), CString("7.00.0327"));
  EXPECT_EQ(Runs(), 1u);
  // An upgrade replaces the program: asked again.
  Program("/opt/app/Server\\Orvex.exe", "7.1.0.extra");
  // The modification time is set to 2000000000 seconds and the access time is left as it is, so
  // the rewritten file differs from the first even if both writes land within one timestamp.
  // "7.1.0.extra" then becomes "7.01.0000".
  struct timespec later[2] = {{0, UTIME_OMIT}, {2000000000, 0}};
  utimensat(AT_FDCWD, program.c_str(), later, 0);
  EXPECT_EQ(GetORVEXVersion(), CString("7.01.0000"));
  EXPECT_EQ(Runs(), 2u);
}

TEST_F(ProductVersionTest, AHungProgramHoldsUpOnlyItsOwnCaller) {
  Store("Orvex DVR\\", "AppPath", "string:/opt/app/");
  const std::string counter = testkit::InRoot("/runs");
  testkit::WriteFile(testkit::InRoot("/opt/app/Server\\Orvex.exe"),
                     "#!/bin/sh\necho x >> " + counter + "\nexec sleep 60\n", 0755);
  auto first = std::async(std::launch::async, [] { return GetORVEXVersion(); });
  ASSERT_TRUE(testkit::WaitUntil([&] { return Runs() == 1; }, 10000));
  // Another page asks meanwhile: answered at once, while the first caller still waits.
  auto second = std::async(std::launch::async, [] { return GetORVEXVersion(); });
  ASSERT_EQ(second.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_NE(first.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(second.get(), CString("-1.-1.-001"));
  // The hung run is cut off well before the program would end.
  ASSERT_EQ(first.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(first.get(), CString("-1.-1.-001"));
  EXPECT_EQ(Runs(), 1u);
}

TEST_F(ProductVersionTest, AFailedReadIsAskedAgain) {
  Store("Orvex DVR\\", "AppPath", "string:/opt/app/");
  const std::string counter = testkit::InRoot("/runs");
  // Fails on its first run only; the file itself never changes.
  testkit::WriteFile(testkit::InRoot("/opt/app/Server\\Orvex.exe"),
                     "#!/bin/sh\necho x >> " + counter + "\n[ $(wc -l < " + counter +
                         ") -gt 1 ] && echo \"version=7.0.327 +++\"\nexit 0\n",
                     0755);
  EXPECT_EQ(GetORVEXVersion(), CString("-1.-1.-001"));
  EXPECT_EQ(GetORVEXVersion(), CString("7.00.0327"));
  EXPECT_EQ(GetORVEXVersion(), CString("7.00.0327"));
  EXPECT_EQ(Runs(), 2u);
}

}  // namespace
}  // namespace settingstest
