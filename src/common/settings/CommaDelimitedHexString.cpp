/*
 * Converts between raw bytes and comma-separated two-digit hex text, using std::string in both
 * directions so NUL bytes survive. Bytes 0x0a, 0xff encode as "0a,ff", which is 3n - 1 characters
 * for n bytes.
 */
#include "common/settings/CommaDelimitedHexString.h"

#include <cstdio>
#include <string>

void EncodeCommaDelimitedHexString(CString& out, const CString& in) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  const int n = in.GetLength();
  text.reserve(size_t(n) * 3);
  for (int i = 0; i < n; ++i) {
    unsigned char b = static_cast<unsigned char>(in.GetString()[i]);
    if (i) text += ',';
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  out = CString(text.data(), int(text.size()));
}

void DecodeCommaDelimitedHexString(CString& out, const CString& in) {
  std::string bytes;
  const char* p = in.GetString();
  const char* end = p + in.GetLength();
  while (p < end) {
    const char* comma = p;
    while (comma < end && *comma != ',') ++comma;
    if (comma > p) {
      std::string piece(p, comma);
      unsigned int value = 0;
      // Each piece keeps only its low byte: "1ff" gives 0xff, and an unparsable piece such as "zz"
      // gives a zero byte rather than being dropped.
      if (sscanf(piece.c_str(), "%x", &value) != 1) value = 0;
      bytes += static_cast<char>(value & 0xFF);
    }
    if (comma == end) break;
    p = comma + 1;
  }
  out = CString(bytes.data(), int(bytes.size()));
}
