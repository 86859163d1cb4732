#include "common/crypto/ROT14.h"

#include <cstring>
#include <string>

#include "common/util/StrFormat.h"

namespace {

// n shifted back by 14; values that would fall below the blank take the older wrap instead.
char Unshift(int n) {
  const int d = n - 14;
  if ((signed char)d < 32) return (char)(n - 46);
  return (char)d;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

CString ROT14Encode(const char* text) {
  std::string out = "[V2]";
  if (text)
    for (const char* p = text; *p; ++p) out += str::Format<char>("%02X", (unsigned int)((int)(signed char)*p + 14));
  return CString(out.c_str());
}

CString ROT14Decode(const char* text) {
  if (text && strncmp(text, "[V2]", 4) == 0) return ROT14DecodeV2(text + 4);
  return ROT14DecodeV1(text);
}

CString ROT14DecodeV2(const char* text) {
  std::string out;
  if (text) {
    for (const char* p = text; p[0] && p[1]; p += 2) {
      // "0x" and the pair read as one hex number: parsing stops at the first non-hex digit.
      int n = 0;
      for (int i = 0; i < 2; ++i) {
        const int v = HexValue(p[i]);
        if (v < 0) break;
        n = n * 16 + v;
      }
      out += Unshift(n);
    }
  }
  return CString(out.c_str(), (int)out.size());
}

CString ROT14DecodeV1(const char* text) {
  std::string out;
  if (text)
    for (const char* p = text; *p; ++p) out += Unshift((unsigned char)*p);
  return CString(out.c_str(), (int)out.size());
}
