#include "common/audit/CUserAudit.h"

#include "common/settings/CDvrRegistry.h"
#include "common/util/Conversions.h"
#include "common/util/GUIDText.h"
#include "compat/strings/CStringList.h"
#include "compat/strings/CStringTokenizer.h"
#include "compat/threads/ScopedLock.h"

namespace {

// The position of the hyphen missing from the 35-character GUID form.
constexpr int kFourthHyphen = 23;

void AppendArgument(CString& sql, const char* name, const char* value) {
  if (!value || !*value) return;
  sql += name;
  sql += EncodeSQLString(value);
  sql += "'";
}

}  // namespace

CUserAudit::CUserAudit() : m_db(0, eDatabaseLocationAudit, 0) {
  unsigned int timeout;
  {
    CDvrRegistry settings(0, KEY_ALL_ACCESS, HKEY_LOCAL_MACHINE);
    timeout = settings.ReadIntValue("UserAuditDatabaseTimeout", DEFAULT_TIMEOUT_S);
  }
  m_db.SetCommandTimeout(static_cast<long>(timeout));
  m_db.Connect();
}

CUserAudit::~CUserAudit() = default;

CString CUserAudit::BuildSetDetailsSQL(const char* guid, const char* user, const char* event, const char* detailsInfo,
                                       const char* detailsInfoType) {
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
  ScopedLock hold(m_lock);
  if (!m_db.GetConnected()) m_db.Connect();
  m_db.AsyncExecute(BuildSetDetailsSQL(guid, user, event, detailsInfo, detailsInfoType), MAX_QUEUE);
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
  while (i && t) {
    CString info = infos.GetNext(i);
    CString type = types.GetNext(t);
    audit->UserEvent(guid, "", "", info, type);
  }
}
