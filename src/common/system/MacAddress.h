// The recorder's MAC text: 12 upper-case hex digits of the preferred network interface, the
// identity the cloud link, the relay and older settings values key on.
#pragma once

#include <string>
#include <vector>

#include "compat/strings/CString.h"

// One entry of the interface list, as getifaddrs and SIOCGIFHWADDR describe it.
struct MacInterface {
  std::string name;
  bool hasAddress = false;   // the entry carries an address
  bool loopback = false;     // IFF_LOOPBACK
  int family = 0;            // address family; only AF_PACKET entries qualify
  bool hardwareKnown = false;  // the hardware address query succeeded
  unsigned char hardware[6] = {};
};

// The choice among the listed interfaces, in list order: entries without an address, loopback
// ones, other families and those whose hardware query failed are skipped; the scan stops at
// "eth0". "eth0" is preferred, then the smallest name in byte order (an empty name last).
// "" when none qualifies.
CString ChooseMacAddress(const std::vector<MacInterface>& interfaces);

// The machine's MAC text (the index is not used); "" when no interface qualifies or the
// interface list cannot be read.
CString GetMacAddress(unsigned int index = 0);

// Lookups of a former platform: "".
CString GetNextNicKey(unsigned int index);
CString GetMacAddressByNICServiceName(const CString& name);
CString GetMacAddressByNICDescription(const CString& description);
