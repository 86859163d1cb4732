/*
 * Switches one relay by sending "SetRelay" with the relay number and "TRUE" or "FALSE". Success
 * means the service answered and its "Result" is "OK".
 */
#include "server/local/CDoController.h"

#include "recorder/wire/CFastParser.h"
#include "recorder/wire/CFastRequest.h"
#include "server/local/LocalServiceRequest.h"

namespace {
constexpr long CMD_SET_RELAY = 73;
constexpr unsigned int SET_RELAY_TIMEOUT_MS = 1000;
}  // namespace

int CDoController::ChangeDoStatus(long relay, int enable) {
  CFastRequest request;
  request.ServerCommand(CMD_SET_RELAY);
  request.AddParam("RelayNo", relay);
  request.AddParam("Enabled", enable ? "TRUE" : "FALSE");
  CFastParser reply;
  // A send, timeout or service failure gives 0 without looking at the reply.
  if (LocalServiceRequest(m_nPort, request, SET_RELAY_TIMEOUT_MS, &reply) != ELocalServiceResult::OK) return 0;
  CString result;
  reply.GetField("Result", result);
  // The match ignores case, so "ok" also succeeds.
  return result.CompareNoCase("OK") == 0 ? 1 : 0;
}
