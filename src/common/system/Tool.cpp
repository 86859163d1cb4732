/*
 * Static helpers: configuration paths, file tests, a process-count check through the shell,
 * password scrambling, "eth0" address queries through ioctl, local-time formatting, integer
 * arithmetic and buffer searches. The only shared state is the cached MAC address, which get_mac
 * fills once under c_csMac. Each other helper works only on its arguments and the system.
 */
#include "common/system/Tool.h"

#include <arpa/inet.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "common/util/IPAddress.h"
#include "common/util/StrReplace.h"

// Holds the MAC address once get_mac has read one; it stays empty until then.
std::string Tool::c_sMac;
std::mutex Tool::c_csMac;

namespace {

constexpr const char* kConfigDirectory = "/opt/Dunmere/ORVEX/.kq/";

// The keyboard rows, unshifted then shifted: 64 characters.
constexpr char kKeyboard[] = "1234567890qwertyuiopasdfghjklzxcvbnmQWERTYUIOPASDFGHJKLZXCVBNM-=";
// sizeof counts the terminating NUL, hence 65.
static_assert(sizeof kKeyboard == 65, "64 characters");

// Hex digit to its four cells, most significant bit first.
const char* const HEX_TO_BIT4_TABLE[16] = {"0000", "0001", "0010", "0011", "0100", "0101", "0110", "0111",
                                           "1000", "1001", "1010", "1011", "1100", "1101", "1110", "1111"};

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The datagram socket serves only as a handle for the interface ioctl, and it is closed whatever
// the result.
bool InterfaceRequest(unsigned long request, ifreq& ifr) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  std::memset(&ifr, 0, sizeof ifr);
  std::strncpy(ifr.ifr_name, "eth0", IFNAMSIZ - 1);
  bool ok = ioctl(fd, request, &ifr) == 0;
  close(fd);
  return ok;
}

struct LocalNow {
  struct tm tm;
  int millisecond;
};

LocalNow Now() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  LocalNow now;
  time_t seconds = tv.tv_sec;
  // localtime_r fills the caller's struct, so concurrent calls do not share a buffer.
  localtime_r(&seconds, &now.tm);
  now.millisecond = int(tv.tv_usec / 1000);
  return now;
}

std::string Number(int value, int width) {
  char text[16];
  snprintf(text, sizeof text, "%0*d", width, value);
  return text;
}

}  // namespace

std::string Tool::GetConfigPath() { return kConfigDirectory; }
// The backup file lives in the same directory as the configuration.
std::string Tool::GetConfigBakPath() { return kConfigDirectory; }
std::string Tool::GetConfigFullName() { return GetConfigPath() + INIFILE; }
std::string Tool::GetConfigbakFullName() { return GetConfigBakPath() + INIFILEBAK; }

bool Tool::FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool Tool::DirectoryExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int Tool::IsProcConflict(const std::string& name) {
  // The name goes to the shell quoted, so it can only ever be grep's pattern.
  std::string quoted = "'";
  // Each quote becomes '\'' (close, escaped quote, reopen), so the name stays one single-quoted
  // word.
  for (char c : name) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  quoted += "'";
  std::string command =
      "ps -ef | grep -v \\.sh | grep -v more | grep -v cat | grep -v grep |grep -v vi | grep -c " + quoted;
  FILE* pipe = popen(command.c_str(), "r");
  // When the pipeline cannot start, the result is "no conflict".
  if (!pipe) return 1;
  int result = 1;
  char line[512];
  while (fgets(line, sizeof line, pipe)) {
    // grep -c prints one count. A count above 1 means a match besides the calling process, so the
    // result is 0.
    if (atoi(line) > 1) result = 0;
  }
  pclose(pipe);
  return result;
}

void Tool::FuncEncryptPasswd(const char* in, char* out) {
  if (!out) return;
  std::string text = in ? in : "";
  if (text.size() % 2) text += '?';
  size_t n = 0;
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    const char* hit = std::strchr(kKeyboard, text[i + 1]);
    // strchr would find the terminator for '\0', hence the extra check. A character outside the
    // alphabet takes position 0, which leaves the first character of the pair unchanged. For
    // example, "ab" gives 'b' at position 33, and 33 ^ 'a' (97) = 64, which is '@'.
    int position = hit && text[i + 1] ? int(hit - kKeyboard) : 0;
    out[n++] = char(position ^ static_cast<unsigned char>(text[i]));
  }
  out[n] = '\0';
}

unsigned int Tool::IPString2Uint(const char* text) { return ::IPString2Uint(text); }

std::string Tool::get_mac_eth0() {
  ifreq ifr;
  if (!InterfaceRequest(SIOCGIFHWADDR, ifr)) return std::string();
  const unsigned char* mac = reinterpret_cast<const unsigned char*>(ifr.ifr_hwaddr.sa_data);
  char text[13];
  snprintf(text, sizeof text, "%02x%02x%02x%02x%02x%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  return text;
}

std::string Tool::get_mac() {
  std::lock_guard<std::mutex> lock(c_csMac);
  // An empty result is not cached, so a later call tries again.
  if (c_sMac.empty()) c_sMac = get_mac_eth0();
  return c_sMac;
}

std::string Tool::GetLocalIP() {
  ifreq ifr;
  if (!InterfaceRequest(SIOCGIFADDR, ifr)) return std::string();
  // s_addr is in network order, so its bytes in memory already run in dotted order.
  const unsigned char* a = reinterpret_cast<const unsigned char*>(
      &reinterpret_cast<const sockaddr_in*>(&ifr.ifr_addr)->sin_addr.s_addr);
  char text[16];
  snprintf(text, sizeof text, "%d.%d.%d.%d", a[0], a[1], a[2], a[3]);
  return text;
}

std::string Tool::GetCurrentAppPath() {
  char path[1024];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path);
  // readlink does not terminate its output. A result filling the whole buffer may be truncated, so
  // it is refused.
  if (n <= 0 || n >= ssize_t(sizeof path)) return std::string();
  return std::string(path, size_t(n));
}

std::string Tool::GetCurrentAppDir() {
  std::string path = GetCurrentAppPath();
  size_t slash = path.rfind('/');
  // The "/" is kept, so a file name can be appended directly.
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string Tool::GetCurrentTime() {
  LocalNow now = Now();
  char text[64];
  snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", now.tm.tm_year + 1900, now.tm.tm_mon + 1,
           now.tm.tm_mday, now.tm.tm_hour, now.tm.tm_min, now.tm.tm_sec);
  return text;
}

std::string Tool::GetCurrentDateTime(const std::string& format) {
  LocalNow now = Now();
  // Every replacement yields digits only, so later patterns never match earlier output. For
  // example, 09:05:03.007 turns "hh:mm:ss.SSS" into "09:05:03.007".
  std::string text = str::Replace(format, "YYYY", Number(now.tm.tm_year + 1900, 4));
  text = str::Replace(text, "MM", Number(now.tm.tm_mon + 1, 2));
  text = str::Replace(text, "DD", Number(now.tm.tm_mday, 2));
  text = str::Replace(text, "hh", Number(now.tm.tm_hour, 2));
  text = str::Replace(text, "mm", Number(now.tm.tm_min, 2));
  text = str::Replace(text, "ss", Number(now.tm.tm_sec, 2));
  text = str::Replace(text, "SSS", Number(now.millisecond, 3));
  return text;
}

long Tool::GetMillisecondsFromMidnight() {
  LocalNow now = Now();
  // The long cast comes before the multiplication. For example, 01:00:00.500 gives 3,600,500.
  return (long(now.tm.tm_hour) * 3600 + now.tm.tm_min * 60 + now.tm.tm_sec) * 1000 + now.millisecond;
}

int Tool::CommonDivisor(int a, int b) {
  a = std::abs(a);
  b = std::abs(b);
  // Euclid's algorithm on the absolute values. For example, (12, -18) gives 6, and (0, 0) gives 0.
  while (b != 0) {
    int t = a % b;
    a = b;
    b = t;
  }
  return a;
}

int Tool::CommonMultiple(int a, int b) {
  int d = CommonDivisor(a, b);
  if (d == 0) return 0;
  // The product is taken in 64 bits before the division. For example, (4, 6) gives 24 / 2 = 12.
  return int((long long)a * b / d);
}

long Tool::GetSysPageSize() { return sysconf(_SC_PAGESIZE); }

bool Tool::IsDoubleEqual(double a, double b, double epsilon) { return std::fabs(a - b) < epsilon; }

char* Tool::GetLineFromBuf(char* from, char* end) {
  if (!from) return nullptr;
  // Without end, the scan stops at a NUL; with end, it stops at end, and a NUL inside the range
  // does not stop it.
  for (char* p = from; end ? p < end : *p != '\0'; ++p)
    if (*p == '\n') return p + 1;
  return nullptr;
}

int Tool::BinaryFind(const unsigned char* data, int length, const unsigned char* pattern, int patternLength) {
  if (!data || !pattern || patternLength <= 0 || length < patternLength) return -1;
  // A plain scan that tries each start offset in turn.
  for (int i = 0; i + patternLength <= length; ++i)
    if (std::memcmp(data + i, pattern, size_t(patternLength)) == 0) return i;
  return -1;
}

long long Tool::GetFileSize(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return -1;
  // The stream opens at its end, so tellg is the byte count.
  return static_cast<long long>(in.tellg());
}

std::string Tool::DecodeSmartSearchMask(const std::string& hex) {
  constexpr int kRows = 15, kColumns = 22, kDigitsPerRow = 6;
  if (hex.size() != size_t(kRows * kDigitsPerRow)) return std::string();
  std::string mask;
  for (int row = 0; row < kRows; ++row) {
    std::string bits;
    for (int d = 0; d < kDigitsPerRow; ++d) {
      int v = HexValue(hex[size_t(row * kDigitsPerRow + d)]);
      if (v < 0) return std::string();
      bits += HEX_TO_BIT4_TABLE[v];
    }
    // Six digits give 24 bits, and only the first 22 cells are kept. For example, a row of
    // "FFFFFC" gives 22 ones.
    mask += bits.substr(0, kColumns);
    mask += '\n';
  }
  return mask;
}
