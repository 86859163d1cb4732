// The POS transaction search of the HTTP session. Not served yet: no reply.
#include "server/CRemoteSessionHTTP.h"

int CRemoteSessionHTTP::SendQPOSResponse() { return 0; }
