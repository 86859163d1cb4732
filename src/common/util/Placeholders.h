// Helpers of a former platform that have no meaning here. Each logs "Not Implemented" (the
// drawing ones at the critical level) and returns 0, FALSE or an empty text.
#pragma once

#include "compat/strings/CString.h"
#include "compat/system/Rect.h"
#include "compat/system/Win32Types.h"

int QuotedPrintableEncode(CString& in, CString& out);
int QuotedPrintableDecode(CString& in, CString& out);
int GetDllVersion(const char* path, long* major, long* minor);
CString ReadStringFromBuf(const char* buffer, int* position);
BOOL FolderExists(const char* path);
BOOL ExecuteFile(const char* file, const char* arguments);

void DrawCheckSumError(void* dc, tagRECT rect);
void DrawMessage(void* dc, tagRECT rect, CString message, unsigned int color);
void DrawMultiLineMessage(void* dc, tagRECT rect, CString line1, CString line2, unsigned int color);
void DrawRRCaption(void* dc, tagRECT rect, unsigned int color, unsigned int background, const char* caption);
void StampClipboardImage(const CString& text);
