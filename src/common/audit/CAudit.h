// The system audit: rows of the DVR database's audit table added through "sp_insert_audit"
// by the process-wide CAuditHelper's writer thread. Nothing is recorded while the source
// (the reporting component's name) is empty.
#pragma once

#include <memory>

#include "common/audit/tagErrorLevel.h"
#include "compat/threads/CMutexrRecursive.h"
#include "compat/strings/CString.h"

class CAuditHelper;

class CAudit {
 public:
  CAudit();
  virtual ~CAudit();
  CAudit(const CAudit&) = delete;
  CAudit& operator=(const CAudit&) = delete;

  // Queues one row; flag is not used.
  void AddEntry(const char* message, long level, const char* a, const char* b, long n, const char* c, const char* d,
                bool flag);
  void SetSource(const char* source);
  CString GetSource();
  bool HasUnacknowledgedErrors();
  // The writer acknowledges (and first flushes) on its next turn, at once.
  void AcknowledgeAllErrors();

  // The statement AddEntry queues (now as "YYYY-MM-DD HH:MM:SS").
  static CString BuildInsertSQL(const char* source, const char* message, const CString& now, long level,
                                const char* a, const char* b, long n, const char* c, const char* d);

 private:
  CString m_strSource;
  CAuditHelper* m_pHelper;
  CMutexrRecursive m_lock;
};

// A new CAudit with that source in place of the one held.
void CreateAuditLogObject(std::shared_ptr<CAudit>& audit, CString source);
// The message as the language text of textId, or given; nothing when the pointer is empty.
void AddAuditLogEntry(std::shared_ptr<CAudit>& audit, unsigned int textId, tagErrorLevel level, CString a, CString b,
                      long n, CString c, CString d, int flag);
void AddAuditLogEntry(std::shared_ptr<CAudit>& audit, CString message, tagErrorLevel level, CString a, CString b,
                      long n, CString c, CString d, int flag);
