/*
 * Defines the out-of-line virtual destructor of the failed-login cache entry.
 */
#include "server/http/CHTTPAuthenticationInfoFailed.h"

CHTTPAuthenticationInfoFailed::~CHTTPAuthenticationInfoFailed() = default;
