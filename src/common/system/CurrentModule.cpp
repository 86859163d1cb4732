/*
 * Reads the /proc/self/exe link and splits it at the last '/': the directory keeps the slash, and
 * the name is what follows it.
 */
#include "common/system/CurrentModule.h"

#include <cstring>
#include <unistd.h>

namespace {

// The process's own link, never redirected: it names this executable, not recorder state.
bool ExecutablePath(char (&path)[4096]) {
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path);
  // readlink does not terminate the text, and a result that fills the buffer may be cut short, so
  // it is refused.
  if (n <= 0 || n >= (ssize_t)sizeof path) return false;
  path[n] = '\0';
  return true;
}

}  // namespace

CString GetCurrentModuleDirectory() {
  char path[4096];
  if (!ExecutablePath(path)) return CString();
  char* slash = strrchr(path, '/');
  if (!slash) return CString();
  // The string is cut after the slash: "/usr/bin/app" gives "/usr/bin/".
  slash[1] = '\0';
  return CString(path);
}

CString GetCurrentModuleName() {
  char path[4096];
  if (!ExecutablePath(path)) return CString();
  const char* slash = strrchr(path, '/');
  return CString(slash ? slash + 1 : path);
}
