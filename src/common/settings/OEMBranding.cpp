/*
 * Builds product and company names. Each getter first asks GetOEMFileString, which returns an
 * empty text here, then falls back to a fixed name or to a language text looked up by id.
 */
#include "common/settings/OEMBranding.h"

#include "common/settings/CDvrRegistry.h"
#include "common/language/GetLanString.h"

namespace {

struct ProductText {
  const char* file;  // not read on this platform
  unsigned int textId;
};

// Kinds 0..9; kind 5 has no text.
const ProductText kProducts[10] = {
    {OEM_SERVER_PRODUCT_FILE, 10005}, {OEM_CLIENT_PRODUCT_FILE, 10491}, {"", 12748}, {"", 12894}, {"", 12893},
    {"", 0},                          {"", 12990},                      {"", 12532}, {"", 13561}, {"", 17133},
};

// An empty file text means no branding, so the fallback is used.
CString OrFallback(const CString& fileText, const char* fallback) {
  return fileText.IsEmpty() ? CString(fallback) : fileText;
}

}  // namespace

CString GetOEMFileString(CString) { return CString(); }

CString GetOEMServerProductName() { return OrFallback(GetOEMFileString(OEM_SERVER_PRODUCT_FILE), "ORVEX"); }

CString GetOEMClientProductName() { return OrFallback(GetOEMFileString(OEM_CLIENT_PRODUCT_FILE), "ORVEX Client"); }

CString GetOEMCompanyName() { return OrFallback(GetOEMFileString(OEM_COMPANY_FILE), OEM_DEFAULT_COMPANY_NAME); }

CString LoadOEMString() { return GetOEMCompanyName(); }

// Kinds outside 0..9, and entries whose id is 0, give an empty name. A non-empty file text wins
// otherwise. Only the server kind reads HardwareDeviceDriver, and a match switches it to the same
// text id as kind 9.
CString GetOEMProductName(EnumOEMProductType kind) {
  int k = int(kind);
  if (k < 0 || k > 9 || kProducts[k].textId == 0) return CString();
  CString fileText = GetOEMFileString(kProducts[k].file);
  if (!fileText.IsEmpty()) return fileText;
  unsigned int textId = kProducts[k].textId;
  if (k == OEM_PRODUCT_SERVER) {
    CDvrRegistry registry(0, KEY_READ, HKEY_LOCAL_MACHINE);
    if (registry.ReadStringValue("HardwareDeviceDriver", "").CompareNoCase("SCANHARBOR") == 0) textId = 17133;
  }
  return GetLanString(textId);
}
