// The comma-separated key:value reply of the playback and PTZ commands, ending with its
// "result", "status" and "error" lines.
#pragma once

#include "compat/strings/CString.h"
#include "compat/strings/CStringList.h"

class CHTTPResponse : public CStringList {
 public:
  CHTTPResponse() : CStringList(10) {}

  // "name:value".
  void AddResponse(const char* name, unsigned int value);
  void AddResponse(const char* name, const char* value);
  // Joined with ";" to what is already there.
  void AddErrorDescription(const char* text);
  void AddStatus(const char* text);
  // The result flag becomes (ok and the flag); returns it.
  int UpdateResult(int ok);
  // "result:ok" (flag set, no error) or "result:failed", then "status:..." and "error:..."
  // when not empty.
  void AddResult();
  // AddResult, then every line joined with ","; the object is then empty again for the next reply.
  CString GetResponse();

 private:
  CString m_strError;
  CString m_strStatus;
  int m_bResult = 1;
};
