#include "recorder/FieldText.h"

#include "recorder/CFastParser.h"

CString FieldText(CFastParser& parser, const char* name) {
  CString v;
  parser.GetField(name, v);
  return v;
}
