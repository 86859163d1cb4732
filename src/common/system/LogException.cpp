/*
 * Each overload builds a message from the failure and the optional extra text and hands it to
 * Report. Report files the message through CEventReport under one source name, and each overload's
 * own __LINE__ tells the overloads apart.
 */
#include "common/system/LogException.h"

#include <cstring>
#include <string>

#include "common/system/CEventReport.h"

namespace {

// The source name under which every caught failure is reported.
const char* const kSourceName = "../Common/DvrUtility";
constexpr size_t kMaxExceptionText = 254;
const char* const kSeparator = "\r\n\r\n";

std::string ExceptionText(const char* what) {
  if (!what) return std::string();
  // strnlen stops at 254 characters, so a long or unterminated text is never read past that point.
  return std::string(what, strnlen(what, kMaxExceptionText));
}

// "\r\n\r\n<extra>" when an extra text is given, else "".
std::string ExtraPart(const CString* extra) {
  if (!extra) return std::string();
  return kSeparator + std::string((const char*)*extra, (size_t)extra->GetLength());
}

int Report(int line, const std::string& message, unsigned short category, int lingerSeconds) {
  CEventReport report;
  return report.ReportEvent(kSourceName, line, "LogException", message.c_str(), category, 0, 3, lingerSeconds, 0);
}

}  // namespace

int LogException(CException* exception, unsigned short category, int lingerSeconds, CString* extra) {
  std::string message;
  if (exception) {
    // The text is copied out before the exception is deleted.
    message = ExceptionText(exception->what());
    delete exception;
    message += ExtraPart(extra);
  } else if (extra) {
    message.assign((const char*)*extra, (size_t)extra->GetLength());
  }
  return Report(__LINE__, message, category, lingerSeconds);
}

int LogException(_com_error*, unsigned short category, int lingerSeconds, CString* extra) {
  return Report(__LINE__, ExtraPart(extra), category, lingerSeconds);
}

int LogException(unsigned int errorCode, unsigned short category, int lingerSeconds, CString* extra) {
  // An error code of 0 returns 0 without any report.
  if (errorCode == 0) return 0;
  return Report(__LINE__, ExtraPart(extra), category, lingerSeconds);
}

int LogException(const std::exception& exception, unsigned short category, int lingerSeconds, CString* extra) {
  return Report(__LINE__, ExceptionText(exception.what()) + ExtraPart(extra), category, lingerSeconds);
}
