/*
 * Decodes hex access tokens with a plain RC4 key schedule over the key's characters, using a key
 * stream that leaves matching bytes unchanged.
 */
#include "common/crypto/RC4Crypto.h"

#include <utility>
#include <vector>

#include "common/crypto/Hex2Data.h"

CString RC4Crypto(CString hexText, CString key) {
  const int keyLength = key.GetLength();
  // The key schedule indexes the key modulo its length: an empty key has no meaning.
  if (keyLength <= 0) return CString();

  // The zero-filled buffer holds the n = length / 2 decoded bytes plus the terminator written at
  // data[n].
  std::vector<unsigned char> data((size_t)hexText.GetLength() + 1, 0);
  const long n = Hex2Data(hexText, data.data());

  const unsigned char* k = (const unsigned char*)(const char*)key;
  unsigned char s[256];
  for (int i = 0; i < 256; ++i) s[i] = (unsigned char)i;
  for (int i = 0, j = 0; i < 256; ++i) {
    j = (j + s[i] + k[i % keyLength]) & 0xFF;
    std::swap(s[i], s[j]);
  }
  for (long m = 0, i = 0, j = 0; m < n; ++m) {
    i = (i + 1) & 0xFF;
    j = (j + s[i]) & 0xFF;
    std::swap(s[i], s[j]);
    const unsigned char stream = s[(s[i] + s[j]) & 0xFF];
    // A byte equal to its key-stream byte stays as it is instead of becoming zero.
    if (data[m] != stream) data[m] ^= stream;
  }
  data[n] = 0;
  return CString((const char*)data.data());
}
