/*
 * Resolves IPv4 names under the resolver lock and splits a "target@relay:port" string into its
 * three pieces. Each piece keeps its default when the string ends before it.
 */
#include "recorder/wire/CHostAddressParser.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <string>

#include "recorder/wire/CloudEndpoints.h"
#include "recorder/wire/CWSAHelper.h"

DWORD CHostAddressParser::Resolve(const char* name) {
  // An empty name is no host: the resolver would answer it with this machine.
  if (!name || !*name) return 0;
  // gethostbyname answers in shared static storage, so the lock is held until the address has been
  // copied out.
  CWSAHelperLock lock;
  struct hostent* entry = gethostbyname(name);
  if (!entry || entry->h_addrtype != AF_INET || entry->h_length != 4 || !entry->h_addr_list[0]) return 0;
  struct in_addr address;
  memcpy(&address, entry->h_addr_list[0], sizeof address);
  return ntohl(address.s_addr);
}

CHostAddressParser::CHostAddressParser(const char* host)
    : m_dwRelayIP(Resolve(DefaultCloudEndpoint(3))), m_wRelayPort(DEFAULT_RELAY_PORT) {
  m_szTargetName[0] = '\0';
  if (!host) return;
  std::string text(host);
  char* save = nullptr;
  char* token = strtok_r(text.data(), "@:", &save);
  if (!token) return;
  size_t n = strnlen(token, TARGET_NAME_SIZE - 1);
  memcpy(m_szTargetName, token, n);
  m_szTargetName[n] = '\0';

  token = strtok_r(nullptr, "@:", &save);
  if (!token) return;
  // A relay host that does not resolve replaces the default with 0.
  m_dwRelayIP = Resolve(token);

  token = strtok_r(nullptr, "@:", &save);
  if (!token) return;
  char* end = nullptr;
  errno = 0;
  unsigned long port = strtoul(token, &end, 10);
  // Port text that is not entirely a decimal number up to 65535 gives port 0, so "80x" and "70000"
  // both become 0. Only an absent port keeps 443.
  m_wRelayPort = (end != token && *end == '\0' && errno == 0 && port <= 0xFFFF) ? static_cast<WORD>(port) : 0;
}
