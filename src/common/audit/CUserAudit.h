// The user audit: who did what, as an event row and detail rows sharing one GUID in the
// audit database.
//
// UserEvent only queues the statement (any thread; never a database call or a wait): one
// writer thread of its own connects and runs the statements. The queue holds at most
// MAX_QUEUE statements; beyond that the oldest is dropped, with one log line until the queue
// has drained again. At destruction the writer runs what is queued for at most STOP_FLUSH_MS;
// what is left then is dropped (logged), and a statement still running is not waited for.
// The queue lock guards the queue and the stop state only.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "common/database/CDvrDatabase.h"
#include "compat/strings/CString.h"

class CUserAudit {
 public:
  static constexpr long MAX_QUEUE = 1000;
  static constexpr unsigned int DEFAULT_TIMEOUT_S = 120;
  static constexpr unsigned int STOP_FLUSH_MS = 3000;

  // Connects to the audit database with the command time-out of "UserAuditDatabaseTimeout"
  // and starts the writer.
  CUserAudit();
  // Runs what is queued (bounded in time, above), then disconnects.
  virtual ~CUserAudit();
  CUserAudit(const CUserAudit&) = delete;
  CUserAudit& operator=(const CUserAudit&) = delete;

  // Queues "orvex_audit_set_details" with the non-empty ones of user, event and details.
  void UserEvent(const char* guid, const char* user, const char* event, const char* detailsInfo,
                 const char* detailsInfoType);

  // The statement UserEvent queues; a 35-character GUID gets its fourth hyphen back.
  static CString BuildSetDetailsSQL(const char* guid, const char* user, const char* event, const char* detailsInfo,
                                    const char* detailsInfoType);

  // Statements not yet taken by the writer.
  int GetQueueLength();
  // Writer threads still running in the process (one left behind by a stop ends with the
  // statement it was running).
  static int RunningWriters();

 private:
  // Shared with the writer thread, which may outlive this object by one statement at stop.
  struct Writer {
    std::mutex lock;
    std::condition_variable changed;
    std::deque<CString> queue;
    bool stopping = false;
    bool done = false;
    bool dropLogged = false;
    std::chrono::steady_clock::time_point deadline;
    std::unique_ptr<CDvrDatabase> db;  // made by the constructor, then the writer's alone
    void Run();
    void Work();
  };
  std::shared_ptr<Writer> m_writer;
  std::thread m_thread;
};

void CreateUserAuditLogObject(std::shared_ptr<CUserAudit>& audit);
// One header row (user, event) and one detail row per position present in both
// comma-separated lists, all under one new GUID. Nothing when the pointer is empty.
void AddUserAuditLogEntry(std::shared_ptr<CUserAudit>& audit, CString user, CString event, CString detailsInfos,
                          CString detailsTypes);
