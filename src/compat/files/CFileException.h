// The exception of the file object: the last-error code and the file name of a failed file
// operation. Thrown by pointer; the catcher deletes it.
#pragma once

#include <exception>
#include <string>

#include "compat/strings/CString.h"

class CFileException : public std::exception {
 public:
  CFileException(long osError, const CString& fileName) : m_strFileName(fileName), m_lOsError(osError) {}
  virtual ~CFileException() {}

  // The message, which this layer leaves empty.
  const char* what() const noexcept override { return m_strMessage.c_str(); }

  // Throws a new CFileException* with the file name and the OS error (a Win32 last-error code).
  [[noreturn]] static void ThrowOsError(long osError, CString fileName);

  CString m_strFileName;
  std::string m_strMessage;
  long m_lOsError;
};
