// Turns a caught failure into an error report (priority 3, event id 0) under the given
// category, suppressed for lingerSeconds when the same text was just reported. The extra
// text, when given, follows the failure's own text after "\r\n\r\n". Each returns what
// CEventReport::ReportEvent returned: 1 when a record was written.
#pragma once

#include <exception>

#include "common/util/CException.h"
#include "compat/strings/CString.h"

class _com_error;

// The exception's message (at most 254 characters), then the extra text; the exception is
// deleted. A null exception gives the extra text alone.
int LogException(CException* exception, unsigned short category, int lingerSeconds, CString* extra);
// COM errors carry nothing readable here: only the extra text is reported (nothing without one).
int LogException(_com_error* error, unsigned short category, int lingerSeconds, CString* extra);
// An error code (such as the thread's last error) of 0 reports nothing; otherwise the extra
// text is reported (nothing without one).
int LogException(unsigned int errorCode, unsigned short category, int lingerSeconds, CString* extra);
// A standard-library exception: its what() text (at most 254 characters), then the extra text.
int LogException(const std::exception& exception, unsigned short category, int lingerSeconds, CString* extra);
