/*
 * Builds one settings snapshot: four integers from the registry, then the site name, OEM product
 * name and fast mode from their own readers.
 */
#include "server/http/CSessionSettings.h"

#include "common/settings/CDvrRegistry.h"
#include "common/settings/CDvrSettings.h"
#include "common/settings/OEMBranding.h"
#include "server/service/ProductVersion.h"

CSessionSettings CSessionSettings::Read() {
  CSessionSettings s;
  CDvrRegistry registry(0);
  // Each ReadIntValue gets the struct's own default constant as its fallback argument.
  s.timeOut = registry.ReadIntValue("Timeout", DEFAULT_TIMEOUT);
  s.httpsOnly = registry.ReadIntValue("HTTPSOnlyEnabled", 0);
  s.httpOnly = registry.ReadIntValue("HTTPOnlyEnabled", 0);
  s.sniffTimeOut = registry.ReadIntValue("HTTPSSecureSocketTimeout", DEFAULT_SNIFF_TIMEOUT);
  CDvrSettings settings;
  s.siteName = settings.GetSiteName();
  s.productName = GetOEMServerProductName();
  s.fastMode = IsStreamServerFastMode();
  return s;
}
