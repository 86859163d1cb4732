/*
 * Formats the current local time, using localtime_r to fill a local tm rather than shared storage.
 */
#include "common/util/NowString.h"

#include <ctime>

CString GetNowString() {
  const time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  char text[32];
  strftime(text, sizeof text, "%m/%d/%y %H:%M:%S", &local);
  return CString(text);
}
