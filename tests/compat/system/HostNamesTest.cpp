/*
 * Tests GetComputerName reading /etc/hostname under the test root, with size used both as the
 * buffer size going in and as the result coming out, plus the last-error code. It also checks
 * ResolveClientName on bad input and that GetCurrentUser matches the effective user's passwd name.
 */
#include <gtest/gtest.h>

#include <pwd.h>
#include <string>
#include <unistd.h>

#include "TestKit.h"
#include "compat/threads/Handles.h"
#include "compat/system/HostNames.h"

TEST(HostNames, ComputerNameFromTheHostnameFile) {
  const struct {
    const char* content;
    DWORD size;
    BOOL ok;
    const char* name;
    DWORD sizeAfter;
    DWORD error;
  } cases[] = {
      {"host1\n", 64, TRUE, "host1", 6, 0},
      {"host1\n", 7, TRUE, "host1", 6, 0},
      {"host1\n", 6, FALSE, "", 7, 111},        // needs n + 1
      {"host1", 64, TRUE, "host1", 5, 0},       // no line end: nothing of the name is lost
      {"", 64, FALSE, "", 64, 30},
      {"a-very-long-host-name-beyond-thirty\n", 64, TRUE, "a-very-long-host-name-beyond-t", 30, 0},
  };
  // On success, size becomes the name length without the terminator. With "host1\n" and size 6 the
  // call fails and size becomes the 7 it needs. An empty file fails and leaves size as it was. A
  // long name is cut to 30 characters.
  for (const auto& c : cases) {
    testkit::WriteFile(testkit::InRoot("/etc/hostname"), c.content);
    char buffer[64] = {};
    DWORD size = c.size;
    EXPECT_EQ(GetComputerName(buffer, &size), c.ok) << c.content;
    EXPECT_EQ(size, c.sizeAfter) << c.content;
    EXPECT_EQ(GetLastError(), c.error) << c.content;
    if (c.ok) {
      EXPECT_STREQ(buffer, c.name);
    }
  }
}

TEST(HostNames, ComputerNameWithoutAFile) {
  testkit::JournalCapture journal;
  // A missing file fails with error 2 and logs one line naming the path.
  unlink(testkit::InRoot("/etc/hostname").c_str());
  char buffer[64];
  DWORD size = sizeof buffer;
  EXPECT_FALSE(GetComputerName(buffer, &size));
  EXPECT_EQ(GetLastError(), 2u);
  EXPECT_EQ(journal.Matching("could not open file: /etc/hostname").size(), 1u);
  EXPECT_FALSE(GetComputerName(buffer, nullptr));
}

TEST(HostNames, ClientNameAndCurrentUser) {
  EXPECT_TRUE(ResolveClientName("not an address").IsEmpty());
  EXPECT_TRUE(ResolveClientName(nullptr).IsEmpty());
  // 127.0.0.1 reverse-resolves through the machine's hosts file when it names it.
  (void)ResolveClientName("127.0.0.1");

  passwd* me = getpwuid(geteuid());
  ASSERT_NE(me, nullptr);
  EXPECT_STREQ((const char*)GetCurrentUser(), me->pw_name);
}
