// Which recorder service runs a POS search statement: the smart-search service from main
// application 7.0.327 on, the data service before.
#pragma once

#include "compat/strings/CString.h"

namespace POS {

class CInternalHelper {
 public:
  static constexpr const char* SMART_SEARCH_MIN_VERSION = "7.0.327";

  // The port of that service. The version comparison is made once per process, with the
  // main application's version given on the first call; the port is read on every call.
  static unsigned int GetQPOSSearchPort(const CString& orvexVersion);
  // True when the dotted version is at least SMART_SEARCH_MIN_VERSION (missing parts are 0;
  // an empty version is not).
  static bool IsSmartSearchVersion(const CString& orvexVersion);
};

}  // namespace POS
