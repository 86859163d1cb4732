#include "common/database/QuoteString.h"

CString QuoteString(long value, int comma) {
  CString s;
  s.Format(comma ? "%ld, " : "%ld", value);
  return s;
}

CString QuoteString(CString value, int comma) {
  CString s;
  s.Format(comma ? "N'%s', " : "N'%s'", static_cast<const char*>(value));
  return s;
}
