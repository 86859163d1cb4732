// The heatmap command of the HTTP session. Not served yet: the camera is not available.
#include "server/CRemoteSessionHTTP.h"

int CRemoteSessionHTTP::ParserHeatmapCommand() { return HTTP_RESULT_NOT_AVAILABLE; }
