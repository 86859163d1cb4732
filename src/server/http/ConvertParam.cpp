/*
 * Turns URL parameters into record-message fields: ReadURLParam cuts a value to URL_CHAR_SET,
 * ConvertParamValue applies the "%20" rule or the default, and both ConvertParam overloads store
 * only a non-empty result.
 */
#include "server/http/ConvertParam.h"

#include <cstring>
#include <string>

#include "recorder/wire/CFastRequest.h"
#include "server/http/CHTTPRequest.h"

const char* const URL_CHAR_SET =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789`;'[]{}\\|,<.>/?~!@#$%^*()-_+=:";

CString ReadURLParam(CHTTPRequest& request, const char* urlName) {
  // Appending "=" matches the name as a key: "cam" finds the value after "cam=", not text after
  // "camera".
  return request.GetParamString((std::string(urlName) + "=").c_str(), URL_CHAR_SET);
}

CString ConvertParamValue(const CString& value, const char* defaultValue, int spaces) {
  CString out = value;
  if (!out.IsEmpty()) {
    if (spaces) out.Replace("%20", " ");
    return out;
  }
  // The default is returned as given, without the "%20" replacement.
  return CString(defaultValue ? defaultValue : "");
}

void ConvertParam(CFastRequest& request, const CString& value, const char* fieldName, const char* defaultValue,
                  int spaces) {
  CString v = ConvertParamValue(value, defaultValue, spaces);
  if (!v.IsEmpty()) request.AddParam(fieldName, v.GetString());
}

void ConvertParam(CString& out, const CString& value, const char* defaultValue, int spaces) {
  CString v = ConvertParamValue(value, defaultValue, spaces);
  if (!v.IsEmpty()) out = v;
}

bool IsSafeCallbackName(const char* name) {
  // A null name fails; the empty name passes because the loop below never runs.
  if (name == nullptr || strlen(name) > MAX_CALLBACK_LENGTH) return false;
  for (const char* p = name; *p; ++p) {
    char c = *p;
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
              c == '$';
    if (!ok) return false;
  }
  return true;
}
