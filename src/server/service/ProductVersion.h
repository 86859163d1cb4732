// The program's own version, the recorder's main application version and fast mode.
#pragma once

#include "common/system/CVersion.h"
#include "compat/strings/CString.h"

// "12.49.0000".
CString GetStreamServerVersion();
// The main application's version ("AppPath" + "Server\Orvex.exe", else "DevelopmentAppPath" +
// "\Orvex\Orvex.exe", asked with "--version"): 1 when the program exists, else 0 and out
// unchanged. The answer is kept while the program file stays the same, so replies that
// quote it do not run it again.
int GetORVEXVersion(CVersion& out);
// The same as text ("%d.%02d.%04d"), or "" when no program was found.
CString GetORVEXVersion();
// "StreamServerFastMode" of the product node, default 1.
int IsStreamServerFastMode();
