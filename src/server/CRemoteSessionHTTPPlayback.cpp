// Playback commands and recorded snapshots of the HTTP session. Not served yet: every command
// closes the connection without a reply.
#include "server/CRemoteSessionHTTP.h"

int CRemoteSessionHTTP::ParserPlaybackCommand() { return HTTP_RESULT_NONE; }

int CRemoteSessionHTTP::PlaybackGetImages() { return HTTP_RESULT_NONE; }

int CRemoteSessionHTTP::SendSnapShotResponse() { return 0; }
