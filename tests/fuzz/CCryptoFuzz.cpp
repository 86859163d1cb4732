// Tagged cipher texts ("QRTB640", "KHCYNS5", "QRT-HEX", "QRTHEXT", "QRTTECH", untagged),
// access-token hex, and Base64 with its line breaks, padding and stray characters.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "common/crypto/CBase64.h"
#include "common/crypto/CCrypto.h"
#include "common/crypto/Hex2Data.h"
#include "common/crypto/RC4Crypto.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Quiet();
  const std::string text = fuzz::TextUpToNul(data, size);

  CCrypto crypto;
  const CString key(CCrypto::ENCRYPT_HASH);
  crypto.Decrypt(CString(text.c_str()), key);
  RC4Crypto(CString(text.c_str()), key);
  std::vector<unsigned char> out(text.size() / 2 + 1, 0);
  Hex2Data(text.c_str(), out.data());

  CBase64 base64;
  std::vector<unsigned char> copy(data, data + size);
  base64.Decode(copy.data(), static_cast<unsigned>(copy.size()));
  base64.Decode(text.c_str());
  // What is written must read back, in both codings.
  base64.Encode(copy.data(), static_cast<unsigned>(copy.size()), 0);
  const std::string encoded = base64.EncodedMessage();
  CBase64 decoder;
  decoder.Decode(encoded.c_str());
  if (decoder.GetDecodedLength() != size || (size && std::memcmp(decoder.DecodedMessage(), data, size) != 0)) abort();
  for (int b64 : {0, 1}) {
    const CString sealed = crypto.Encrypt(CString(text.c_str()), key, b64);
    if (crypto.Decrypt(sealed, key) != CString(text.c_str())) abort();
  }
  return 0;
}
