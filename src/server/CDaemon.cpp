/*
 * Holds the HTTP daemon's lifetime: construction does nothing, Start ignores both stream managers
 * and returns 0, and destruction logs at level 6 that the daemon stopped.
 */
#include "server/CDaemon.h"

#include "compat/Logger.h"

CDaemon::CDaemon() {}

CDaemon::~CDaemon() { LogOutputLevel(6, __FILE__, __LINE__, __func__, "HTTP daemon stopped"); }

int CDaemon::Start(CLiveVideoStreamManager*, CLiveVideoStreamManager*) { return 0; }
