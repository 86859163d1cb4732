// Conversions between text and numbers, and small text and arithmetic helpers.
#pragma once

#include "compat/strings/BSTR.h"
#include "compat/strings/CString.h"

CString IntToCString(int value, int unused = 0);     // "%d"
CString Int64ToCString(long value, int unused = 0);  // "%ld"
CString DblToCString(double value);                  // "%.20g"

// strtol(text, 10) non-zero, or "true" in any case. A null text is false.
bool StringToBool(const char* text);
// 1 when either pointer is null, 0 for the same pointer, else the difference of the first
// differing lower-cased bytes (0 when equal).
int case_insensitive_strcmp(const unsigned char* a, const unsigned char* b);
// 0 when strtod reads 0.0 and the text does not begin with '0'; else 1, with *hasDot set to
// whether the text holds a '.'. A null text is 0.
int IsNumeric(const char* text, int* hasDot = nullptr);
double _ttof(const char* text);  // strtod; a null text is 0.0
// Hex digits of either case up to the first other character; "" gives 0.
long HexToLong(CString text);
// Every "'" doubled, for text pasted into SQL.
CString EncodeSQLString(const char* text);
void ReplaceChar(char* text, char from, char to);  // in place; null does nothing

CString OLE2CString(char* text);
CString OLE2CString(const char* text);
void OLE2CString(char* text, CString& out);
// A malloc'ed copy of the characters (the layer's BSTR), which the caller frees.
BSTR CString2OLE(CString& text);
CString UTF8Conversion(CString text);  // unchanged: the program is 8-bit throughout

int Sign(int value);
int Sign(long value);
long abs64(long value);
int Xor(int a, int b);  // 1 when exactly one is non-zero
