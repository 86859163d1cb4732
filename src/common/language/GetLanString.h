// Texts by number from the language module (see CLanguages).
#pragma once

#include "compat/strings/CString.h"

// The text (between right-to-left marks when the language is written right to left); ""
// when it cannot be had, e.g. with no module loaded.
CString GetLanString(unsigned int id);
// The text, or the fallback when it cannot be had.
CString GetLanString(unsigned int id, const CString& fallback);
// The text copied into buffer ("%s", at most size bytes with the terminator; "" when it cannot
// be had); 1 when the text was delivered.
int GetLanString(unsigned int id, char* buffer, unsigned int size);
