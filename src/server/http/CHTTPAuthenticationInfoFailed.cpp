#include "server/CHTTPAuthenticationInfoFailed.h"

CHTTPAuthenticationInfoFailed::~CHTTPAuthenticationInfoFailed() = default;
