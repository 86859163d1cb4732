#include "common/database/PrepSQL.h"

CString& PrepSQL(CString& text) {
  text.Replace("'", "''");
  return text;
}

CString PrepSQL(const char* text) {
  CString result(text ? text : "");
  return PrepSQL(result);
}
