#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

#include "TestKit.h"
#include "common/util/GUIDText.h"
#include "common/util/IPAddress.h"

namespace {
std::string Str(const CString& s) { return std::string((const char*)s, (size_t)s.GetLength()); }
}  // namespace

TEST(IPAddress, TextToNumberTable) {
  const struct {
    const char* text;
    unsigned int value;
  } cases[] = {
      {"10.1.2.3", 0x0A010203u},
      {"010.0x10.1.1", 0x08100101u},  // octal and hex pieces
      {"255.255.255.255", 0xFFFFFFFFu},
      {"1.2.3.4.5", 0x02030405u},     // a fifth piece shifts the first out
      {"", 0u},
      {"7", 7u},
      {"1..2", 0x0102u},              // empty pieces are skipped
  };
  for (const auto& c : cases) EXPECT_EQ(IPString2Uint(c.text), c.value) << c.text;
  EXPECT_EQ(IPString2Uint(nullptr), 0u);
}

TEST(IPAddress, NumberToText) {
  EXPECT_EQ(Str(IPUint2String(0x0A010203u)), "10.1.2.3");
  EXPECT_EQ(Str(IPUint2String(0xFFFFFFFFu)), "255.255.255.255");
  EXPECT_EQ(IPString2Uint(IPUint2String(0xC0A80001u)), 0xC0A80001u);
}

TEST(GUIDText, FormsFromTheUuidSource) {
  testkit::WriteFile(testkit::InRoot("/proc/sys/kernel/random/uuid"), "00112233-4455-6677-8899-aabbccddeeff\n");
  // The bytes in text order, Data1..Data3 read as stored on this little-endian machine.
  EXPECT_EQ(Str(GenerateGUID()), "33221100-5544-7766-8899-AABBCCDDEEFF");
  EXPECT_EQ(Str(GenerateGUIDEx()), "33221100-5544-7766-8899AABBCCDDEEFF");
}

TEST(GUIDText, RandomWithoutASandboxSource) {
  // No source in the test root: the kernel's own gives fresh values.
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    const std::string g = Str(GenerateGUID());
    ASSERT_EQ(g.size(), 36u);
    for (size_t p : {8u, 13u, 18u, 23u}) EXPECT_EQ(g[p], '-');
    for (char c : g) EXPECT_TRUE(c == '-' || isdigit((unsigned char)c) || (c >= 'A' && c <= 'F')) << g;
    seen.insert(g);
  }
  EXPECT_EQ(seen.size(), 20u);
  EXPECT_EQ(Str(GenerateGUIDEx()).size(), 35u);
}
