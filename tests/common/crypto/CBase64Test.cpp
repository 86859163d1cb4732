#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/crypto/CBase64.h"

namespace {

std::string Encode(const std::string& data, unsigned int lineLength = 0) {
  CBase64 coder;
  coder.Encode((unsigned char*)data.data(), (unsigned int)data.size(), lineLength);
  return coder.EncodedMessage();
}

std::string Decode(const std::string& text) {
  CBase64 coder;
  coder.Decode((unsigned char*)text.data(), (unsigned int)text.size());
  return std::string((const char*)coder.DecodedMessage(), coder.GetDecodedLength());
}

}  // namespace

TEST(CBase64, KnownVectors) {
  const struct {
    const char* plain;
    const char* text;
  } cases[] = {{"", ""},         {"a", "YQ=="},         {"ab", "YWI="},
               {"abc", "YWJj"},  {"abcd", "YWJjZA=="},  {"foobar", "Zm9vYmFy"}};
  for (const auto& c : cases) {
    EXPECT_EQ(Encode(c.plain), c.text) << c.plain;
    EXPECT_EQ(Decode(c.text), c.plain) << c.text;
  }
  CBase64 coder;
  coder.Encode("abc");  // the C-string form: strlen bytes, one line
  EXPECT_STREQ(coder.EncodedMessage(), "YWJj");
}

TEST(CBase64, DecodesUnpaddedTextAndSkipsWhiteSpace) {
  const struct {
    const char* text;
    std::string plain;
  } cases[] = {
      {"YQ", "a"},              // two characters give one byte
      {"YWI", "ab"},            // three give two
      {"YW Jj", "abc"},         // blank
      {"Y\tW\r\nJj", "abc"},    // tab and line break
      {"YWJj\r\nZA==", "abcd"},
  };
  for (const auto& c : cases) EXPECT_EQ(Decode(c.text), c.plain) << c.text;

  // Non-canonical tails leave no stray bits behind the result, which callers read as a C
  // string.
  CBase64 coder;
  coder.Decode("YR==");
  ASSERT_EQ(coder.GetDecodedLength(), 1u);
  EXPECT_STREQ((const char*)coder.DecodedMessage(), "a");
  coder.Decode("YR");
  ASSERT_EQ(coder.GetDecodedLength(), 1u);
  EXPECT_STREQ((const char*)coder.DecodedMessage(), "a");
}

TEST(CBase64, HighBitCharactersReadAsTheirSevenBitForm) {
  std::string text = "YWJj";
  for (char& c : text) c = (char)(c | 0x80);
  EXPECT_EQ(Decode(text), "abc");
}

TEST(CBase64, MalformedTextNeverOverrunsAndNullDoesNothing) {
  for (const char* text : {"!!!!", "====", "A", "AB=C", "%%%%%%%%%", "=", "YQ===="}) {
    CBase64 coder;
    coder.Decode(text);
    EXPECT_LE(coder.GetDecodedLength(), strlen(text)) << text;
  }
  CBase64 coder;
  coder.Decode((const char*)nullptr);
  coder.Encode((const char*)nullptr);
  EXPECT_EQ(coder.EncodedMessage(), nullptr);
  EXPECT_EQ(coder.GetDecodedLength(), 0u);
}

TEST(CBase64, LineWrappingAfterWholeGroups) {
  const std::string data(30, 'x');  // 10 groups, 40 characters
  const std::string wrapped = Encode(data, 16);
  EXPECT_EQ(wrapped, "eHh4eHh4eHh4eHh4\r\neHh4eHh4eHh4eHh4\r\neHh4eHh4");
  EXPECT_EQ(Decode(wrapped), data);
  // No line break after a final partial group.
  EXPECT_EQ(Encode("abcd", 4), "YWJj\r\nZA==");
}

TEST(CBase64, RoundTripsRandomDataAndReusesBuffers) {
  std::mt19937 random(7);
  CBase64 coder;  // one object through growing and shrinking sizes
  for (size_t length : {1u, 2u, 3u, 100u, 4095u, 4096u, 4097u, 20000u, 5u}) {
    std::string data(length, '\0');
    for (char& c : data) c = (char)random();
    coder.Encode((unsigned char*)data.data(), (unsigned int)length, 0);
    const std::string text = coder.EncodedMessage();
    EXPECT_EQ(text.size(), 4 * ((length + 2) / 3));
    coder.Decode((unsigned char*)text.data(), (unsigned int)text.size());
    ASSERT_EQ(coder.GetDecodedLength(), length);
    EXPECT_EQ(std::string((const char*)coder.DecodedMessage(), length), data);
  }
}

namespace {
// A caller that keeps line breaks as bad characters only: blanks are then data to reject.
class StrictBase64 : public CBase64 {
 protected:
  bool _IsBadMimeChar(unsigned char c) override { return c == '\r' || c == '\n'; }
};
}  // namespace

TEST(CBase64, DerivedClassReplacesTheCharacterFilter) {
  StrictBase64 coder;
  coder.Decode("YW\r\nJj");
  EXPECT_EQ(std::string((const char*)coder.DecodedMessage(), coder.GetDecodedLength()), "abc");
  coder.Decode("YW Jj");  // the blank now stays in and shifts the groups
  EXPECT_NE(std::string((const char*)coder.DecodedMessage(), coder.GetDecodedLength()), "abc");
}

// The decode table is built on first use; decoders starting together on several threads
// must all see it complete.
TEST(CBase64Concurrency, FirstDecodesOnManyThreads) {
  std::vector<std::thread> threads;
  std::vector<int> ok(8, 0);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&ok, t] {
      for (int i = 0; i < 200; ++i) {
        CBase64 coder;
        coder.Decode("Zm9vYmFy");
        if (std::string((const char*)coder.DecodedMessage(), coder.GetDecodedLength()) != "foobar") return;
      }
      ok[t] = 1;
    });
  for (auto& t : threads) t.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(ok[t], 1) << t;
}
