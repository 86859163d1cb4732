// The cloud service's built-in endpoints (its domain, host name and three fixed relay
// addresses): none are shipped. A recorder reaches a cloud only through what its installer
// configures ("HostedServerList", "RelayServerAddress"), so a fresh recorder talks to nobody,
// and no local program can pose as its cloud by listening on a well-known port.
#pragma once

// Built-in cloud endpoint n, 1 to 5: "" (none shipped; also for any other n).
const char* DefaultCloudEndpoint(int n);
