/*
 * Defines the out-of-line virtual destructor of the successful-login cache entry.
 */
#include "server/http/CHTTPAuthenticationInfoPassed.h"

CHTTPAuthenticationInfoPassed::~CHTTPAuthenticationInfoPassed() = default;
