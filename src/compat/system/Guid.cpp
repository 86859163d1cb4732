#include "compat/system/Guid.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "compat/system/Redirect.h"

namespace {
const char* const kUuidSource = "/proc/sys/kernel/random/uuid";
}  // namespace

long CoCreateGuid(GUID* guid) {
  if (!guid) return 1;
  // A test root may supply its own source; one that does not still gets real random GUIDs.
  FILE* f = fopen(RedirectPath(kUuidSource).c_str(), "r");
  if (!f && !RedirectRoot().empty()) f = fopen(kUuidSource, "r");
  if (!f) return 1;
  unsigned char b[16] = {};
  const int fields = fscanf(f,
                            "%2hhx%2hhx%2hhx%2hhx-%2hhx%2hhx-%2hhx%2hhx-%2hhx%2hhx-%2hhx%2hhx%2hhx%2hhx%2hhx%2hhx",
                            &b[0], &b[1], &b[2], &b[3], &b[4], &b[5], &b[6], &b[7], &b[8], &b[9], &b[10], &b[11],
                            &b[12], &b[13], &b[14], &b[15]);
  fclose(f);
  memcpy(guid, b, sizeof b);
  return fields == 16 ? 0 : 1;
}
