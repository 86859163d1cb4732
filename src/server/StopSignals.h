// Orderly shut-down on SIGTERM and SIGINT.
#pragma once

class CNTService;

// Blocks SIGTERM and SIGINT in the calling thread (and so in every thread started after it)
// and starts a thread that waits for them and stops the service. SIGPIPE is ignored
// process-wide: a peer that goes away must never end the server. Call before any other
// thread is started.
void StopOnSignals(CNTService& service);
