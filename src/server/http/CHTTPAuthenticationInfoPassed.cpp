#include "server/CHTTPAuthenticationInfoPassed.h"

CHTTPAuthenticationInfoPassed::~CHTTPAuthenticationInfoPassed() = default;
