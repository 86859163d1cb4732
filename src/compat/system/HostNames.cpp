/*
 * Reads the host name from /etc/hostname (through the path redirect), turns an IPv4 text into a
 * host name by reverse lookup, and finds the effective user's login name in the password database.
 * Each failure gives FALSE with a last error, or an empty string.
 */
#include "compat/system/HostNames.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <pwd.h>
#include <unistd.h>
#include <vector>

#include "compat/threads/Handles.h"
#include "compat/system/Logger.h"
#include "compat/system/Redirect.h"

BOOL GetComputerName(char* buffer, DWORD* size) {
  SetLastError(ERROR_SUCCESS);
  if (!size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  FILE* f = fopen(RedirectPath("/etc/hostname").c_str(), "r");
  if (!f) {
    ORVEX_LOG_E("could not open file: /etc/hostname");
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  // At most 30 bytes are read, so a longer name is cut at 30 bytes.
  char name[31] = {};
  const size_t n = fread(name, 1, 30, f);
  fclose(f);
  if (n == 0) {
    ORVEX_LOG_E("could not read file: /etc/hostname or file is empty");
    SetLastError(ERROR_READ_FAULT);
    return FALSE;
  }
  // The check uses n, the bytes read including any line end. For "host\n", n is 5, so *size must
  // be at least 6 even though only 4 characters are copied.
  if (!buffer || *size < n + 1) {
    *size = (DWORD)(n + 1);
    SetLastError(ERROR_BUFFER_OVERFLOW);
    return FALSE;
  }
  // Only a line end is dropped: a file without one keeps its last character.
  size_t length = n;
  while (length > 0 && (name[length - 1] == '\n' || name[length - 1] == '\r')) --length;
  memcpy(buffer, name, length);
  buffer[length] = '\0';
  *size = (DWORD)n;
  return TRUE;
}

CString ResolveClientName(const char* ipText) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Only dotted IPv4 text is accepted; inet_pton returns 1 only when it parsed an address.
  if (!ipText || inet_pton(AF_INET, ipText, &address.sin_addr) != 1) return CString();
  char host[NI_MAXHOST];
  // getnameinfo: the reentrant form of the reverse lookup (request threads call this).
  if (getnameinfo((const sockaddr*)&address, sizeof address, host, sizeof host, nullptr, 0, NI_NAMEREQD) != 0)
    return CString();
  return CString(host);
}

CString GetCurrentUser() {
  // sysconf returns -1 when there is no fixed limit; 16384 bytes are then used for the entry's
  // strings.
  long bufferSize = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> storage(bufferSize > 0 ? (size_t)bufferSize : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r can return 0 with found still null when no entry exists, so both are checked.
  if (getpwuid_r(geteuid(), &entry, storage.data(), storage.size(), &found) != 0 || !found || !found->pw_name)
    return CString();
  return CString(found->pw_name);
}
