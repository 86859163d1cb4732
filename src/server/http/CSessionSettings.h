// The settings every HTTP session reads when it starts: socket time-out, the TLS switches,
// the product and site name of its pages and fast mode. The daemon reads them once and again every few
// seconds on its monitor thread, so that a connection costs no settings read; a session
// without a daemon reads them itself.
//
// A plain value: copied under the daemon's general lock, used by one thread.
#pragma once

#include "compat/strings/CString.h"

struct CSessionSettings {
  static constexpr unsigned int DEFAULT_TIMEOUT = 2760000;
  static constexpr unsigned int DEFAULT_SNIFF_TIMEOUT = 15000;

  unsigned int timeOut = DEFAULT_TIMEOUT;
  unsigned int httpsOnly = 0;
  unsigned int httpOnly = 0;
  unsigned int sniffTimeOut = DEFAULT_SNIFF_TIMEOUT;
  CString siteName;
  CString productName;  // the OEM server product name
  int fastMode = 1;

  // From the product root of the settings store.
  static CSessionSettings Read();
};
