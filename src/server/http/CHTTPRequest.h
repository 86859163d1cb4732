// One HTTP request as its raw bytes (request line and headers, no body), with plain text
// searches over them: the command prefix, parameter values, the page, the credentials.
#pragma once

#include "compat/time/CDateTime.h"
#include "compat/strings/CString.h"
#include "compat/system/Win32Types.h"

class CSimpleSocket;

class CHTTPRequest {
 public:
  // The largest request accepted: the requests of this interface are short GETs.
  static constexpr long MAX_REQUEST_LENGTH = 16 * 1024;
  static constexpr long READ_STEP = 1024;

  explicit CHTTPRequest(long timeoutMs);
  virtual ~CHTTPRequest();
  CHTTPRequest(const CHTTPRequest&) = delete;
  CHTTPRequest& operator=(const CHTTPRequest&) = delete;

  void SetTimeout(long timeoutMs) { m_nTimeout = timeoutMs; }
  // The three bytes "GET" were taken off the connection before the read.
  void SetOffSet(int on) { m_bOffset = on; }

  // Reads until the blank line ending the header, the time-out (counted for the whole header),
  // the stop event or a closed peer. The length read; 0 on a read error or an oversized
  // request (the connection is then closed).
  long ReceiveRequest(HANDLE stop, CSimpleSocket* socket, int scramble);
  // The same, then the body announced by "Content-Length:".
  long ReceiveRequestEx(HANDLE stop, CSimpleSocket* socket, int scramble);

  // 1 when the request starts with prefix ("get /live?"), in any case.
  int CheckURL(const char* prefix);
  CString GetParamString(const char* key, const char* allowed);
  // Digits (and "-" with allowNegative) after key, searched in the first searchLimit bytes.
  long GetParamLong(const char* key, long defaultValue, int allowNegative, long searchLimit);
  // The same number checked against [minimum, maximum] before any caller narrows or negates
  // it: 1 with value set (defaultValue when the key is missing or has no digits), 0 when the
  // number lies outside that range, however long its text (value then holds defaultValue).
  int GetParamLongInRange(const char* key, long defaultValue, long minimum, long maximum, int allowNegative,
                          long searchLimit, long& value);
  float GetParamFloat(const char* key, float defaultValue);
  // "%20" reads as a blank; a missing or empty value gives the current time.
  CDateTime GetParamDateTime(const char* key);
  // The file name after "get /" up to and including ".html", lower-cased, from the request
  // line only; empty when the path names no page.
  CString GetHTMLPage();
  // The Base64 text of a Basic authorization header (without trailing "=").
  CString GetAuthenticate();
  CString GetUserAgent();
  int SupportServerPush();

  const unsigned char* GetBuffer() const { return m_pBuffer; }
  long GetLength() const { return m_nLength; }

 private:
  // Reads more bytes into the buffer until the terminator, the deadline, a stop or an error.
  // Returns false on a read error or an oversized request.
  bool ReadHeader(HANDLE stop, CSimpleSocket* socket, int scramble, bool useOffset, ULONGLONG start);
  bool Grow(long extra);

  unsigned char* m_pBuffer;
  long m_nLength;
  int m_bOffset;
  long m_nTimeout;
  long m_nCapacity;
};
