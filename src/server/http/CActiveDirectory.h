// The recorder's directory-service login: a "Login" record message with the user name and
// password to the service named by settings node 305; a good answer carries the password
// to use with the recorder database instead.
#pragma once

#include "compat/strings/CString.h"

class CActiveDirectory {
 public:
  static constexpr long NODE = 305;
  static constexpr unsigned int DEFAULT_PORT = 11801;
  static constexpr unsigned int TIMEOUT_MS = 30000;

  // Reads "Enabled" (0), "ServiceIP" ("127.0.0.1") and "ServicePort" (11801).
  CActiveDirectory();
  virtual ~CActiveDirectory();
  CActiveDirectory(const CActiveDirectory&) = delete;
  CActiveDirectory& operator=(const CActiveDirectory&) = delete;

  int Enabled() const { return m_bEnabled; }
  // 1 with the recorder password when the service answers "Result" "OK"; 0 on any
  // connect, send or receive failure or another result.
  int Authenticate(const CString& user, const CString& password, CString& recorderPassword);

  const CString& GetServiceIP() const { return m_strServiceIP; }
  unsigned int GetServicePort() const { return m_nServicePort; }

 private:
  int m_bEnabled;
  CString m_strServiceIP;
  unsigned int m_nServicePort;
};
