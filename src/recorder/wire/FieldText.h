// A field of a local-service answer as text.
#pragma once

#include "compat/strings/CString.h"

class CFastParser;

// The named field of the parser's current record; empty when the record has none.
CString FieldText(CFastParser& parser, const char* name);
