/*
 * Checks how COleSafeArray::Detach serialises a one-dimensional array. The returned VARIANT is
 * tagged VT_SAFEARRAY and its bstrVal holds base64 text, which Blob decodes and then frees. Each
 * blob is compared byte for byte with Header's bytes followed by the elements. An unsupported
 * element type, or an array that was never created, logs an ignored assertion instead.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "TestKit.h"
#include "common/crypto/CBase64.h"
#include "common/database/COleSafeArray.h"

namespace {

// Takes ownership of the detached text and releases it with free after decoding, so each VARIANT
// goes through here at most once.
std::vector<unsigned char> Blob(VARIANT& v) {
  EXPECT_EQ(v.vt, VT_SAFEARRAY);
  CBase64 coder;
  coder.Decode(v.bstrVal);
  std::vector<unsigned char> blob(coder.DecodedMessage(), coder.DecodedMessage() + coder.GetDecodedLength());
  free(v.bstrVal);
  return blob;
}

// Four zero bytes, then the type as 16 bits and the count as 32 bits, both least significant byte
// first; Header(VT_BSTR, 3) has count bytes 3, 0, 0, 0.
std::vector<unsigned char> Header(unsigned short type, unsigned int count) {
  return {0, 0, 0, 0, (unsigned char)type, (unsigned char)(type >> 8), (unsigned char)count,
          (unsigned char)(count >> 8), (unsigned char)(count >> 16), (unsigned char)(count >> 24)};
}

}  // namespace

TEST(COleSafeArray, DetachSerialisesTexts) {
  const char* texts[] = {"ab", nullptr, "c"};
  COleSafeArray array;
  array.CreateOneDim(VT_BSTR, 3, texts);
  array.wReserved1 = 0x1234;
  VARIANT v = array.Detach();
  EXPECT_EQ(v.wReserved1, 0x1234);
  std::vector<unsigned char> expected = Header(VT_BSTR, 3);
  // Each text is written as a 32-bit length and its bytes, with no terminator; the null pointer
  // becomes length 0 and adds no bytes.
  const unsigned char elements[] = {2, 0, 0, 0, 'a', 'b', 0, 0, 0, 0, 1, 0, 0, 0, 'c'};
  expected.insert(expected.end(), elements, elements + sizeof elements);
  EXPECT_EQ(Blob(v), expected);
}

TEST(COleSafeArray, DetachSerialisesFixedSizeElements) {
  const int values[] = {1, -1};
  COleSafeArray ints;
  ints.CreateOneDim(VT_I4, 2, values);
  VARIANT v = ints.Detach();
  std::vector<unsigned char> expected = Header(VT_I4, 2);
  // -1 is written as four 0xFF bytes, in the same byte order as the header.
  const unsigned char elements[] = {1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  expected.insert(expected.end(), elements, elements + sizeof elements);
  EXPECT_EQ(Blob(v), expected);

  const unsigned char bytes[] = {9, 8, 7};
  COleSafeArray small;
  small.CreateOneDim(VT_UI1, 3, bytes);
  v = small.Detach();
  expected = Header(VT_UI1, 3);
  for (unsigned char b : bytes) expected.push_back(b);
  EXPECT_EQ(Blob(v), expected);
}

TEST(COleSafeArray, UnsupportedTypeIsLoggedAndContributesNothing) {
  testkit::JournalCapture journal;
  COleSafeArray array;
  array.CreateOneDim(VT_R8, 2, nullptr);
  VARIANT v = array.Detach();
  // The two elements of the unsupported type add nothing, so the blob is the header alone.
  EXPECT_EQ(Blob(v), Header(VT_R8, 2));
  EXPECT_FALSE(journal.Matching("ORVEX Ignored Assert").empty());

  journal.Clear();
  COleSafeArray empty;  // not an array at all
  v = empty.Detach();
  free(v.bstrVal);
  EXPECT_FALSE(journal.Matching("ORVEX Ignored Assert").empty());
}
