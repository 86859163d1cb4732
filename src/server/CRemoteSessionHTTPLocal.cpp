// POS, alarm, PTZ, digital I/O and serial commands of the HTTP session, served by the
// recorder's local services. Not served yet: no reply.
#include "server/CRemoteSessionHTTP.h"

int CRemoteSessionHTTP::SendPOSResponse() { return 0; }

int CRemoteSessionHTTP::SendAlarmResponse() { return 0; }

int CRemoteSessionHTTP::ParserPTZCommand() { return HTTP_RESULT_NONE; }

int CRemoteSessionHTTP::SendDIOResponse() { return 0; }

int CRemoteSessionHTTP::SendSerialResponse() { return 0; }
