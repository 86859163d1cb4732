// The server XML of the HTTP session. Not served yet: no reply.
#include "server/CRemoteSessionHTTP.h"

int CRemoteSessionHTTP::SendXMLResponse() { return 0; }
