// Text placed into an HTML page.
#pragma once

#include "compat/strings/CString.h"

// The text with the markup characters < > & " ' as entities, everything else as it is.
CString EscapeHTML(const CString& text);
