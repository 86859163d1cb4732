/*
 * Tests CVersion parsing, formatting, ordering and stepping, and getVersionL. getVersionL reads a
 * version either from a program's output or from the file name a library link points to. A
 * CVersion holds major, minor and revision, with -1 for any part never set, and versions order by
 * those three in turn.
 */
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

#include "TestKit.h"
#include "common/system/CVersion.h"
#include "common/system/getVersionL.h"

TEST(CVersion, ParseFormatAndCompare) {
  struct Case {
    const char* text;
    int parsed;
    long major, minor, revision;
  };
  // Parsing returns 1 once major and minor are read, and a missing revision is then 0. A lone
  // major returns 0 and leaves the other two parts at -1. Parts beyond the third are dropped. Only
  // the first 12 characters are read, so "123456.78.9012345" stops at "123456.78.90" and gives
  // revision 90.
  for (const auto& c : std::vector<Case>{{"7.0", 1, 7, 0, 0},
                                         {"7", 0, 7, -1, -1},
                                         {"", 0, -1, -1, -1},  // nothing to read: none of the three is reached
                                         {"12.49.0000", 1, 12, 49, 0},
                                         {"1.2.3.4", 1, 1, 2, 3},
                                         {"123456.78.9012345", 1, 123456, 78, 90}}) {  // first 12 characters
    SCOPED_TRACE(c.text);
    CVersion v;
    EXPECT_EQ(v.ParseString(c.text), c.parsed);
    EXPECT_EQ(v.Major(), c.major);
    EXPECT_EQ(v.Minor(), c.minor);
    EXPECT_EQ(v.Revision(), c.revision);
  }
  // Format pads the minor to two digits and the revision to four, so 7.0.327 prints "7.00.0327".
  // Text wider than the field is cut, leaving 10 characters for 123456.99.9999.
  EXPECT_STREQ(CVersion(12, 49, 0).Format(), "12.49.0000");
  EXPECT_STREQ(CVersion(7, 0, 327).Format(), "7.00.0327");
  EXPECT_EQ(std::string(CVersion(123456, 99, 9999).Format()).size(), 10u);  // bounded to the field
  EXPECT_TRUE(CVersion(7, 0, 327) >= CVersion(7, 0, 327));
  EXPECT_FALSE(CVersion(7, 0, 327) >= CVersion(7, 1, 0));
  EXPECT_TRUE(CVersion(6, 99, 9999) < CVersion(7, 0, 0));
  // A major of -1 sorts below 0.0.0 and makes IsValid false.
  EXPECT_TRUE(CVersion(-1, 0, 0) < CVersion(0, 0, 0));
  EXPECT_FALSE(CVersion(-1, 0, 0).IsValid());
  // A null text gives 12.49.0000.
  EXPECT_STREQ(CVersion(static_cast<const char*>(nullptr)).Text(), "12.49.0000");
}

TEST(CVersion, Stepping) {
  struct Case {
    CVersion from;
    bool up;
    CVersion to;
    long returned;
  };
  // The revision wraps past 9999 into the minor, and the minor past 99 into the major, in both
  // directions. Decrementing 0.0.0 leaves it unchanged. The last column is the value each step
  // returns.
  for (const auto& c : std::vector<Case>{{{1, 2, 3}, true, {1, 2, 4}, 3},
                                         {{12, 98, 9999}, true, {12, 99, 0}, 98},
                                         {{12, 99, 9999}, true, {13, 0, 0}, 99},
                                         {{1, 2, 3}, false, {1, 2, 2}, 3},
                                         {{1, 2, 0}, false, {1, 1, 9999}, 2},
                                         {{1, 0, 0}, false, {0, 99, 9999}, 1},
                                         {{0, 0, 0}, false, {0, 0, 0}, 0}}) {
    CVersion v(&c.from);
    EXPECT_EQ(c.up ? v.Increment() : v.Decrement(), c.returned) << CVersion(&c.from).Format();
    EXPECT_TRUE(v == c.to) << v.Format();
  }
  // Postfix forms return the value before the step and prefix forms the value after it. v goes
  // 1.0.9999, then 1.1.0, 1.1.1, back to 1.1.0 and finally 1.0.9999.
  CVersion v(1, 0, 9999);
  CVersion before = v++;
  EXPECT_TRUE(before == CVersion(1, 0, 9999));
  EXPECT_TRUE(++v == CVersion(1, 1, 1));
  EXPECT_TRUE(v-- == CVersion(1, 1, 1));
  EXPECT_TRUE(--v == CVersion(1, 0, 9999));
}

TEST(CVersion, VersionsOfProgramsAndLibraries) {
  // talker prints its "version=" line between other lines and follows the version with text that
  // is not part of it.
  testkit::WriteFile(testkit::InRoot("/opt/Dunmere/ORVEX/bin/talker"),
                     "#!/bin/sh\necho starting\necho \"version=1.2.3 +++\"\necho more\n", 0755);
  testkit::WriteFile(testkit::InRoot("/opt/Dunmere/ORVEX/bin/mute"), "#!/bin/sh\necho hello\n", 0755);
  testkit::WriteFile(testkit::InRoot("/opt/Dunmere/ORVEX/bin/cut"), "#!/bin/sh\nprintf 'version=1.2'\n", 0755);
  testkit::WriteFile(testkit::InRoot("/opt/Dunmere/ORVEX/lib/libthing.so.4.5.6"), "");
  testkit::WriteFile(testkit::InRoot("/opt/Dunmere/ORVEX/lib/libplain.so.x"), "");
  ASSERT_EQ(symlink("libthing.so.4.5.6", testkit::InRoot("/opt/Dunmere/ORVEX/lib/libthing.so").c_str()), 0);
  ASSERT_EQ(symlink("libplain", testkit::InRoot("/opt/Dunmere/ORVEX/lib/libplain.so").c_str()), 0);
  struct Case {
    std::string file;
    int ok;
    const char* version;
  };
  // Bare names are found in the bin and lib directories under the test root, and full paths work
  // too. mute prints no version. cut prints only "version=1.2" with no newline, and that fails. A
  // library link whose target carries no version also fails.
  for (const auto& c : std::vector<Case>{{"talker", 1, "1.2.3"},
                                         {"/opt/Dunmere/ORVEX/bin/talker", 1, "1.2.3"},
                                         {"mute", 0, ""},
                                         {"cut", 0, ""},
                                         {"absent", 0, ""},
                                         {"libthing.so", 1, "4.5.6"},
                                         {"/opt/Dunmere/ORVEX/lib/libthing.so", 1, "4.5.6"},
                                         {"libplain.so", 0, ""},
                                         {"libnone.so", 0, ""}}) {
    SCOPED_TRACE(c.file);
    char out[CVersion::TEXT_SIZE] = "";
    EXPECT_EQ(getVersionL(c.file.c_str(), out, sizeof out), c.ok);
    if (c.ok) {
      EXPECT_STREQ(out, c.version);
    }
  }
  // A four-byte buffer holds three characters and the terminator, so the version is cut to "4.5"
  // and the call still returns 1.
  char small[4];
  EXPECT_EQ(getVersionL("libthing.so", small, sizeof small), 1);
  EXPECT_STREQ(small, "4.5");
  // Constructing from a file name gives the version that getVersionL finds, and an absent program
  // leaves the version invalid.
  CVersion lib("libthing.so");
  EXPECT_TRUE(lib == CVersion(4, 5, 6));
  CVersion missing("absent");
  EXPECT_FALSE(missing.IsValid());
}
