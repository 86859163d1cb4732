/*
 * Checks the text conversion helpers against tables of inputs and expected results: numbers to
 * text, text to booleans and numbers, hex parsing, case-insensitive comparison, SQL quoting,
 * copying to and from OLE strings, small arithmetic helpers and the growing formatter.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/util/Conversions.h"
#include "common/util/StrFormat.h"

namespace {
std::string Str(const CString& s) { return std::string((const char*)s, (size_t)s.GetLength()); }
}  // namespace

TEST(Conversions, NumbersToText) {
  EXPECT_EQ(Str(IntToCString(-42, 7)), "-42");
  EXPECT_EQ(Str(Int64ToCString(1234567890123L, 0)), "1234567890123");
  EXPECT_EQ(Str(DblToCString(0.5)), "0.5");
  EXPECT_EQ(Str(DblToCString(0.1)), "0.10000000000000000555");  // "%.20g"
}

TEST(Conversions, TextToNumbersTable) {
  const struct {
    const char* text;
    bool boolean;
    int numeric;
    int dot;
  } cases[] = {
      {"TRUE", true, 0, -1}, {"true", true, 0, -1}, {"2", true, 1, 0},    {"yes", false, 0, -1},
      {"0", false, 1, 0},    {"0.5", false, 1, 1},  {"12abc", true, 1, 0}, {"abc", false, 0, -1},
      {"-0", false, 0, -1},  {".5", false, 1, 1},   {"", false, 0, -1},
  };
  // From the rows: StringToBool accepts "true" in any case and text starting with a nonzero
  // number. IsNumeric leaves dot at -1 when it answers 0, and otherwise sets it to 1 with a
  // decimal point and 0 without.
  for (const auto& c : cases) {
    EXPECT_EQ(StringToBool(c.text), c.boolean) << c.text;
    // Reset for each case, so a value left untouched by IsNumeric shows as -1.
    int dot = -1;
    EXPECT_EQ(IsNumeric(c.text, &dot), c.numeric) << c.text;
    EXPECT_EQ(dot, c.dot) << c.text;
  }
  EXPECT_FALSE(StringToBool(nullptr));
  // The dot out-parameter may be left out.
  EXPECT_EQ(IsNumeric("7"), 1);
  // Parsing stops at the first character that cannot continue a number, and null gives 0.
  EXPECT_DOUBLE_EQ(_ttof("2.25x"), 2.25);
  EXPECT_DOUBLE_EQ(_ttof(nullptr), 0.0);
}

TEST(Conversions, HexToLong) {
  EXPECT_EQ(HexToLong(""), 0);
  EXPECT_EQ(HexToLong("1aF"), 0x1AF);
  // Parsing stops at the first non-hex character, so "ffz9" gives 0xFF.
  EXPECT_EQ(HexToLong("ffz9"), 0xFF);
  EXPECT_EQ(HexToLong("0x10"), 0);  // 'x' ends the digits
  EXPECT_EQ(HexToLong("FFFFFFFFFFFFFFFFFF"), -1L);  // wraps, no overflow fault
}

TEST(Conversions, CaseInsensitiveCompare) {
  const unsigned char* abc = (const unsigned char*)"abc";
  EXPECT_EQ(case_insensitive_strcmp(abc, (const unsigned char*)"ABC"), 0);
  EXPECT_EQ(case_insensitive_strcmp(abc, abc), 0);
  // A null on either side gives 1, even when both are null.
  EXPECT_EQ(case_insensitive_strcmp(abc, nullptr), 1);
  EXPECT_EQ(case_insensitive_strcmp(nullptr, nullptr), 1);
  // The result is the difference of the first characters that differ: 'c' - 'd' is -1. When the
  // shorter string ends first, its 0 terminator is compared, giving -'c'.
  EXPECT_EQ(case_insensitive_strcmp(abc, (const unsigned char*)"ABD"), 'c' - 'd');
  EXPECT_EQ(case_insensitive_strcmp((const unsigned char*)"ab", abc), -'c');
}

TEST(Conversions, TextHelpers) {
  // Each single quote is doubled.
  EXPECT_EQ(Str(EncodeSQLString("O'Brien's")), "O''Brien''s");
  EXPECT_EQ(Str(EncodeSQLString(nullptr)), "");
  char text[] = "a-b-c";
  ReplaceChar(text, '-', '/');
  EXPECT_STREQ(text, "a/b/c");
  ReplaceChar(nullptr, 'a', 'b');

  CString s = "copy";
  char* ole = CString2OLE(s);
  ASSERT_NE(ole, nullptr);
  EXPECT_STREQ(ole, "copy");
  // The result is a separate buffer that the caller releases with free.
  EXPECT_NE((const char*)ole, (const char*)s);
  free(ole);
  CString out;
  OLE2CString((char*)"x y", out);
  EXPECT_EQ(Str(out), "x y");
  EXPECT_EQ(Str(OLE2CString((const char*)"z")), "z");
  // UTF-8 bytes pass through unchanged.
  EXPECT_EQ(Str(UTF8Conversion("\xc3\xa9t\xc3\xa9")), "\xc3\xa9t\xc3\xa9");
}

TEST(Conversions, Arithmetic) {
  EXPECT_EQ(Sign(-5), -1);
  EXPECT_EQ(Sign(0), 0);
  EXPECT_EQ(Sign(7L), 1);
  EXPECT_EQ(abs64(-9000000000L), 9000000000L);
  EXPECT_EQ(abs64(LONG_MIN), LONG_MIN);  // no overflow fault
  // Nonzero counts as true, so 3 and 5 are both true and give 0.
  EXPECT_EQ(Xor(0, 5), 1);
  EXPECT_EQ(Xor(3, 5), 0);
  EXPECT_EQ(Xor(0, 0), 0);
}

TEST(StrFormat, GrowsToTheResultAndGivesUpBeyondTwoMebibytes) {
  EXPECT_EQ(str::Format<char>("%d-%s", 7, "x"), "7-x");
  const std::string big(5000, 'b');
  EXPECT_EQ(str::Format<char>("[%s]", big.c_str()), "[" + big + "]");
  const std::string huge(0x200000, 'h');  // the result would exceed 2 MiB with its terminator
  // 0x200000 characters plus the terminator pass the 2 MiB limit, and the format string comes back
  // unchanged.
  EXPECT_EQ(str::Format<char>("%s", huge.c_str()), "%s");
  const std::string justFits(0x200000 - 1, 'f');
  // One character fewer, plus the terminator, fits exactly.
  EXPECT_EQ(str::Format<char>("%s", justFits.c_str()).size(), justFits.size());
}
