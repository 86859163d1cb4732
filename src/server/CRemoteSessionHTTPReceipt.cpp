// Receipt playback page and metadata of the HTTP session. Not served yet: no reply.
#include "server/CRemoteSessionHTTP.h"

int CRemoteSessionHTTP::SendRUDPosReceiptPlayback() { return 0; }

int CRemoteSessionHTTP::SendPosReceiptPlaybackMetaData() { return 0; }
