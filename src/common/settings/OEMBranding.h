// Branding names: the server, client and company names with their fixed fallbacks. Branding
// files are not read on this platform, so every name is its fallback.
#pragma once

#include "compat/strings/CString.h"

enum EnumOEMProductType {
  OEM_PRODUCT_SERVER = 0,
  OEM_PRODUCT_CLIENT = 1,
  // 2..9: the maker's other products (5 has no name).
};

// The branding files of this product (each begins with a backslash).
constexpr const char* OEM_COMPANY_FILE = "\\ORVEXOEM.txt";
constexpr const char* OEM_LOGO_FILE = "\\ORVEXOEM.bmp";
constexpr const char* OEM_SPLASH_FILE = "\\ORVEXOEMSPLASH.bmp";
constexpr const char* OEM_EMAIL_FILE = "\\ORVEXOEMEMAIL.txt";
constexpr const char* OEM_PHONE_FILE = "\\ORVEXOEMPHONE.txt";
constexpr const char* OEM_SERVER_PRODUCT_FILE = "\\ORVEXOEMSPRODUCT.txt";
constexpr const char* OEM_CLIENT_PRODUCT_FILE = "\\ORVEXOEMCPRODUCT.txt";

// The company name when no branding file gives another.
constexpr const char* OEM_DEFAULT_COMPANY_NAME = "Dunmere";

// "ORVEX".
CString GetOEMServerProductName();
// "ORVEX Client".
CString GetOEMClientProductName();
// The company name.
CString GetOEMCompanyName();
CString LoadOEMString();
// The text of a branding file: always "" here.
CString GetOEMFileString(CString fileName);
// The language text of a product kind: 0 this server (10005, or 17133 when the setting
// "HardwareDeviceDriver" of the product root is "SCANHARBOR" in any case), 1 its client,
// 2..9 the maker's other products; "" for kind 5 and kinds of 10 and above.
CString GetOEMProductName(EnumOEMProductType kind);
