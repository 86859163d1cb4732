// Calls that act on the machine itself, run as the recorder's commands (through sudo where
// they need it). Tests run them only against the test kit's fake executables.
#pragma once

#include "compat/system/Win32Types.h"

// "beep -f <frequency> -l <ms>"; TRUE when the command returned 0.
BOOL Beep(DWORD frequency, DWORD milliseconds);
// A 400 ms beep: 600 Hz (type 16), 523 Hz (48), 440 Hz (64), 500 Hz (0xFFFFFFFF), else 755 Hz.
BOOL MessageBeep(UINT type);
// Stops the database service ("sudo /usr/bin/systemctl stop mssql-server"), then shuts the
// machine down ("sudo /sbin/shutdown now") or restarts it ("sudo /sbin/shutdown -r now").
// FALSE, after "fail to reboot", when either command fails; the second is not run when the
// first failed.
BOOL Reboot(int powerOff);
