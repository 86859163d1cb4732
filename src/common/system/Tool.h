// The installation's configuration paths and a set of small helpers that the system offers
// to the recorder's other programs (it does not call most of them itself).
#pragma once

#include <mutex>
#include <string>

class Tool {
 public:
  static constexpr const char* INIFILE = "config.ini";
  static constexpr const char* INIFILEBAK = "config.bak";

  // "/opt/Dunmere/ORVEX/.kq/", as on the recorder (open through RedirectPath).
  static std::string GetConfigPath();
  static std::string GetConfigBakPath();
  static std::string GetConfigFullName();     // ... + "config.ini"
  static std::string GetConfigbakFullName();  // ... + "config.bak"

  // stat succeeds and the entry is a regular file, or a directory.
  static bool FileExists(const std::string& path);
  static bool DirectoryExists(const std::string& path);
  // Counts the processes of that name (a shell pipeline over "ps -ef"); 0 when another
  // instance runs (a count above 1), else 1.
  static int IsProcConflict(const std::string& name);
  // Scrambles a password: an odd-length input gets "?" appended, then each pair of
  // characters gives one byte, the keyboard-alphabet position of the second XOR the first.
  // `out` needs (length + 1) / 2 + 1 bytes; it is NUL-terminated.
  static void FuncEncryptPasswd(const char* in, char* out);
  // Dotted text to a number, the first part most significant, each part read with base 0.
  static unsigned int IPString2Uint(const char* text);
  // MAC address of "eth0" as 12 lower-case hex digits ("" without one); get_mac caches it.
  static std::string get_mac_eth0();
  static std::string get_mac();
  // IPv4 address of "eth0" ("" without one).
  static std::string GetLocalIP();
  // The program's path ("" when longer than 1023 bytes) and its directory with the "/".
  static std::string GetCurrentAppPath();
  static std::string GetCurrentAppDir();
  // Local time as "YYYY-MM-DD hh:mm:ss".
  static std::string GetCurrentTime();
  // The format with "YYYY", "MM", "DD", "hh", "mm", "ss" and "SSS" (milliseconds) replaced
  // by the current local time.
  static std::string GetCurrentDateTime(const std::string& format);
  static long GetMillisecondsFromMidnight();
  static int CommonDivisor(int a, int b);
  // The product divided by the greatest common divisor; 0 when that is 0.
  static int CommonMultiple(int a, int b);
  static long GetSysPageSize();
  static bool IsDoubleEqual(double a, double b, double epsilon);
  // The position after the next line feed from `from` (up to `end` when given), or null.
  static char* GetLineFromBuf(char* from, char* end);
  // Offset of the first occurrence of the pattern, -1 when absent.
  static int BinaryFind(const unsigned char* data, int length, const unsigned char* pattern, int patternLength);
  // Size in bytes, -1 when the file cannot be opened.
  static long long GetFileSize(const std::string& path);
  // Exactly 90 hex digits to the 330-cell smart-search mask: 15 rows of 22 cells, each row
  // from 6 digits (4 bits a digit, most significant first, the last 2 bits unused). The
  // rows as '0'/'1' text, one line each; "" for any other input.
  static std::string DecodeSmartSearchMask(const std::string& hex);

  static std::string c_sMac;
  static std::mutex c_csMac;
};
