#include "common/util/GUIDText.h"

#include <cstdio>

#include "compat/system/Guid.h"

namespace {

// The text of a new GUID: Data1, Data2, Data3 and the eight Data4 bytes by the format.
CString NewGuidText(const char* format) {
  GUID g{};
  CoCreateGuid(&g);
  char text[40];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  snprintf(text, sizeof text, format, (unsigned long)g.Data1, (unsigned long)g.Data2, (unsigned long)g.Data3,
           (unsigned long)g.Data4[0], (unsigned long)g.Data4[1], (unsigned long)g.Data4[2], (unsigned long)g.Data4[3],
           (unsigned long)g.Data4[4], (unsigned long)g.Data4[5], (unsigned long)g.Data4[6], (unsigned long)g.Data4[7]);
#pragma GCC diagnostic pop
  return CString(text);
}

}  // namespace

CString GenerateGUID() { return NewGuidText("%08lX-%04lX-%04lX-%02lX%02lX-%02lX%02lX%02lX%02lX%02lX%02lX"); }

CString GenerateGUIDEx() { return NewGuidText("%08lX-%04lX-%04lX-%02lX%02lX%02lX%02lX%02lX%02lX%02lX%02lX"); }
