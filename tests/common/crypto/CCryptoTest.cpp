/*
 * Checks CCrypto's tagged cipher texts against a reference built from OpenSSL: RC4 keyed by the
 * 16-byte MD5 of the key text, written as hex or Base64 behind a seven-character tag. Encrypt's
 * output is compared byte for byte with that reference. Decrypt is fed texts for each tag it
 * reads, built without Encrypt, along with short, untagged, bare and damaged texts. The hex
 * helpers come next, then DecryptAndMigrateKey through FakeNode, which records each write so a
 * test can tell whether an older stored form was rewritten in the current hex form under the pass
 * phrase.
 */
#include <gtest/gtest.h>

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/md5.h>
#include <openssl/rc4.h>

#include <map>
#include <string>
#include <vector>

#include "common/crypto/CBase64.h"
#include "common/crypto/CCrypto.h"
#include "common/crypto/Hex2Data.h"
#include "common/system/MacAddress.h"

namespace {

// RC4 keyed by the MD5 of the key text, straight from OpenSSL: the reference cipher bytes.
std::string ReferenceCipher(const std::string& plain, const std::string& key) {
  unsigned char key16[16];
  // MD5 always gives 16 bytes, so the RC4 key length is fixed at 16 whatever the length of the key
  // text.
  MD5((const unsigned char*)key.data(), key.size(), key16);
  RC4_KEY schedule;
  RC4_set_key(&schedule, 16, key16);
  std::string out(plain.size(), '\0');
  // RC4 XORs a key stream into the data, so out has exactly plain's length and may hold zero
  // bytes.
  RC4(&schedule, plain.size(), (const unsigned char*)plain.data(), (unsigned char*)out.data());
  return out;
}

// Upper-case digits, high nibble first: byte 0xAB becomes "AB", the same digits Data2Hex is
// expected to write.
std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string Base64(const std::string& bytes) {
  CBase64 coder;
  coder.Encode((unsigned char*)bytes.data(), (unsigned int)bytes.size(), 0);
  // CBase64 returns a null EncodedMessage after a null input, and building a std::string from null
  // is undefined, so that case becomes the empty string.
  return coder.EncodedMessage() ? coder.EncodedMessage() : "";
}

// Copies GetLength bytes rather than stopping at the first zero, so texts with embedded zero bytes
// compare whole.
std::string Str(const CString& s) { return std::string((const char*)s, (size_t)s.GetLength()); }

// The pass phrase used throughout; the migration test expects rewritten values to decrypt under
// it.
const std::string kHash = CCrypto::ENCRYPT_HASH;

}  // namespace

TEST(CCrypto, EncryptWritesTheTaggedFormsOfTheReferenceCipher) {
  CCrypto crypto;
  // An empty plain text gives the tag alone: the Base64 tag when the last argument is 1, the hex
  // tag when it is 0.
  EXPECT_EQ(Str(crypto.Encrypt("", kHash.c_str(), 1)), "QRTB640");
  EXPECT_EQ(Str(crypto.Encrypt("", kHash.c_str(), 0)), "KHCYNS5");

  const std::string plain = "secret password";
  const std::string cipher = ReferenceCipher(plain, kHash);
  EXPECT_EQ(Str(crypto.Encrypt(plain.c_str(), kHash.c_str(), 0)), "KHCYNS5" + Hex(cipher));
  EXPECT_EQ(Str(crypto.Encrypt(plain.c_str(), kHash.c_str(), 1)), "QRTB640" + Base64(cipher));
}

// Every tag the reader knows, built independently of Encrypt, decrypts to the plain text.
TEST(CCrypto, DecryptReadsEveryTag) {
  // Every case holds the same text under this key, but each after a different tag: Base64, hex or
  // raw cipher bytes, plain hex with no cipher at all under QRTHEXT, or an unknown seven-character
  // prefix, after which the rest is expected to be read as raw cipher bytes.
  const std::string key = "other key";
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"QRTB640", "QRTB640" + Base64(ReferenceCipher("alpha beta", key))},
      {"KHCYNS5", "KHCYNS5" + Hex(ReferenceCipher("alpha beta", key))},
      {"QRT-HEX", "QRT-HEX" + Hex(ReferenceCipher("alpha beta", key))},
      {"QRTTECH", "QRTTECH" + ReferenceCipher("alpha beta", key)},
      {"QRTHEXT", "QRTHEXT" + Hex("alpha beta")},
      {"unknown tag", "ABCDEFG" + ReferenceCipher("alpha beta", key)},
  };
  CCrypto crypto;
  for (const auto& c : cases) {
    // The length is given explicitly because raw cipher bytes can include zero, which would cut a
    // C-string copy short.
    CString text(c.text.data(), (int)c.text.size());
    EXPECT_EQ(Str(crypto.Decrypt(text, key.c_str())), "alpha beta") << c.name;
  }
}

TEST(CCrypto, RoundTripsBothWritingForms) {
  CCrypto crypto;
  std::string all;
  for (int c = 1; c < 256; ++c) all += (char)c;  // every byte but zero
  // Each plain text goes through both writing forms and must come back exactly, including every
  // non-zero byte value and a 5000-byte run.
  for (const std::string& plain : {std::string("a"), std::string("abcdef"), std::string(7, 'x'), all,
                                   std::string(5000, 'q')}) {
    for (int base64 : {0, 1}) {
      CString cipher = crypto.Encrypt(CString(plain.data(), (int)plain.size()), kHash.c_str(), base64);
      EXPECT_EQ(Str(crypto.Decrypt(cipher, kHash.c_str())), plain) << plain.size() << " base64 " << base64;
    }
  }
}

TEST(CCrypto, ShortUntaggedAndPlainHexTexts) {
  CCrypto crypto;
  // Up to 6 characters: the characters themselves are the cipher bytes.
  const std::string shortCipher = ReferenceCipher("hi!", kHash);
  // The length 3 is passed because the RC4 output may contain a zero byte.
  EXPECT_EQ(Str(crypto.Decrypt(CString(shortCipher.data(), 3), kHash.c_str())), "hi!");

  // QRTHEXT carries the plain bytes as hex with no cipher, so the key plays no part and any key
  // gives "abc".
  EXPECT_EQ(Str(crypto.Decrypt(("QRTHEXT" + Hex("abc")).c_str(), "any key")), "abc");
  // Lower-case digits read as 0: "6a" is 0x60.
  EXPECT_EQ(Str(crypto.Decrypt("QRTHEXT61626a", "any key")), "ab`");
  // A bare tag deciphers nothing.
  EXPECT_EQ(Str(crypto.Decrypt("KHCYNS5", kHash.c_str())), "");
}

TEST(CCrypto, WrongKeyOrDamagedTextGivesSomeTextAndNoFault) {
  CCrypto crypto;
  CString cipher = crypto.Encrypt("the plain text", kHash.c_str(), 0);
  // A wrong key gives different bytes rather than an error.
  EXPECT_NE(Str(crypto.Decrypt(cipher, "wrong")), "the plain text");
  // These cover bad Base64 characters, a lone padding sign, a non-hex digit, an odd digit count, a
  // bare and a truncated QRTHEXT, high-bit bytes and unpadded Base64. Only the result's length is
  // bounded, by the input's length.
  for (const char* damaged : {"QRTB640!!!!", "QRTB640=", "KHCYNS5Z", "KHCYNS5ABC", "QRTHEXT", "QRTHEXT0", "\xff\xfe",
                              "QRTB640YQ"}) {
    CString result = crypto.Decrypt(damaged, kHash.c_str());
    EXPECT_LE(result.GetLength(), (int)strlen(damaged)) << damaged;
  }
}

TEST(CCrypto, HexConversions) {
  CCrypto crypto;
  unsigned char bytes[] = {0x00, 0xAB, 0x0F};
  // Flag 1 selects the QRTHEXT tag and 0 the KHCYNS5 tag; zero bytes give the tag alone.
  EXPECT_EQ(Str(crypto.Data2Hex(bytes, 3, 1)), "QRTHEXT00AB0F");
  EXPECT_EQ(Str(crypto.Data2Hex(bytes, 3, 0)), "KHCYNS500AB0F");
  EXPECT_EQ(Str(crypto.Data2Hex(bytes, 0, 0)), "KHCYNS5");

  // The last byte starts at 0x77 to show that only the three decoded bytes are written.
  unsigned char out[4] = {0, 0, 0, 0x77};
  EXPECT_EQ(crypto.Hex2Data("00AB0F1", out), 3);  // odd final character ignored
  EXPECT_EQ(out[1], 0xAB);
  EXPECT_EQ(out[2], 0x0F);
  EXPECT_EQ(out[3], 0x77);

  // The byte starts at 1 so the result, 0x01 + 0x10 = 0x11, tells adding apart from overwriting.
  unsigned char sum[1] = {1};
  EXPECT_EQ(Hex2Data("10", sum), 1);  // added to what is there
  EXPECT_EQ(sum[0], 0x11);
  unsigned char untouched[1] = {9};
  // A single digit makes no whole pair, and a null text gives nothing; in both cases the byte
  // keeps its 9.
  EXPECT_EQ(Hex2Data("A", untouched), 0);
  EXPECT_EQ(Hex2Data(nullptr, untouched), 0);
  EXPECT_EQ(untouched[0], 9);
}

namespace {

// A registry node as the migration uses it: string reads with a default and encrypted writes.
struct FakeNode {
  // Stored values by name; a read of an absent name returns the caller's default.
  std::map<std::string, std::string> values;
  // Each write in order, so a test can check both how many were made and what was stored.
  std::vector<std::pair<std::string, std::string>> writes;

  CString ReadStringValue(const char* name, const char* defaultValue) {
    auto it = values.find(name);
    return it == values.end() ? CString(defaultValue) : CString(it->second.data(), (int)it->second.size());
  }
  void WriteValue(const char* name, CString value, int asHex) {
    // Fails the test if a write uses any flag other than 1.
    EXPECT_EQ(asHex, 1);
    writes.emplace_back(name, Str(value));
    // The write also updates values, so a later read sees the rewritten text.
    values[name] = Str(value);
  }
};

}  // namespace

TEST(CCrypto, DecryptAndMigrateKeyRewritesOlderForms) {
  CCrypto crypto;
  const char* name = "MotionAlarmServerPushFTPPassword";
  // The hex form under the pass phrase, which every migrated value must end up as.
  const std::string current = "KHCYNS5" + Hex(ReferenceCipher("ftp-pass", kHash));

  {  // "QRT-HEX": read under the pass phrase and stored again as "KHCYNS5".
    FakeNode node;
    node.values[name] = "QRT-HEX" + Hex(ReferenceCipher("ftp-pass", kHash));
    EXPECT_EQ(Str(crypto.DecryptAndMigrateKey(&node, name, "")), "ftp-pass");
    ASSERT_EQ(node.writes.size(), 1u);
    EXPECT_EQ(node.writes[0].second, current);
  }
  {  // "QRTTECH": the same.
    FakeNode node;
    node.values[name] = "QRTTECH" + ReferenceCipher("ftp-pass", kHash);
    EXPECT_EQ(Str(crypto.DecryptAndMigrateKey(&node, name, "")), "ftp-pass");
    ASSERT_EQ(node.writes.size(), 1u);
    EXPECT_EQ(node.writes[0].second, current);
  }
  {  // Already current: nothing stored.
    FakeNode node;
    node.values[name] = current;
    EXPECT_EQ(Str(crypto.DecryptAndMigrateKey(&node, name, "")), "ftp-pass");
    EXPECT_TRUE(node.writes.empty());
  }
  {  // Another form: keyed by the MAC text, rewritten under the pass phrase.
    FakeNode node;
    // This form is keyed by the text of GetMacAddress(0), so the test builds the cipher with the
    // same call.
    const std::string mac = Str(GetMacAddress(0));
    node.values[name] = "QRTB640" + Base64(ReferenceCipher("ftp-pass", mac));
    EXPECT_EQ(Str(crypto.DecryptAndMigrateKey(&node, name, "")), "ftp-pass");
    ASSERT_EQ(node.writes.size(), 1u);
    EXPECT_EQ(node.writes[0].second, current);
  }
}

TEST(CCrypto, DecryptAndMigrateKeyLeavesAbsentValuesAlone) {
  CCrypto crypto;
  FakeNode node;
  EXPECT_EQ(Str(crypto.DecryptAndMigrateKey(&node, "Absent", "")), "");
  // An absent value with a default is the default, not cipher text to decipher and store.
  EXPECT_EQ(Str(crypto.DecryptAndMigrateKey(&node, "Absent", "plain default")), "plain default");
  EXPECT_TRUE(node.writes.empty());
  // With a null node the default comes back, and nothing is read or written.
  EXPECT_EQ(Str(crypto.DecryptAndMigrateKey((FakeNode*)nullptr, "Absent", "dflt")), "dflt");
}
