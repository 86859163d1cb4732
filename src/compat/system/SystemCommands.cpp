/*
 * Machine actions run as shell commands through system(). Each is TRUE only when system() returns
 * 0, so a missing command or a non-zero exit reads as failure.
 */
#include "compat/system/SystemCommands.h"

#include <cstdio>
#include <cstdlib>

#include "compat/system/Logger.h"

BOOL Beep(DWORD frequency, DWORD milliseconds) {
  char command[64];
  // Even two ten-digit values make only 32 characters, well within the 64-byte buffer.
  snprintf(command, sizeof command, "beep -f %u -l %u", (unsigned)frequency, (unsigned)milliseconds);
  return system(command) == 0 ? TRUE : FALSE;
}

BOOL MessageBeep(UINT type) {
  DWORD frequency;
  switch (type) {
    case 16: frequency = 600; break;
    case 48: frequency = 523; break;
    case 64: frequency = 440; break;
    case 0xFFFFFFFFu: frequency = 500; break;
    default: frequency = 755; break;
  }
  return Beep(frequency, 400);
}

BOOL Reboot(int powerOff) {
  if (system("sudo /usr/bin/systemctl stop mssql-server") != 0) {
    ORVEX_LOG_E("fail to reboot");
    return FALSE;
  }
  if (system(powerOff ? "sudo /sbin/shutdown now" : "sudo /sbin/shutdown -r now") != 0) {
    ORVEX_LOG_E("fail to reboot");
    return FALSE;
  }
  return TRUE;
}
