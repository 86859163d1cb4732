// The user audit: who did what, as an event row and detail rows sharing one GUID in the
// audit database, written through that connection's asynchronous queue (at most 1000
// statements waiting; more are dropped by the queue).
#pragma once

#include <memory>

#include "common/database/CDvrDatabase.h"
#include "compat/threads/CMutexrRecursive.h"
#include "compat/strings/CString.h"

class CUserAudit {
 public:
  static constexpr long MAX_QUEUE = 1000;
  static constexpr unsigned int DEFAULT_TIMEOUT_S = 120;

  // Connects to the audit database with the command time-out of "UserAuditDatabaseTimeout".
  CUserAudit();
  // Runs what is queued, then disconnects.
  virtual ~CUserAudit();
  CUserAudit(const CUserAudit&) = delete;
  CUserAudit& operator=(const CUserAudit&) = delete;

  // Queues "orvex_audit_set_details" with the non-empty ones of user, event and details.
  void UserEvent(const char* guid, const char* user, const char* event, const char* detailsInfo,
                 const char* detailsInfoType);

  // The statement UserEvent queues; a 35-character GUID gets its fourth hyphen back.
  static CString BuildSetDetailsSQL(const char* guid, const char* user, const char* event, const char* detailsInfo,
                                    const char* detailsInfoType);

  // Scripts not yet run.
  int GetQueueLength() { return m_db.GetQueueLength(); }

 private:
  CDvrDatabase m_db;
  CMutexrRecursive m_lock;
};

void CreateUserAuditLogObject(std::shared_ptr<CUserAudit>& audit);
// One header row (user, event) and one detail row per position present in both
// comma-separated lists, all under one new GUID. Nothing when the pointer is empty.
void AddUserAuditLogEntry(std::shared_ptr<CUserAudit>& audit, CString user, CString event, CString detailsInfos,
                          CString detailsTypes);
