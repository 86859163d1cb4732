/*
 * Builds "orvex_audit_set_details" statements and passes them to a Writer that the object and its
 * thread share through a shared pointer. UserEvent appends under the writer's mutex and notifies.
 * Work takes one statement at a time under that mutex and runs it unlocked. The destructor sets
 * stopping and a deadline, then waits on the same condition variable for done.
 */
#include "common/audit/CUserAudit.h"

#include <system_error>

#include "common/database/CDvrDatabase.h"
#include "common/settings/CDvrRegistry.h"
#include "common/util/Conversions.h"
#include "common/util/GUIDText.h"
#include "compat/strings/CStringList.h"
#include "compat/strings/CStringTokenizer.h"
#include "compat/system/Logger.h"

namespace {

// The position of the hyphen missing from the 35-character GUID form.
constexpr int kFourthHyphen = 23;

void AppendArgument(CString& sql, const char* name, const char* value) {
  // A null or empty value leaves the parameter out, so the header call has no details and each
  // detail call has no user or event.
  if (!value || !*value) return;
  sql += name;
  sql += EncodeSQLString(value);
  sql += "'";
}

}  // namespace

CUserAudit::CUserAudit() : m_writer(std::make_shared<Writer>()) {
  unsigned int timeout;
  {
    CDvrRegistry settings(0, KEY_ALL_ACCESS, HKEY_LOCAL_MACHINE);
    timeout = settings.ReadIntValue("UserAuditDatabaseTimeout", DEFAULT_TIMEOUT_S);
  }
  // Connected here, on the creating thread (the daemon's start), as the audit always was; the
  // writer takes the connection over.
  m_writer->db = std::make_unique<CDvrDatabase>(0, eDatabaseLocationAudit, 0);
  m_writer->db->SetCommandTimeout(static_cast<long>(timeout));
  m_writer->db->Connect();
  try {
    // The thread holds its own reference to the Writer, so that state stays alive if the thread is
    // detached at stop.
    m_thread = std::thread([writer = m_writer] { writer->Run(); });
  } catch (const std::system_error&) {
    ORVEX_LOG_E("user audit: the writer thread did not start; nothing is audited");
    // With done set, UserEvent drops every statement and the destructor finds done at once; the
    // connection is freed along with the Writer.
    m_writer->done = true;
  }
}

CUserAudit::~CUserAudit() {
  Writer& w = *m_writer;
  bool finished;
  size_t left = 0;
  {
    std::unique_lock<std::mutex> hold(w.lock);
    w.stopping = true;
    w.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(STOP_FLUSH_MS);
    w.changed.notify_all();
    // A little beyond the writer's own deadline: it checks it between statements.
    finished = w.changed.wait_until(hold, w.deadline + std::chrono::milliseconds(200), [&] { return w.done; });
    if (!finished) {
      left = w.queue.size();
      w.queue.clear();
    }
  }
  if (!m_thread.joinable()) return;
  if (finished) {
    m_thread.join();
  } else {
    // Still inside a statement on a slow database: it ends on its own, with the shared state.
    ORVEX_LOG_W("user audit: stopped with a statement still running; %zu queued statements dropped", left);
    m_thread.detach();
  }
}

namespace {
std::atomic<int> g_runningWriters{0};
}  // namespace

int CUserAudit::RunningWriters() { return g_runningWriters; }

void CUserAudit::Writer::Run() {
  ++g_runningWriters;
  Work();
  --g_runningWriters;
}

void CUserAudit::Writer::Work() {
  for (;;) {
    CString sql;
    {
      std::unique_lock<std::mutex> hold(lock);
      // Woken by new statements and by the stop. The queue can be empty after the wait only when
      // stopping, and that ends the loop.
      changed.wait(hold, [&] { return stopping || !queue.empty(); });
      if (queue.empty()) break;
      // The deadline is checked only between statements, so a statement started before it runs to
      // its end.
      if (stopping && std::chrono::steady_clock::now() >= deadline) {
        ORVEX_LOG_W("user audit: %zu queued statements dropped at stop", queue.size());
        queue.clear();
        break;
      }
      sql = queue.front();
      queue.pop_front();
      // dropLogged clears when the queue drains, so a later overflow logs again.
      if (queue.empty()) dropLogged = false;
    }
    db->Execute(sql);
  }
  db.reset();  // disconnected by the thread that used it last
  std::lock_guard<std::mutex> hold(lock);
  done = true;
  changed.notify_all();
}

int CUserAudit::GetQueueLength() {
  std::lock_guard<std::mutex> hold(m_writer->lock);
  return static_cast<int>(m_writer->queue.size());
}

CString CUserAudit::BuildSetDetailsSQL(const char* guid, const char* user, const char* event, const char* detailsInfo,
                                       const char* detailsInfoType) {
  // Example: a 35-character GUID has a hex digit at index 23, so a hyphen is inserted there and
  // the result is the 36-character form. A 36-character GUID already has '-' there and is left as
  // it is.
  CString id = guid ? guid : "";
  // Only a GUID long enough to have that position is completed.
  if (id.GetLength() > kFourthHyphen && id[kFourthHyphen] != '-') id.Insert(kFourthHyphen, '-');
  CString sql = "EXEC [Orvex-Audit].[dbo].[orvex_audit_set_details] @guid = '" + EncodeSQLString(id) +
                "', @event_type = 'ORVEX'";
  AppendArgument(sql, ", @user = '", user);
  AppendArgument(sql, ", @event = '", event);
  AppendArgument(sql, ", @details_info = '", detailsInfo);
  AppendArgument(sql, ", @details_info_type = '", detailsInfoType);
  return sql;
}

void CUserAudit::UserEvent(const char* guid, const char* user, const char* event, const char* detailsInfo,
                           const char* detailsInfoType) {
  CString sql = BuildSetDetailsSQL(guid, user, event, detailsInfo, detailsInfoType);
  Writer& w = *m_writer;
  bool logDrop = false;
  {
    std::lock_guard<std::mutex> hold(w.lock);
    // Statements added once the stop has begun, or after the writer has ended, are dropped without
    // a log line.
    if (w.stopping || w.done) return;
    if (w.queue.size() >= static_cast<size_t>(MAX_QUEUE)) {
      w.queue.pop_front();
      logDrop = !w.dropLogged;
      w.dropLogged = true;
    }
    w.queue.push_back(sql);
  }
  w.changed.notify_all();
  if (logDrop) ORVEX_LOG_W("user audit: %ld statements waiting for the database, dropping the oldest", MAX_QUEUE);
}

void CreateUserAuditLogObject(std::shared_ptr<CUserAudit>& audit) { audit = std::make_shared<CUserAudit>(); }

void AddUserAuditLogEntry(std::shared_ptr<CUserAudit>& audit, CString user, CString event, CString detailsInfos,
                          CString detailsTypes) {
  if (!audit) return;
  CString guid = GenerateGUIDEx();
  CStringList infos, types;
  CStringTokenizer::Explode(infos, detailsInfos, ",", 0, 0);
  CStringTokenizer::Explode(types, detailsTypes, ",", 0, 0);
  audit->UserEvent(guid, user, event, "", "");
  POSITION i = infos.GetHeadPosition(), t = types.GetHeadPosition();
  // Pairs are taken position by position and stop at the shorter list: "a,b,c" with "x,y" gives
  // detail rows (a, x) and (b, y).
  while (i && t) {
    CString info = infos.GetNext(i);
    CString type = types.GetNext(t);
    audit->UserEvent(guid, "", "", info, type);
  }
}
