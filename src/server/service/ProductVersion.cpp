#include "server/service/ProductVersion.h"

#include <mutex>
#include <string>
#include <sys/stat.h>

#include "common/settings/CRegistry.h"
#include "compat/system/Redirect.h"

namespace {

constexpr long kProductNode = 2;  // "Orvex DVR\"

// The last answer and the program file it came from (path, size, modification time).
struct Cached {
  std::mutex lock;
  std::string path;
  off_t size = -1;
  struct timespec modified = {};
  CVersion version;
};

Cached& Cache() {
  static Cached cached;
  return cached;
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
  std::lock_guard<std::mutex> hold(cache.lock);
  if (cache.path != path || cache.size != st.st_size || cache.modified.tv_sec != st.st_mtim.tv_sec ||
      cache.modified.tv_nsec != st.st_mtim.tv_nsec) {
    cache.version = CVersion(path.c_str());
    cache.path = path;
    cache.size = st.st_size;
    cache.modified = st.st_mtim;
  }
  out.Major(cache.version.Major());
  out.Minor(cache.version.Minor());
  out.Revision(cache.version.Revision());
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
