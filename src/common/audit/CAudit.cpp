/*
 * Builds the "sp_insert_audit" statement for one system audit entry and hands it to the
 * process-wide CAuditHelper, which queues and writes it. Each CAudit holds one helper reference
 * for its lifetime and keeps the pointer it got at construction, and a recursive lock serialises
 * its calls. The free functions create a CAudit and add entries through a shared pointer.
 */
#include "common/audit/CAudit.h"

#include "common/audit/CAuditHelper.h"
#include "common/language/GetLanString.h"
#include "common/database/PrepSQL.h"
#include "compat/time/CDateTime.h"
#include "compat/threads/ScopedLock.h"

namespace {

// Each text value becomes N'...' after PrepSQL, and every value but the last is followed by ", ".
void AppendText(CString& sql, const char* value, bool last) {
  sql += "N'";
  sql += PrepSQL(value);
  sql += last ? "'" : "', ";
}

void AppendNumber(CString& sql, long value) {
  CString n;
  n.Format("%ld, ", value);
  sql += n;
}

}  // namespace

CAudit::CAudit() : m_pHelper(nullptr) {
  CAuditHelper::AuditAddInstance();
  m_pHelper = CAuditHelper::GetInstance();
}

CAudit::~CAudit() { CAuditHelper::AuditRemoveInstance(); }

// Values go to the procedure in the order source, message, now, level, d, a, n, c, b; for level 30
// and n 5 the numbers appear as "30, " and "5, ".
CString CAudit::BuildInsertSQL(const char* source, const char* message, const CString& now, long level, const char* a,
                               const char* b, long n, const char* c, const char* d) {
  CString sql = "EXEC [Orvex-DVR].[dbo].[sp_insert_audit] ";
  AppendText(sql, source, false);
  AppendText(sql, message, false);
  AppendText(sql, now, false);
  AppendNumber(sql, level);
  AppendText(sql, d, false);
  AppendText(sql, a, false);
  AppendNumber(sql, n);
  AppendText(sql, c, false);
  AppendText(sql, b, true);
  return sql;
}

void CAudit::AddEntry(const char* message, long level, const char* a, const char* b, long n, const char* c,
                      const char* d, bool) {
  ScopedLock hold(m_lock);
  if (m_strSource.IsEmpty() || !m_pHelper) return;
  CString now = CDateTime::GetCurrentTime().FormatGeneric();
  // Only eErrorLevelError (30) marks the entry as an error, which raises the unacknowledged-errors
  // state once it is written.
  m_pHelper->AddEntry(level == eErrorLevelError ? 1 : 0, BuildInsertSQL(m_strSource, message, now, level, a, b, n, c, d));
}

void CAudit::SetSource(const char* source) {
  ScopedLock hold(m_lock);
  m_strSource = source ? source : "";
}

CString CAudit::GetSource() {
  ScopedLock hold(m_lock);
  return m_strSource;
}

bool CAudit::HasUnacknowledgedErrors() {
  ScopedLock hold(m_lock);
  return m_pHelper && m_pHelper->HasUnacknowledgedErrors();
}

void CAudit::AcknowledgeAllErrors() {
  ScopedLock hold(m_lock);
  if (m_pHelper) m_pHelper->AcknowledgeAllErrors();
}

void CreateAuditLogObject(std::shared_ptr<CAudit>& audit, CString source) {
  // Resetting first destroys the held CAudit when this was its last owner, so its helper reference
  // is released before the new one takes its own.
  audit.reset();
  audit = std::make_shared<CAudit>();
  audit->SetSource(source);
}

void AddAuditLogEntry(std::shared_ptr<CAudit>& audit, unsigned int textId, tagErrorLevel level, CString a, CString b,
                      long n, CString c, CString d, int flag) {
  if (!audit) return;
  AddAuditLogEntry(audit, GetLanString(textId), level, a, b, n, c, d, flag);
}

void AddAuditLogEntry(std::shared_ptr<CAudit>& audit, CString message, tagErrorLevel level, CString a, CString b,
                      long n, CString c, CString d, int flag) {
  if (!audit) return;
  audit->AddEntry(message, level, a, b, n, c, d, flag != 0);
}
