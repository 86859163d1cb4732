// The cloud service's default endpoints (its domain, host name and three fixed relay
// addresses). Until the cloud-connect work sets the real ones they all name this machine,
// so nothing built so far can ever reach an outside address by default.
#pragma once

// Default cloud endpoint n, 1 to 5 ("" for any other n).
const char* DefaultCloudEndpoint(int n);
