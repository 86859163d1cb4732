/*
 * Converts between text and numbers with the C library's snprintf, strtol and strtod, which stop
 * at the first character they cannot read, so trailing text is ignored rather than refused.
 */
#include "common/util/Conversions.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <string>

CString IntToCString(int value, int) {
  char text[16];
  snprintf(text, sizeof text, "%d", value);
  return CString(text);
}

CString Int64ToCString(long value, int) {
  char text[24];
  snprintf(text, sizeof text, "%ld", value);
  return CString(text);
}

CString DblToCString(double value) {
  char text[64];
  // %.20g prints more digits than a double holds exactly: 0.1 gives "0.10000000000000000555".
  snprintf(text, sizeof text, "%.20g", value);
  return CString(text);
}

bool StringToBool(const char* text) {
  if (!text) return false;
  // The digits are read first, so "12abc" is true, and "0" or "false" is false.
  return strtol(text, nullptr, 10) != 0 || strcasecmp(text, "true") == 0;
}

int case_insensitive_strcmp(const unsigned char* a, const unsigned char* b) {
  if (!a || !b) return 1;
  if (a == b) return 0;
  for (size_t i = 0;; ++i) {
    // The terminating NUL takes part in the comparison, so a shorter text sorts below a longer one
    // with the same start.
    const int d = tolower(a[i]) - tolower(b[i]);
    if (d != 0 || a[i] == 0) return d;
  }
}

int IsNumeric(const char* text, int* hasDot) {
  if (!text) return 0;
  // Only the leading number counts: "12abc" gives 1, "abc" gives 0.
  if (strtod(text, nullptr) == 0.0 && text[0] != '0') return 0;
  if (hasDot) *hasDot = strchr(text, '.') ? 1 : 0;
  return 1;
}

double _ttof(const char* text) { return text ? strtod(text, nullptr) : 0.0; }

long HexToLong(CString text) {
  text.MakeLower();
  unsigned long value = 0;  // unsigned: long texts wrap instead of overflowing
  // A "0x" prefix stops at the 'x' and gives 0; "1fz" gives 31.
  for (const char* p = text; *p; ++p) {
    int digit;
    if (*p >= '0' && *p <= '9')
      digit = *p - '0';
    else if (*p >= 'a' && *p <= 'f')
      digit = *p - 'a' + 10;
    else
      break;
    value = value * 16 + (unsigned long)digit;
  }
  return (long)value;
}

CString EncodeSQLString(const char* text) {
  std::string out;
  if (text)
    for (const char* p = text; *p; ++p) {
      out += *p;
      if (*p == '\'') out += '\'';
    }
  return CString(out.c_str());
}

void ReplaceChar(char* text, char from, char to) {
  if (!text) return;
  for (char* p = text; *p; ++p)
    if (*p == from) *p = to;
}

CString OLE2CString(char* text) { return CString(text); }
CString OLE2CString(const char* text) { return CString(text); }
void OLE2CString(char* text, CString& out) { out = text; }

BSTR CString2OLE(CString& text) { return text.AllocSysString(); }

CString UTF8Conversion(CString text) { return text; }

int Sign(int value) { return value > 0 ? 1 : value < 0 ? -1 : 0; }
int Sign(long value) { return value > 0 ? 1 : value < 0 ? -1 : 0; }
// Negates through unsigned arithmetic, so the most negative long comes back unchanged instead of
// overflowing.
long abs64(long value) { return value < 0 ? (long)(0ul - (unsigned long)value) : value; }
// Any non-zero value counts as true: Xor(2, 3) is 0.
int Xor(int a, int b) { return (a != 0) != (b != 0) ? 1 : 0; }
