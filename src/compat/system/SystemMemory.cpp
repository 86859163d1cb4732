/*
 * Reads the MemTotal line of /proc/meminfo, opened through RedirectPath, searching only the file's
 * first 255 bytes. The number after the label's colon and blanks is parsed as decimal kilobytes.
 */
#include "compat/system/SystemMemory.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "compat/system/Logger.h"
#include "compat/system/Redirect.h"

BOOL GetPhysicallyInstalledSystemMemory(unsigned long long* kilobytes) {
  FILE* f = fopen(RedirectPath("/proc/meminfo").c_str(), "r");
  if (!f) {
    ORVEX_LOG_E("Could not open /proc/meminfo");
    return FALSE;
  }
  char text[256];
  const size_t n = fread(text, 1, 255, f);
  fclose(f);
  if (n == 0) {
    ORVEX_LOG_E("Could not read /proc/meminfo");
    return FALSE;
  }
  text[n] = '\0';
  const char* label = strstr(text, "MemTotal");
  if (!label) {
    ORVEX_LOG_E("missing token MemFree in file /proc/meminfo");
    return FALSE;
  }
  const char* p = label + strlen("MemTotal");
  if (*p == '\0') {
    ORVEX_LOG_E("Token MemFree at the end of buffer");
    return FALSE;
  }
  while (*p == ':' || *p == ' ' || *p == '\t') ++p;
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = strtoull(p, &end, 10);
  // errno is cleared first so that strtoull's overflow shows, and isdigit rejects a sign that
  // strtoull would accept; "MemTotal:  8040632 kB" yields 8040632.
  if (end == p || errno != 0 || !isdigit((unsigned char)*p)) {
    ORVEX_LOG_E("could not parse number from: %s", p);
    return FALSE;
  }
  // A null kilobytes only checks that the file holds the figure.
  if (kilobytes) *kilobytes = value;
  return TRUE;
}
