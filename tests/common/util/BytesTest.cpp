/*
 * Checks the fixed-width big-endian packers and readers, the quoted-printable soft line break, the
 * byte-sum checksum, the channel grouping helpers and the short local time string. Each test calls
 * the helpers directly on small buffers and compares the bytes or values they produce.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "common/util/BytePacking.h"
#include "common/crypto/CheckSum.h"
#include "common/settings/KestrelChannel.h"
#include "common/util/NowString.h"

TEST(BytePacking, BigEndianFieldsRoundTrip) {
  unsigned char b[8] = {};
  // Only the low 16 bits are kept, high byte first: 0x5678 becomes 0x56, 0x78.
  PackIntInto2Bytes(b, 0x12345678u);
  EXPECT_EQ(b[0], 0x56);
  EXPECT_EQ(b[1], 0x78);
  EXPECT_EQ(ReadIntFrom2Bytes(b), 0x5678u);
  PackIntInto4Bytes(b, 0xA1B2C3D4u);
  EXPECT_EQ(std::vector<unsigned char>(b, b + 4), (std::vector<unsigned char>{0xA1, 0xB2, 0xC3, 0xD4}));
  EXPECT_EQ(ReadIntFrom4Bytes(b), 0xA1B2C3D4u);
  PackIntInto8Bytes(b, 1, 2, 3, 4, 5, 6, 7, 0x1FF);
  // Each argument fills one byte, so 0x1FF keeps only 0xFF.
  EXPECT_EQ(std::vector<unsigned char>(b, b + 8), (std::vector<unsigned char>{1, 2, 3, 4, 5, 6, 7, 0xFF}));

  char text[8] = "ab";
  int position = 2;
  AppendQuotedPrintableLineBreak(text, position);
  // The three characters "=\r\n" are written at the position, which then moves on by 3.
  EXPECT_EQ(position, 5);
  EXPECT_EQ(std::string(text, 5), "ab=\r\n");
}

TEST(CheckSum, ByteSums) {
  unsigned char bytes[] = {1, 2, 255};
  EXPECT_EQ(CheckSum(bytes, 3), 258);
  EXPECT_EQ(CheckSum(bytes, 0), 0);
  // A null buffer sums to 0, whatever length it is given.
  EXPECT_EQ(CheckSum(nullptr, 3), 0);
  std::vector<unsigned char> big(20000000, 0xFF);  // beyond 2^31: kept modulo 2^32
  EXPECT_EQ((unsigned int)CheckSum(big.data(), (unsigned int)big.size()), (unsigned int)(20000000ull * 255));
}

TEST(KestrelChannel, GroupsOfFour) {
  const struct {
    long channel, first, quad;
  } cases[] = {{0, 0, 0}, {5, 4, 1}, {7, 4, 3}, {8, 8, 0}, {-1, -4, -1}};
  for (const auto& c : cases) {
    // Channels are grouped by four. Channel 7 belongs to the group starting at 4, at place 3, and
    // -1 gives -4 and -1.
    EXPECT_EQ(GetKESTRELChannel(c.channel), c.first) << c.channel;
    EXPECT_EQ(GetKESTRELQuad(c.channel), c.quad) << c.channel;
  }
}

TEST(NowString, LocalTimeInItsShortForm) {
  const time_t before = time(nullptr);
  const std::string now = (const char*)GetNowString();
  ASSERT_EQ(now.size(), 17u) << now;  // mm/dd/yy HH:MM:SS
  tm parsed{};
  ASSERT_NE(strptime(now.c_str(), "%m/%d/%y %H:%M:%S", &parsed), nullptr);
  // -1 lets mktime choose daylight saving itself, so the parsed local time maps back to the right
  // instant.
  parsed.tm_isdst = -1;
  const time_t back = mktime(&parsed);
  // One second of slack on each side covers a string that was taken just before a second ticked
  // over.
  EXPECT_GE(back, before - 1);
  EXPECT_LE(back, time(nullptr) + 1);
}
