// Entry point of every test executable: builds the process's sandbox before any test (and
// before any code reads ORVEX_SYSROOT), runs the tests, and removes the sandbox.
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "TestKit.h"

namespace testkit {
extern std::string g_sysRoot;
}

namespace {

// Programs that would change the host (or only make sense on a recorder): each is a fake
// that records its arguments and succeeds.
const char* const kFakePrograms[] = {"sudo", "shutdown", "reboot", "beep", "poweroff", "halt",
                                     "date", "hwclock", "timedatectl", "systemctl"};
const char* const kAssertScript = "/opt/Dunmere/ORVEX/bin/assert_dlg.py";

void BuildSandbox() {
  const char* tmp = getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/orvex-test-XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) {
    perror("mkdtemp");
    exit(2);
  }
  testkit::g_sysRoot = buf.data();
  setenv("ORVEX_SYSROOT", testkit::g_sysRoot.c_str(), 1);
  testkit::MakeDirs(testkit::g_sysRoot + "/fakelog");
  for (const char* p : kFakePrograms) testkit::InstallFake(p);
  testkit::InstallFake(kAssertScript);
  std::string path = testkit::g_sysRoot + "/fakebin:" + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin");
  setenv("PATH", path.c_str(), 1);
  // A server started by a test listens for HTTP on a free port, never on the recorder's own.
  setenv("ORVEX_ENDPOINT_HTTP", "0.0.0.0:0", 0);
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleMock(&argc, argv);
  BuildSandbox();
  int rc = RUN_ALL_TESTS();
  if (!getenv("ORVEX_KEEP_SANDBOX")) testkit::RemoveTree(testkit::g_sysRoot);
  return rc;
}
