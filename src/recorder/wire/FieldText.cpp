/*
 * Returns a named parser field by value, empty when absent.
 */
#include "recorder/wire/FieldText.h"

#include "recorder/wire/CFastParser.h"

CString FieldText(CFastParser& parser, const char* name) {
  CString v;
  parser.GetField(name, v);
  return v;
}
