/*
 * Converts IPv4 addresses between dotted text and a 32-bit number.
 */
#include "common/util/IPAddress.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string.h>
#include <vector>

unsigned int IPString2Uint(const char* text) {
  if (!text) return 0;
  // strtok_r writes NULs into the text it splits, so it works on a writable copy.
  std::vector<char> copy(text, text + strlen(text) + 1);
  unsigned int value = 0;
  char* save = nullptr;
  // Empty pieces are skipped: "1..2" reads as "1.2" and gives 258.
  for (char* piece = strtok_r(copy.data(), ".", &save); piece; piece = strtok_r(nullptr, ".", &save))
    value = value * 256u + (unsigned int)strtoul(piece, nullptr, 0);
  return value;
}

CString IPUint2String(unsigned int value) {
  char text[16];
  snprintf(text, sizeof text, "%d.%d.%d.%d", (int)(value >> 24), (int)((value >> 16) & 0xFF),
           (int)((value >> 8) & 0xFF), (int)(value & 0xFF));
  return CString(text);
}
