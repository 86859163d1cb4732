/*
 * Formats a newly created GUID as upper-case hexadecimal text in two forms. GenerateGUID gives the
 * 36-character form with four hyphens, and GenerateGUIDEx gives a 35-character form without the
 * hyphen between the fourth and fifth groups.
 */
#include "common/GUIDText.h"

#include <cstdio>

#include "compat/Guid.h"

namespace {
GUID NewGuid() {
  GUID g{};
  CoCreateGuid(&g);
  return g;
}
}  // namespace

CString GenerateGUID() {
  const GUID g = NewGuid();
  char text[40];
  snprintf(text, sizeof text, "%08lX-%04lX-%04lX-%02lX%02lX-%02lX%02lX%02lX%02lX%02lX%02lX", (unsigned long)g.Data1,
           (unsigned long)g.Data2, (unsigned long)g.Data3, (unsigned long)g.Data4[0], (unsigned long)g.Data4[1],
           (unsigned long)g.Data4[2], (unsigned long)g.Data4[3], (unsigned long)g.Data4[4], (unsigned long)g.Data4[5],
           (unsigned long)g.Data4[6], (unsigned long)g.Data4[7]);
  return CString(text);
}

CString GenerateGUIDEx() {
  const GUID g = NewGuid();
  char text[40];
  // Data4[1] runs straight into Data4[2] here, so the text is 8-4-4-20 characters; CUserAudit puts
  // the missing hyphen back.
  snprintf(text, sizeof text, "%08lX-%04lX-%04lX-%02lX%02lX%02lX%02lX%02lX%02lX%02lX%02lX", (unsigned long)g.Data1,
           (unsigned long)g.Data2, (unsigned long)g.Data3, (unsigned long)g.Data4[0], (unsigned long)g.Data4[1],
           (unsigned long)g.Data4[2], (unsigned long)g.Data4[3], (unsigned long)g.Data4[4], (unsigned long)g.Data4[5],
           (unsigned long)g.Data4[6], (unsigned long)g.Data4[7]);
  return CString(text);
}
