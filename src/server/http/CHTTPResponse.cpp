/*
 * Builds a comma-separated key:value reply. AddResponse appends "name:value" lines to the list the
 * class itself is, while AddErrorDescription and AddStatus collect ";"-joined text on the side.
 * UpdateResult ANDs into a flag that starts at 1. GetResponse appends the result, status and error
 * lines, joins everything and resets all of this, so one object serves reply after reply.
 */
#include "server/http/CHTTPResponse.h"

namespace {

// With "a" already there, adding "b" gives "a;b"; the first text goes in with no separator.
void Join(CString& to, const char* text) {
  if (!to.IsEmpty()) to += ";";
  to += text ? text : "";
}

}  // namespace

void CHTTPResponse::AddResponse(const char* name, unsigned int value) {
  CString line;
  line.Format("%s:%d", name ? name : "", static_cast<int>(value));
  AddTail(line);
}

void CHTTPResponse::AddResponse(const char* name, const char* value) {
  CString line;
  line.Format("%s:%s", name ? name : "", value ? value : "");
  AddTail(line);
}

void CHTTPResponse::AddErrorDescription(const char* text) { Join(m_strError, text); }

void CHTTPResponse::AddStatus(const char* text) { Join(m_strStatus, text); }

// Once any call passes 0, the flag stays 0 until GetResponse sets it back to 1.
int CHTTPResponse::UpdateResult(int ok) {
  m_bResult = (ok && m_bResult) ? 1 : 0;
  return m_bResult;
}

void CHTTPResponse::AddResult() {
  AddResponse("result", m_bResult && m_strError.IsEmpty() ? "ok" : "failed");
  if (!m_strStatus.IsEmpty()) AddResponse("status", static_cast<const char*>(m_strStatus));
  if (!m_strError.IsEmpty()) AddResponse("error", static_cast<const char*>(m_strError));
}

CString CHTTPResponse::GetResponse() {
  AddResult();
  CString text;
  POSITION pos = GetHeadPosition();
  bool first = true;
  while (pos) {
    if (!first) text += ",";
    text += GetNext(pos);
    first = false;
  }
  RemoveAll();
  m_strError.Empty();
  m_strStatus.Empty();
  m_bResult = 1;
  return text;
}
