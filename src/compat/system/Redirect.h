// The one place where the server's fixed locations can be moved.
//
// On a recorder the server reads and runs things at absolute paths (the installation under
// /opt/Dunmere/ORVEX, the SQL Server configuration, /proc, helper scripts) and talks to local
// peers at fixed addresses. Tests and demo runs must point all of that elsewhere without
// touching the code paths, so every such path and address is passed through here:
//
//   ORVEX_SYSROOT=/some/dir          every absolute path P becomes /some/dir/P
//   ORVEX_ENDPOINT_<NAME>=host:port  replaces the default address of peer <NAME>
//
// Both are read once per process. With neither set, the defaults stand unchanged.
#pragma once

#include <string>

// The system root prefix ("" when not redirected).
const std::string& RedirectRoot();

// An absolute path of the recorder's file system as this process must open it. Relative
// paths are returned unchanged.
std::string RedirectPath(const char* absolutePath);
inline std::string RedirectPath(const std::string& absolutePath) { return RedirectPath(absolutePath.c_str()); }

// The address of a local peer: the value of ORVEX_ENDPOINT_<name> when set, else the given
// default. Names are upper-case words such as "MEMCACHED".
std::string RedirectEndpoint(const char* name, const char* defaultValue);
