#include "compat/system/Redirect.h"

#include <cstdlib>
#include <mutex>
#include <string>
#include <unordered_map>

const std::string& RedirectRoot() {
  static const std::string root = [] {
    const char* v = std::getenv("ORVEX_SYSROOT");
    std::string r = v ? v : "";
    while (!r.empty() && r.back() == '/') r.pop_back();
    return r;
  }();
  return root;
}

std::string RedirectPath(const char* absolutePath) {
  if (!absolutePath) return std::string();
  const std::string& root = RedirectRoot();
  if (root.empty() || absolutePath[0] != '/') return absolutePath;
  return root + absolutePath;
}

std::string RedirectEndpoint(const char* name, const char* defaultValue) {
  // Each name is looked up in the environment once; later calls answer from the table.
  static std::mutex lock;
  static std::unordered_map<std::string, std::string> seen;
  std::lock_guard<std::mutex> guard(lock);
  auto it = seen.find(name);
  if (it == seen.end()) {
    const char* v = std::getenv((std::string("ORVEX_ENDPOINT_") + name).c_str());
    it = seen.emplace(name, v ? std::string(v) : std::string("\x01")).first;
  }
  // "\x01" marks "not set" so that an empty override stays distinguishable from none.
  if (it->second == "\x01") return defaultValue ? defaultValue : "";
  return it->second;
}
