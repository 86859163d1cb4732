// The program's own exception type: a message kept as a standard string. Thrown by pointer
// ("throw new CException(...)"); whoever catches it deletes it (LogException does).
#pragma once

#include <exception>
#include <string>

class CException : public std::exception {
 public:
  CException() = default;
  explicit CException(std::string message) : m_message(std::move(message)) {}
  ~CException() override;
  const char* what() const noexcept override;

 protected:
  std::string m_message;
};
