/*
 * Decides, from the main application's version, which service port a POS search statement goes to.
 * Dotted versions are compared number by number.
 */
#include "server/pos/CInternalHelper.h"

#include <cstdlib>
#include <mutex>

#include "server/local/CDvrPorts.h"

namespace POS {

namespace {

// Compares dotted decimal versions part by part.
int CompareVersions(const char* a, const char* b) {
  for (;;) {
    char* endA = nullptr;
    char* endB = nullptr;
    unsigned long long x = std::strtoull(a, &endA, 10);
    unsigned long long y = std::strtoull(b, &endB, 10);
    // Parts are read with strtoull, so a part that is missing or not a number counts as 0. For
    // example, "7.0" against "7.0.327" compares 0 with 327 and returns -1.
    if (x != y) return x < y ? -1 : 1;
    bool moreA = *endA == '.';
    bool moreB = *endB == '.';
    if (!moreA && !moreB) return 0;
    a = moreA ? endA + 1 : endA;
    b = moreB ? endB + 1 : endB;
  }
}

}  // namespace

bool CInternalHelper::IsSmartSearchVersion(const CString& orvexVersion) {
  if (orvexVersion.IsEmpty()) return false;
  return CompareVersions(orvexVersion.GetString(), SMART_SEARCH_MIN_VERSION) >= 0;
}

unsigned int CInternalHelper::GetQPOSSearchPort(const CString& orvexVersion) {
  static std::once_flag once;
  static bool smartSearch = false;
  // Only the first call's version is compared; later calls reuse that answer whatever version they
  // pass.
  std::call_once(once, [&] { smartSearch = IsSmartSearchVersion(orvexVersion); });
  return Ports::CDvrPorts::GetPort(smartSearch ? Ports::SmartSearchPort : Ports::DataPort);
}

}  // namespace POS
