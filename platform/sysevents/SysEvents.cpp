/*
 * Lets the processes of one machine exchange event names over Unix datagram sockets kept in one
 * shared directory. SysEventsInit binds a socket named after this process id and starts a receiver
 * thread that polls that socket and an eventfd. SysEventsEnd writes the eventfd, joins the thread,
 * then closes and unlinks the socket. SysEventsPost sends one datagram to each ".sock" file in the
 * directory through a temporary socket, and it touches none of the globals. g_lock serializes Init
 * and End, and g_socket >= 0 marks this process as subscribed.
 */
#include "SysEvents.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <exception>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

// Longest name carried. SysEventsPost drops longer names, and the receive buffer holds one byte
// more for the terminator.
constexpr size_t kMaxName = 512;

std::mutex g_lock;
int g_socket = -1;
int g_stopFd = -1;
// Never destroyed: a process may exit while still subscribed.
std::thread* g_receiver = nullptr;
std::string g_socketPath;

// Trailing slashes of the root are removed before the fixed suffix is added, so "/x/" gives
// "/x/run/orvex/sysevents". An unset root gives "/run/orvex/sysevents".
std::string Directory() {
  const char* root = getenv("ORVEX_SYSROOT");
  std::string dir = root ? root : "";
  while (!dir.empty() && dir.back() == '/') dir.pop_back();
  return dir + "/run/orvex/sysevents";
}

// Creates each prefix that ends before a slash, and then the whole path: "/a/b" tries "/a" and
// then "/a/b". Starting at 1 skips the empty prefix of an absolute path. Failures such as an
// existing directory are ignored.
void MakeDirectories(const std::string& path) {
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
  }
}

// Fails when the path and its terminator do not fit in sun_path. The copy includes the terminating
// NUL.
bool FillAddress(sockaddr_un& addr, const std::string& path) {
  memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// poll waits with no timeout. A ready stop descriptor ends the loop before any read. recv is
// non-blocking, so an empty wakeup is skipped, and a longer datagram is cut to kMaxName bytes.
void Receive(int sock, int stopFd, SysEventsCallback callback) {
  char name[kMaxName + 1];
  pollfd fds[2] = {{sock, POLLIN, 0}, {stopFd, POLLIN, 0}};
  for (;;) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    ssize_t n = recv(sock, name, kMaxName, MSG_DONTWAIT);
    if (n <= 0) continue;
    name[n] = '\0';
    callback(name);
  }
}

}  // namespace

// A second call while subscribed returns 0 and keeps the first callback.
extern "C" int SysEventsInit(SysEventsCallback callback) {
  if (!callback) return -1;
  std::lock_guard<std::mutex> guard(g_lock);
  if (g_socket >= 0) return 0;
  const std::string dir = Directory();
  MakeDirectories(dir);
  g_socketPath = dir + "/" + std::to_string(getpid()) + ".sock";
  sockaddr_un addr;
  if (!FillAddress(addr, g_socketPath)) return -1;
  int sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return -1;
  // Removes a socket file that an earlier process with the same id left behind; otherwise bind
  // would fail because the address is in use.
  unlink(g_socketPath.c_str());
  if (bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(sock);
    return -1;
  }
  // Without its stop descriptor or its thread the receiver could never be ended: refuse.
  const int stopFd = eventfd(0, EFD_CLOEXEC);
  std::thread* receiver = nullptr;
  if (stopFd >= 0) {
    try {
      receiver = new std::thread(Receive, sock, stopFd, callback);
    } catch (const std::exception&) {
      receiver = nullptr;
    }
  }
  if (!receiver) {
    if (stopFd >= 0) close(stopFd);
    close(sock);
    unlink(g_socketPath.c_str());
    return -1;
  }
  // The globals are published only after the socket, the stop descriptor and the thread all exist,
  // so End never sees half a subscription.
  g_stopFd = stopFd;
  g_socket = sock;
  g_receiver = receiver;
  return 0;
}

extern "C" int SysEventsPost(const char* name) {
  if (!name) return 0;
  // The bound of kMaxName + 1 separates a name of exactly kMaxName bytes, which is sent, from a
  // longer one, which reaches nobody.
  size_t len = strnlen(name, kMaxName + 1);
  if (len > kMaxName) return 0;
  const std::string dir = Directory();
  DIR* d = opendir(dir.c_str());
  if (!d) return 0;
  int sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sock < 0) {
    closedir(d);
    return 0;
  }
  int reached = 0;
  while (dirent* e = readdir(d)) {
    size_t n = strlen(e->d_name);
    // Needs at least one character before ".sock", so a file named just ".sock" is skipped.
    if (n < 6 || strcmp(e->d_name + n - 5, ".sock") != 0) continue;
    std::string path = dir + "/" + e->d_name;
    sockaddr_un addr;
    if (!FillAddress(addr, path)) continue;
    // A receiver whose queue is full makes sendto fail at once instead of blocking the poster, and
    // that receiver is not counted.
    if (sendto(sock, name, len, MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr), sizeof addr) >= 0) {
      ++reached;
    } else if (errno == ECONNREFUSED) {
      unlink(path.c_str());  // its process is gone
    }
  }
  close(sock);
  closedir(d);
  return reached;
}

// The thread is joined before the socket and descriptor are closed, so the receiver never polls a
// closed descriptor.
extern "C" void SysEventsEnd(void) {
  std::lock_guard<std::mutex> guard(g_lock);
  if (g_socket < 0) return;
  const uint64_t one = 1;
  if (write(g_stopFd, &one, sizeof one) < 0) {
  }
  g_receiver->join();
  delete g_receiver;
  g_receiver = nullptr;
  close(g_socket);
  close(g_stopFd);
  unlink(g_socketPath.c_str());
  g_socket = g_stopFd = -1;
}
