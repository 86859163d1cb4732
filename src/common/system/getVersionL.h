// The version of another program or shared library of the installation: a program answers
// "--version" with "version=<text> +++"; a library's link points to a name ending in
// ".so.<version>".
#pragma once

// 1 with the version text in out (at most size - 1 characters and a NUL), else 0 (logged).
// A name containing ".so" is a library (relative names inside /opt/Dunmere/ORVEX/lib), any
// other a program (relative names inside /opt/Dunmere/ORVEX/bin).
int getVersionL(const char* file, char* out, int size);
