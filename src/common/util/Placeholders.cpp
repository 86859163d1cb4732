/*
 * Gives every placeholder the same shape: unnamed parameters, a logging macro and a fixed return
 * value, so callers compile and link but no work is done.
 */
#include "common/util/Placeholders.h"

#include "compat/system/Logger.h"

// Logs at level 2 with the source file, line and function, so the report names the placeholder
// that was reached.
#define ORVEX_NOT_IMPLEMENTED_CRITICAL() LogOutputLevel(2, __FILE__, __LINE__, __func__, "Not Implemented")

int QuotedPrintableEncode(CString&, CString&) {
  ORVEX_NOT_IMPLEMENTED();
  return 0;
}

int QuotedPrintableDecode(CString&, CString&) {
  ORVEX_NOT_IMPLEMENTED();
  return 0;
}

int GetDllVersion(const char*, long*, long*) {
  ORVEX_NOT_IMPLEMENTED();
  return 0;
}

CString ReadStringFromBuf(const char*, int*) {
  ORVEX_NOT_IMPLEMENTED();
  return CString();
}

BOOL FolderExists(const char*) {
  ORVEX_NOT_IMPLEMENTED();
  return FALSE;
}

BOOL ExecuteFile(const char*, const char*) {
  ORVEX_NOT_IMPLEMENTED();
  return FALSE;
}

// Drawing has no result to return, so these functions only log.
void DrawCheckSumError(void*, tagRECT) { ORVEX_NOT_IMPLEMENTED_CRITICAL(); }
void DrawMessage(void*, tagRECT, CString, unsigned int) { ORVEX_NOT_IMPLEMENTED_CRITICAL(); }
void DrawMultiLineMessage(void*, tagRECT, CString, CString, unsigned int) { ORVEX_NOT_IMPLEMENTED_CRITICAL(); }
void DrawRRCaption(void*, tagRECT, unsigned int, unsigned int, const char*) { ORVEX_NOT_IMPLEMENTED_CRITICAL(); }
void StampClipboardImage(const CString&) { ORVEX_NOT_IMPLEMENTED_CRITICAL(); }
