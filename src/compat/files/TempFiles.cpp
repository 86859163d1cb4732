#include "compat/files/TempFiles.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "compat/time/Clocks.h"
#include "compat/system/Logger.h"
#include "compat/system/Redirect.h"

namespace {

const char* const kTempDir = "/opt/Dunmere/ORVEX/tmp";

// The low 32 bits of the nanosecond clock, never 0: the clock's first reading in a process is
// 0, and 0 is also what a failed GetTempFileName returns.
UINT ClockNumber() {
  UINT number;
  do {
    number = (UINT)getTimestampNanosecs();
  } while (number == 0);
  return number;
}

}  // namespace

DWORD GetTempPath(DWORD size, char* buffer) {
  const std::string path = RedirectPath(kTempDir);
  const DWORD required = (DWORD)path.size() + 1;
  if (!buffer || size < required) {
    ORVEX_LOG_E("GetTempPath: no room: caller buffer size: %d, min required: %d", (int)size, (int)required);
    return 0;
  }
  // Owner-writable only: a world-writable directory of predictable names invites others'
  // files in the place the server writes its own.
  if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
    ORVEX_LOG_E("GetTempPath: fail to create dir: %s, err: %s:", path.c_str(), strerror(errno));
    return 0;
  }
  snprintf(buffer, size, "%s", path.c_str());
  return (DWORD)path.size();
}

UINT GetTempFileName(const char* directory, const char* prefix, UINT number, char* buffer) {
  if (number == 0) number = ClockNumber();
  if (buffer)
    snprintf(buffer, kTempFileNameSize, "%s/%s%u.$$$", directory ? directory : "", prefix ? prefix : "", number);
  return number;
}

CString CreateTempFile() {
  char directory[kTempFileNameSize];
  if (!GetTempPath(sizeof directory, directory)) return CString();
  CString name;
  name.Format("%s/%s%u.$$$", directory, "tmp_", ClockNumber());
  return name;
}
