#include <gtest/gtest.h>

#include <string>

#include "common/crypto/ROT14.h"

namespace {
std::string Str(const CString& s) { return std::string((const char*)s, (size_t)s.GetLength()); }
}  // namespace

TEST(ROT14, EncodeTable) {
  const struct {
    std::string plain;
    const char* text;
  } cases[] = {
      {"", "[V2]"},
      {"A", "[V2]4F"},
      {"Az 9", "[V2]4F882E47"},
      {"\x01", "[V2]0F"},
      {"\x71", "[V2]7F"},       // last two-digit value below 0x80
      {"\x72", "[V2]80"},       // 0x72..0x7F give 80..8D
      {"\x7F", "[V2]8D"},
      {"\x80", "[V2]FFFFFF8E"}, // negative as a signed char: eight digits
      {"\xF1", "[V2]FFFFFFFF"},
      {"\xF2", "[V2]00"},       // wraps to 00..0D
      {"\xFF", "[V2]0D"},
  };
  for (const auto& c : cases) EXPECT_EQ(Str(ROT14Encode(c.plain.c_str())), c.text) << c.text;
  EXPECT_EQ(Str(ROT14Encode(nullptr)), "[V2]");
}

TEST(ROT14, DecodeFormsAndRoundTrip) {
  EXPECT_EQ(Str(ROT14Decode("[V2]4F")), "A");
  EXPECT_EQ(Str(ROT14Decode("O")), "A");           // no marker: the oldest form
  EXPECT_EQ(Str(ROT14Decode("x[V2]4F")), Str(ROT14DecodeV1("x[V2]4F")));  // marker not at 0
  EXPECT_EQ(Str(ROT14Decode(nullptr)), "");
  EXPECT_EQ(Str(ROT14DecodeV2("4f")), "A");        // the pair parses as hex of either case
  EXPECT_EQ(Str(ROT14DecodeV2("4F5")), "A");       // an incomplete final pair is dropped
  EXPECT_EQ(Str(ROT14DecodeV1(nullptr)), "");

  std::string printable;
  for (int c = 32; c <= 126; ++c) printable += (char)c;
  EXPECT_EQ(Str(ROT14Decode(ROT14Encode(printable.c_str()))), printable);
}
