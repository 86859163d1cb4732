/*
 * Finds a version string in one of two ways. A name containing ".so" is a library under the lib
 * directory, and its version is the text after ".so." in its symlink target. Any other name is a
 * program under the bin directory, which is run with "--version" and read between "version=" and "
 * +++\n". Paths go through RedirectPath, and failures are logged and give 0.
 */
#include "common/system/getVersionL.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "compat/system/Logger.h"
#include "compat/system/Redirect.h"
#include "compat/system/RunProcess.h"

namespace {

constexpr const char* kSource = "../CommonL/ReportVersion";
constexpr const char* kLibDir = "/opt/Dunmere/ORVEX/lib";
constexpr const char* kBinDir = "/opt/Dunmere/ORVEX/bin";
constexpr int kOutputSize = 1024;
constexpr const char* kEndMarker = " +++\n";
// A program that does not answer within this long is killed and its version not known.
constexpr int kRunTimeoutMs = 3000;

void Log(int line, const char* format, const char* text) { LogOutputLevel(3, kSource, line, "getVersionL", format, text); }

int CopyOut(const char* begin, size_t length, char* out, int size) {
  if (!out || size < 1) return 0;
  // Output longer than size - 1 is cut, and the result is always NUL-terminated.
  size_t n = length < static_cast<size_t>(size) - 1 ? length : static_cast<size_t>(size) - 1;
  memcpy(out, begin, n);
  out[n] = '\0';
  return 1;
}

}  // namespace

int getVersionL(const char* file, char* out, int size) {
  if (!file || !out || size < 1) return 0;
  char path[4096];
  // Any name containing ".so" takes this branch, wherever the substring appears.
  if (strstr(file, ".so")) {
    if (file[0] == '/')
      snprintf(path, sizeof path, "%s", file);
    else
      snprintf(path, sizeof path, "%s/%s", kLibDir, file);
    char target[4096];
    // One byte is held back so the terminator can be written below.
    ssize_t n = readlink(RedirectPath(path).c_str(), target, sizeof target - 1);
    if (n < 0) {
      Log(__LINE__, "Fail to get sym for: %s", path);
      return 0;
    }
    target[n] = '\0';  // readlink does not terminate
    const char* at = strstr(target, ".so.");
    if (!at) {
      Log(__LINE__, "Fail to get version from: %s", target);
      return 0;
    }
    // For example, a target of "libx.so.2.1.0" gives "2.1.0".
    return CopyOut(at + 4, strlen(at + 4), out, size);
  }

  char command[4096 + 16];
  // The program itself is where the installation root says; the argument is unchanged.
  const std::string program = RedirectPath(file[0] == '/' ? std::string(file) : std::string(kBinDir) + "/" + file);
  snprintf(command, sizeof command, "%s %s", program.c_str(), "--version");
  char output[kOutputSize] = {0};
  int length = kOutputSize;
  // The output size, end marker and time limit are passed on to RunProcess.
  if (!RunProcess(command, output, &length, kEndMarker, kRunTimeoutMs)) return 0;
  const char* tag = strstr(output, "version=");
  if (!tag) {
    Log(__LINE__, "version tag not found in: %s", output);
    return 0;
  }
  tag += strlen("version=");
  // The version must be followed by the end marker. For example, "name version=1.4 +++\n" gives
  // "1.4".
  const char* end = strstr(tag, kEndMarker);
  if (!end) {
    Log(__LINE__, "version found but incomplete in: %s", output);
    return 0;
  }
  return CopyOut(tag, static_cast<size_t>(end - tag), out, size);
}
