#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "ServerProcess.h"
#include "TestKit.h"

namespace {
std::string Server() { return testkit::BinaryPath("streamserver"); }
}  // namespace

TEST(Service, VersionRequestAnywhereAmongTheArguments) {
  for (auto args : {std::vector<std::string>{"--version"}, std::vector<std::string>{"-x", "--version", "y"}}) {
    args.insert(args.begin(), Server());
    testkit::ServerProcess p;
    ASSERT_TRUE(p.Start(args));
    int status = p.Wait(10000);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(p.Output(), "version=12.49.0000 +++\n");
  }
}

TEST(Service, LookalikeArgumentsDoNotAskForTheVersion) {
  testkit::ServerProcess p;
  ASSERT_TRUE(p.Start({Server(), "--versions", "-version"}));
  ASSERT_TRUE(p.WaitForOutput("running"));
  EXPECT_EQ(p.Output().find("version="), std::string::npos);
  p.Stop(SIGTERM);
}

TEST(Service, StopSignalsShutDownInReverseOrder) {
  for (int sig : {SIGTERM, SIGINT}) {
    testkit::ServerProcess p;
    // The RTSP servers listen on loopback ports of the test's own, not on the recorder's.
    std::vector<std::string> env = {"LSAN_OPTIONS=suppressions=" + testkit::SourcePath("tests/lsan.supp")};
    for (auto name : {"RTSP", "RTSPTUNNEL1", "RTSPTUNNEL2", "RTSPTUNNEL3"})
      env.push_back(std::string("ORVEX_ENDPOINT_") + name + "=127.0.0.1:" + std::to_string(testkit::FreeLoopbackPort()));
    ASSERT_TRUE(p.Start({Server()}, env));
    ASSERT_TRUE(p.WaitForOutput("ORVEX Stream Server Service running"));
    // The system-event library is ended on the way out: its socket goes with the process.
    const std::string socket =
        std::string(getenv("ORVEX_SYSROOT")) + "/run/orvex/sysevents/" + std::to_string(p.Pid()) + ".sock";
    EXPECT_EQ(access(socket.c_str(), F_OK), 0) << socket;
    int status = p.Stop(sig, 10000);
    EXPECT_NE(access(socket.c_str(), F_OK), 0) << socket;
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << sig;
    EXPECT_EQ(WEXITSTATUS(status), 0);

    // RTSP servers 7..0, then the cloud client, the daemon, the sub- and main-stream managers.
    const std::string out = p.Output();
    std::vector<std::string> order = {"stopping"};
    for (int i = 7; i >= 0; --i) order.push_back("RTSP server " + std::to_string(i) + " stopped");
    for (auto s : {"cloud connect stopped", "HTTP daemon stopped", "live stream manager 1 stopped",
                   "live stream manager 0 stopped"})
      order.push_back(s);
    size_t at = 0;
    for (const auto& step : order) {
      size_t found = out.find(step, at);
      ASSERT_NE(found, std::string::npos) << step << "\n" << out;
      at = found;
    }
  }
}

TEST(Service, TheUnitFileStartsTheInstalledServerAndLogsOnce) {
  const std::string unit = testkit::ReadFile(std::string(ORVEX_SOURCE_DIR) + "/packaging/streamserver.service");
  EXPECT_NE(unit.find("\nExecStart=" ORVEX_INSTALLED_SERVER "\n"), std::string::npos) << unit;
  // The logger writes to the journal itself: the console copy must not reach it too.
  EXPECT_EQ(unit.find("StandardOutput=journal"), std::string::npos) << unit;
}
