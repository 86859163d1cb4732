#include "server/service/ProductVersion.h"

#include <mutex>
#include <string>
#include <sys/stat.h>

#include "common/settings/CRegistry.h"
#include "compat/system/Redirect.h"

namespace {

constexpr long kProductNode = 2;  // "Orvex DVR\"

// The last good answer and the program file it came from (path, size, modification time).
// The lock guards these fields only: the program is never run under it, so a program that
// hangs (until its run is cut off) holds up only the caller running it, and callers that come
// meanwhile get the last good answer, or -1.-1.-1 when there is none. A failed read is not
// kept: the next caller asks again.
struct Cached {
  std::mutex lock;
  std::string path;
  off_t size = -1;
  struct timespec modified = {};
  CVersion version{-1, -1, -1};
  bool reading = false;
};

Cached& Cache() {
  static Cached cached;
  return cached;
}

bool Same(const Cached& c, const std::string& path, const struct stat& st) {
  return c.path == path && c.size == st.st_size && c.modified.tv_sec == st.st_mtim.tv_sec &&
         c.modified.tv_nsec == st.st_mtim.tv_nsec;
}

void CopyOut(const CVersion& from, CVersion& out) {
  out.Major(from.Major());
  out.Minor(from.Minor());
  out.Revision(from.Revision());
}

bool Exists(const std::string& path, struct stat& st) { return stat(RedirectPath(path).c_str(), &st) == 0; }

}  // namespace

CString GetStreamServerVersion() { return CString(ORVEX_OWN_VERSION); }

int GetORVEXVersion(CVersion& out) {
  CRegistry product(kProductNode);
  struct stat st;
  std::string path = std::string(static_cast<const char*>(product.ReadVStringValue("AppPath", ""))) + "Server\\Orvex.exe";
  if (!Exists(path, st)) {
    path = std::string(static_cast<const char*>(product.ReadVStringValue("DevelopmentAppPath", ""))) + "\\Orvex\\Orvex.exe";
    if (!Exists(path, st)) return 0;
  }
  Cached& cache = Cache();
  {
    std::lock_guard<std::mutex> hold(cache.lock);
    if (Same(cache, path, st) || cache.reading) {
      CopyOut(cache.version, out);
      return 1;
    }
    cache.reading = true;
  }
  const CVersion version(path.c_str());  // runs the program, bounded in time
  {
    std::lock_guard<std::mutex> hold(cache.lock);
    cache.reading = false;
    if (version.IsValid()) {
      cache.version = version;
      cache.path = path;
      cache.size = st.st_size;
      cache.modified = st.st_mtim;
    }
  }
  CopyOut(version, out);
  return 1;
}

CString GetORVEXVersion() {
  CVersion version;
  if (!GetORVEXVersion(version)) return CString();
  return CString(version.Format());
}

int IsStreamServerFastMode() {
  CRegistry product(kProductNode);
  return static_cast<int>(product.ReadIntValue("StreamServerFastMode", 1));
}
