/*
 * Tests ChooseMacAddress's choice among interfaces and the machine's MAC text. The text is twelve
 * upper-case hex digits with no separators, or empty when no interface qualifies.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <string>
#include <vector>

#include "common/system/MacAddress.h"

namespace {

std::string Str(const CString& s) { return std::string((const char*)s, (size_t)s.GetLength()); }

// Builds an interface that passes every filter, with hardware 00:1a:2b:3c:4d and the given last
// byte, so the chosen entry shows in the last two digits.
MacInterface Nic(const std::string& name, unsigned char last, int family = AF_PACKET) {
  MacInterface n;
  n.name = name;
  n.hasAddress = true;
  n.family = family;
  n.hardwareKnown = true;
  const unsigned char hw[6] = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, last};
  std::copy(hw, hw + 6, n.hardware);
  return n;
}

}  // namespace

TEST(MacAddress, ChoiceAmongInterfaces) {
  MacInterface loopback = Nic("lo", 0x00);
  loopback.loopback = true;
  MacInterface noAddress = Nic("aaa0", 0x01);
  noAddress.hasAddress = false;
  MacInterface failedQuery = Nic("aab0", 0x02);
  failedQuery.hardwareKnown = false;

  const struct {
    const char* what;
    std::vector<MacInterface> list;
    const char* mac;
  } cases[] = {
      {"eth0 before others", {Nic("wlan0", 0x01), Nic("eth0", 0x02)}, "001A2B3C4D02"},
      {"smallest name", {Nic("enp2s0", 0x02), Nic("enp1s0", 0x01)}, "001A2B3C4D01"},
      {"prefix first", {Nic("eth00", 0x02), Nic("eth", 0x01)}, "001A2B3C4D01"},
      {"empty name last", {Nic("", 0x09), Nic("zz", 0x01)}, "001A2B3C4D01"},
      {"only loopback", {loopback}, ""},
      {"nothing", {}, ""},
      {"skipped entries", {loopback, noAddress, failedQuery, Nic("ab0", 0x07, AF_INET), Nic("wlan9", 0x0A)},
       "001A2B3C4D0A"},
  };
  // eth0 wins outright. Otherwise the smallest name wins, with a prefix before its longer form,
  // but an empty name ranks last. Loopback, no address, unknown hardware and any family other than
  // AF_PACKET are skipped.
  for (const auto& c : cases) EXPECT_EQ(Str(ChooseMacAddress(c.list)), c.mac) << c.what;
}

TEST(MacAddress, MachineTextIsTwelveUpperHexDigitsOrEmpty) {
  const std::string mac = Str(GetMacAddress(0));
  EXPECT_EQ(mac, Str(GetMacAddress(5)));  // the index is not used
  if (!mac.empty()) {
    ASSERT_EQ(mac.size(), 12u);
    for (char c : mac) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << mac;
  }
  // The NIC key and the lookups by service name or description return empty text.
  EXPECT_EQ(Str(GetNextNicKey(0)), "");
  EXPECT_EQ(Str(GetMacAddressByNICServiceName("svc")), "");
  EXPECT_EQ(Str(GetMacAddressByNICDescription("desc")), "");
}
