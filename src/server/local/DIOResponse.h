// "get /dio": the digital I/O status as XML, or the outcome of switching a relay.
#pragma once

#include "compat/strings/CString.h"

class CHTTPRequest;

struct DIOResponse {
  bool isXml = false;  // the status document (sent as XML as it is)
  CString text;        // else "Success" or "Failed", for the message page
};

// "controldo=" below 1 asks for the status; N of at least 1 switches relay N on when
// "enable=" is at least 1, else off. port: the recorder's data service.
DIOResponse GetDIOResponse(long controldo, long enable, unsigned int port);
DIOResponse GetDIOResponse(CHTTPRequest& request, unsigned int port);
