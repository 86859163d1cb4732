// The small helpers of the installation's Tool class and str::Replace.
#include <cctype>
#include <cstring>

#include <gtest/gtest.h>

#include <unistd.h>

#include "TestKit.h"
#include "common/util/StrReplace.h"
#include "common/system/Tool.h"

namespace {

TEST(StrReplace, EveryOccurrenceLeftToRight) {
  struct Case {
    const char* text;
    const char* from;
    const char* to;
    const char* out;
  };
  // Matching goes left to right without rescanning. In "aaa" the first "aa" becomes "b" and the
  // lone "a" left over cannot match. Replacing "a" with "aa" doubles each character instead of
  // looping. An empty pattern leaves the text unchanged.
  const Case cases[] = {{"a-b-c", "-", "+", "a+b+c"}, {"aaa", "aa", "b", "ba"},      {"aaa", "a", "aa", "aaaaaa"},
                        {"abc", "", "x", "abc"},       {"", "a", "b", ""},           {"YYYY-YYYY", "YYYY", "2024", "2024-2024"},
                        {"abc", "abc", "", ""}};
  for (const Case& c : cases) EXPECT_EQ(str::Replace(c.text, c.from, c.to), c.out) << c.text;
}

TEST(Tool, Arithmetic) {
  EXPECT_EQ(Tool::CommonDivisor(12, 18), 6);
  // A zero argument gives back the other argument, and two zeros give 0.
  EXPECT_EQ(Tool::CommonDivisor(7, 0), 7);
  EXPECT_EQ(Tool::CommonDivisor(0, 0), 0);
  EXPECT_EQ(Tool::CommonMultiple(4, 6), 12);
  EXPECT_EQ(Tool::CommonMultiple(0, 0), 0);
  // 0.1 + 0.2 misses 0.3 by about 5.6e-17, which is inside the 1e-9 tolerance, while 0.1 and 0.2
  // differ by more than 0.05.
  EXPECT_TRUE(Tool::IsDoubleEqual(0.1 + 0.2, 0.3, 1e-9));
  EXPECT_FALSE(Tool::IsDoubleEqual(0.1, 0.2, 0.05));
  EXPECT_GT(Tool::GetSysPageSize(), 0);
}

TEST(Tool, Texts) {
  struct Ip {
    const char* text;
    unsigned int value;
  };
  // Pieces follow C number prefixes: "0x7f" is hex 127 and "010" is octal 8. Empty text gives 0.
  for (const Ip& c : {Ip{"192.168.1.10", 0xC0A8010Au}, Ip{"0x7f.0.0.1", 0x7F000001u}, Ip{"10.0.0.010", 0x0A000008u},
                      Ip{"", 0u}})
    EXPECT_EQ(Tool::IPString2Uint(c.text), c.value) << c.text;
  EXPECT_EQ(Tool::IPString2Uint(nullptr), 0u);

  char line[] = "first\nsecond\nthird";
  // With no end pointer, the result points just past the first line feed, at "second".
  char* next = Tool::GetLineFromBuf(line, nullptr);
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(std::strncmp(next, "second", 6), 0);
  EXPECT_EQ(Tool::GetLineFromBuf(line, line + 3), nullptr);  // no line feed before the end
  // Offset 13 is the start of "third", which has no line feed after it.
  EXPECT_EQ(Tool::GetLineFromBuf(line + 13, nullptr), nullptr);

  const unsigned char data[] = {1, 2, 3, 1, 2, 4};
  const unsigned char p1[] = {1, 2, 4}, p2[] = {2, 5};
  // The first "1 2" at offset 0 is followed by 3, so the match found is the one at offset 3. A
  // buffer shorter than the pattern gives -1.
  EXPECT_EQ(Tool::BinaryFind(data, 6, p1, 3), 3);
  EXPECT_EQ(Tool::BinaryFind(data, 6, p2, 2), -1);
  EXPECT_EQ(Tool::BinaryFind(data, 2, p1, 3), -1);

  // Odd lengths get "?": 3 characters make 2 bytes.
  char out[8];
  Tool::FuncEncryptPasswd("abc", out);
  EXPECT_EQ(std::strlen(out), 2u);
  char again[8];
  Tool::FuncEncryptPasswd("abc?", again);
  EXPECT_STREQ(out, again);
  EXPECT_EQ(out[0], char('a' ^ 33));  // 'b' is key 33 of the keyboard order
}

// Digits where the pattern has '9', the pattern's other characters as they stand.
bool Shaped(const std::string& text, const std::string& pattern) {
  if (text.size() != pattern.size()) return false;
  for (size_t i = 0; i < text.size(); ++i)
    if (pattern[i] == '9' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != pattern[i]) return false;
  return true;
}

TEST(Tool, Clock) {
  EXPECT_TRUE(Shaped(Tool::GetCurrentTime(), "9999-99-99 99:99:99")) << Tool::GetCurrentTime();
  // "SSS" yields three digits of milliseconds.
  EXPECT_TRUE(Shaped(Tool::GetCurrentDateTime("YYYYMMDD_hhmmss.SSS"), "99999999_999999.999"));
  long ms = Tool::GetMillisecondsFromMidnight();
  EXPECT_GE(ms, 0);
  // 86400000 is the number of milliseconds in 24 hours.
  EXPECT_LT(ms, 86400000);
}

TEST(Tool, SmartSearchMask) {
  // Row 0: all 22 cells; row 14: the first cell only; the rest empty.
  std::string hex = "FFFFFC" + std::string(78, '0') + "800000";
  std::string mask = Tool::DecodeSmartSearchMask(hex);
  // Each row takes 6 hex digits (24 bits) of the 90, and only its first 22 bits are cells. Every
  // row prints as 22 characters plus a line feed, giving 15 × 23 characters.
  ASSERT_EQ(mask.size(), 15u * 23);
  EXPECT_EQ(mask.substr(0, 23), std::string(22, '1') + "\n");
  EXPECT_EQ(mask.substr(23, 23), std::string(22, '0') + "\n");
  EXPECT_EQ(mask.substr(14 * 23, 23), "1" + std::string(21, '0') + "\n");
  // 89 digits is not the expected length, and a non-hex 'G' is rejected as well. Both give empty
  // text.
  EXPECT_EQ(Tool::DecodeSmartSearchMask(hex.substr(1)), "");
  EXPECT_EQ(Tool::DecodeSmartSearchMask("G" + hex.substr(1)), "");
}

TEST(Tool, Files) {
  testkit::TempDir dir;
  const std::string file = testkit::WriteFile(dir / "f.bin", std::string(1234, 'x'));
  EXPECT_TRUE(Tool::FileExists(file));
  // FileExists is false for a directory, and DirectoryExists is false for a plain file.
  EXPECT_FALSE(Tool::FileExists(dir.path()));
  EXPECT_TRUE(Tool::DirectoryExists(dir.path()));
  EXPECT_FALSE(Tool::DirectoryExists(file));
  EXPECT_FALSE(Tool::FileExists(dir / "missing"));
  EXPECT_EQ(Tool::GetFileSize(file), 1234);
  EXPECT_EQ(Tool::GetFileSize(dir / "missing"), -1);
  const std::string app = Tool::GetCurrentAppPath();
  EXPECT_NE(app.find("test_common"), std::string::npos) << app;
  // The directory keeps its trailing '/'.
  EXPECT_EQ(Tool::GetCurrentAppDir(), app.substr(0, app.rfind('/') + 1));
}

TEST(Tool, ProcessConflictCountsInstances) {
  // "ps" is a fake that lists what the test gives it; the rest of the pipeline is real.
  struct Case {
    const char* listing;
    int result;
  };
  // The doubled backslash reaches printf as "\n", so the fake prints one process per line. Two
  // matching lines give 0, while one match or none gives 1.
  for (const Case& c : {Case{"root 1 streamserver\\nroot 2 streamserver\\n", 0}, Case{"root 1 streamserver\\n", 1},
                        Case{"root 1 other\\n", 1}}) {
    testkit::InstallFake("ps", std::string("printf '") + c.listing + "'");
    EXPECT_EQ(Tool::IsProcConflict("streamserver"), c.result) << c.listing;
  }
  EXPECT_EQ(testkit::FakeCalls("ps").front(), "-ef");
}

TEST(Tool, ProcessConflictNameIsNeverRunAsACommand) {
  testkit::TempDir dir;
  const std::string marker = dir / "ran";
  testkit::InstallFake("ps", "printf 'root 1 x; touch y\\n'");
  for (const std::string& name : {"x; touch " + marker, "x' ; touch '" + marker, "$(touch " + marker + ")"})
    EXPECT_EQ(Tool::IsProcConflict(name), 1) << name;
  EXPECT_NE(access(marker.c_str(), F_OK), 0);
  // A name with a quote is still matched as it is.
  testkit::InstallFake("ps", "printf \"root 1 it's\\nroot 2 it's\\n\"");
  // Two matching lines again give 0, quote and all.
  EXPECT_EQ(Tool::IsProcConflict("it's"), 0);
}

}  // namespace
