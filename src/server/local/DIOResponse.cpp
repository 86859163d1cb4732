/*
 * Chooses between the digital I/O status document and a relay switch from "controldo=" and
 * "enable=", using the checker and the controller on the same data-service port.
 */
#include "server/local/DIOResponse.h"

#include "server/local/CDIOStatusChecker.h"
#include "server/local/CDoController.h"
#include "server/http/CHTTPRequest.h"
#include "server/http/ConvertParam.h"

DIOResponse GetDIOResponse(long controldo, long enable, unsigned int port) {
  DIOResponse r;
  // An absent "controldo=" reads as 0 and asks for the status.
  if (controldo < 1) {
    r.isXml = true;
    CDIOStatusChecker(port).GetDIOStatusXml(r.text);
    return r;
  }
  // Any enable of 1 or more means on. For example, controldo=3&enable=5 switches relay 3 on, and
  // isXml stays false.
  r.text = CDoController(port).ChangeDoStatus(controldo, enable >= 1 ? 1 : 0) ? "Success" : "Failed";
  return r;
}

DIOResponse GetDIOResponse(CHTTPRequest& request, unsigned int port) {
  return GetDIOResponse(request.GetParamLong("controldo=", 0, 0, PARAM_SEARCH_LIMIT),
                        request.GetParamLong("enable=", 0, 0, PARAM_SEARCH_LIMIT), port);
}
