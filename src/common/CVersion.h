// The program's version value.
#pragma once

// The server's own version, answered to "--version" as "version=<this> +++".
#define ORVEX_OWN_VERSION "12.49.0000"
