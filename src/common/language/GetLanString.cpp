#include "common/language/GetLanString.h"

#include <cstdio>

#include "common/language/CLanguages.h"

CString GetLanString(unsigned int id) {
  CString text;
  if (!GetLanguages().GetLanString(text, id)) return CString();
  CLanguages::RTL(text);
  return text;
}

CString GetLanString(unsigned int id, const CString& fallback) {
  CString text;
  if (!GetLanguages().GetLanString(text, id)) return fallback;
  CLanguages::RTL(text);
  return text;
}

int GetLanString(unsigned int id, char* buffer, unsigned int size) {
  CString text;
  bool ok = GetLanguages().GetLanString(text, id);
  if (buffer && size > 0) snprintf(buffer, size, "%s", ok ? text.GetString() : "");
  return ok;
}
