/*
 * GetMacAddress gathers each interface from getifaddrs and uses SIOCGIFHWADDR on a throwaway
 * socket to ask the hardware address of the qualifying ones. It then leaves the choice to
 * ChooseMacAddress, which filters, formats and orders the candidates. The selection rules live
 * only in ChooseMacAddress, so they can be exercised with a hand-built list.
 */
#include "common/system/MacAddress.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <netpacket/packet.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const char* const kPreferred = "eth0";

// True when a is taken before b.
bool Before(const std::string& a, const std::string& b) {
  // eth0 goes before everything, and two eth0 entries compare equal.
  if (a == kPreferred || b == kPreferred) return a == kPreferred && b != kPreferred;
  // A non-empty name goes before an empty one.
  if (a.empty() || b.empty()) return !a.empty() && b.empty();
  return a < b;  // byte order; a prefix comes first
}

}  // namespace

CString ChooseMacAddress(const std::vector<MacInterface>& interfaces) {
  std::vector<std::pair<std::string, std::string>> queue;  // (name, MAC text)
  for (const MacInterface& entry : interfaces) {
    if (!entry.hasAddress || entry.loopback || entry.family != AF_PACKET || !entry.hardwareKnown) continue;
    char text[13];
    snprintf(text, sizeof text, "%02X%02X%02X%02X%02X%02X", entry.hardware[0], entry.hardware[1], entry.hardware[2],
             entry.hardware[3], entry.hardware[4], entry.hardware[5]);
    queue.emplace_back(entry.name, text);
    // Interfaces after eth0 are never considered: with wlan0, enp3s0, eth0 and eth1 the candidates
    // are the first three, and eth0 wins.
    if (entry.name == kPreferred) break;
  }
  // stable_sort keeps the list order among equal names.
  std::stable_sort(queue.begin(), queue.end(), [](const auto& a, const auto& b) { return Before(a.first, b.first); });
  for (const auto& [name, mac] : queue)
    if (!mac.empty()) return CString(mac.c_str());
  return CString();
}

CString GetMacAddress(unsigned int) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return CString();
  const int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0) {
    freeifaddrs(list);
    return CString();
  }
  std::vector<MacInterface> interfaces;
  for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    MacInterface item;
    item.name = entry->ifa_name ? entry->ifa_name : "";
    item.hasAddress = entry->ifa_addr != nullptr;
    item.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
    item.family = entry->ifa_addr ? entry->ifa_addr->sa_family : 0;
    // ifr_name must hold the name plus its terminator, hence the IFNAMSIZ bound; the zeroed
    // request supplies the terminator.
    if (item.hasAddress && !item.loopback && item.family == AF_PACKET && item.name.size() < IFNAMSIZ) {
      ifreq request{};
      memcpy(request.ifr_name, item.name.c_str(), item.name.size());
      if (ioctl(sock, SIOCGIFHWADDR, &request) == 0) {
        item.hardwareKnown = true;
        // Only the first six bytes of the returned hardware address are kept.
        memcpy(item.hardware, request.ifr_hwaddr.sa_data, sizeof item.hardware);
      }
    }
    interfaces.push_back(item);
  }
  freeifaddrs(list);
  close(sock);
  return ChooseMacAddress(interfaces);
}

CString GetNextNicKey(unsigned int) { return CString(); }
CString GetMacAddressByNICServiceName(const CString&) { return CString(); }
CString GetMacAddressByNICDescription(const CString&) { return CString(); }
