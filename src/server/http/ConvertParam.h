// Reading URL parameters into record-message fields: the character set a copied parameter may
// hold, the "%20" rule and the default, and the check of a JSONP callback name.
#pragma once

#include "compat/strings/CString.h"

class CFastRequest;
class CHTTPRequest;

// Letters, digits and the punctuation a URL value may carry (no blank, "&" or double quote).
extern const char* const URL_CHAR_SET;

// Parameters are searched for in the first this many bytes of the request.
constexpr long PARAM_SEARCH_LIMIT = 1024;

// The value of urlName + "=" in the request, with URL_CHAR_SET.
CString ReadURLParam(CHTTPRequest& request, const char* urlName);

// The value a parameter read with URL_CHAR_SET stands for: a non-empty value (every "%20" a
// blank when spaces is set), else the default. Empty when both are empty.
CString ConvertParamValue(const CString& value, const char* defaultValue, int spaces);
// ConvertParamValue added to the request as field fieldName; nothing when it is empty.
void ConvertParam(CFastRequest& request, const CString& value, const char* fieldName, const char* defaultValue,
                  int spaces);
// ConvertParamValue stored in out; out is left as it was when that is empty.
void ConvertParam(CString& out, const CString& value, const char* defaultValue, int spaces);

// A callback name longer than this is refused.
constexpr size_t MAX_CALLBACK_LENGTH = 128;

// A JSONP callback name is echoed into a script: only [A-Za-z0-9_.$], at most
// MAX_CALLBACK_LENGTH long, may reach it. The empty name (no callback) passes.
bool IsSafeCallbackName(const char* name);
