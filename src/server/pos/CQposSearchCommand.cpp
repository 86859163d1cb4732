/*
 * Wraps the statement built from the criteria in a "RunSQL" sub-command of the common POS server
 * command. Refused criteria arrive as an empty statement and yield null, with nothing allocated.
 */
#include "server/pos/CQposSearchCommand.h"

#include "recorder/wire/CFastRequest.h"
#include "server/pos/POSSearchSql.h"

namespace POS {

namespace {
constexpr long CMD_QPOS_COMMON = 128;
}

CFastRequest* CQposSearchCommand::CreateSearchRequest(const CQposSearchCriteria& criteria, long& limit) {
  CString sql = _CreateSearchSql(criteria, limit);
  if (sql.IsEmpty()) return nullptr;
  auto* request = new CFastRequest;
  request->ServerCommand(CMD_QPOS_COMMON);
  request->AddParam("SubCommand", "RunSQL");
  request->AddParam("SQL", sql.GetString());
  return request;
}

}  // namespace POS
