/*
 * Helpers shared by the fuzz targets. Quiet does its setup once per process: it makes a temporary
 * root, exports it as ORVEX_SYSROOT, removes it at exit, and stops console output and journal
 * sending. Feed gives a CSimpleSocket the read end of a socket pair that already holds the input
 * and whose write end is closed, so reads return the bytes and then end of stream.
 */
#include "FuzzSupport.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "compat/system/Logger.h"
#include "recorder/wire/CSimpleSocket.h"

namespace fuzz {

namespace {

int NoJournal(const char*, const char*, const char*, const char*, const char*, const char*) { return 0; }

std::string gRoot;

void RemoveRoot() {
  std::error_code ignored;
  if (!gRoot.empty()) std::filesystem::remove_all(gRoot, ignored);
}

}  // namespace

void Quiet() {
  // Targets call Quiet for every input; this flag limits the setup to the first call.
  static bool done = false;
  if (done) return;
  done = true;
  std::string root = "/tmp/orvex-fuzz-XXXXXX";
  if (mkdtemp(root.data())) {
    gRoot = root;
    setenv("ORVEX_SYSROOT", root.c_str(), 1);
    atexit(RemoveRoot);
  }
  g_bLogOutputToConsole = 0;
  SetJournalSend(NoJournal);
}

bool Feed(CSimpleSocket& socket, const uint8_t* data, size_t size, unsigned int timeOutMs) {
  socket.SetTimeOut(timeOutMs);
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
  // Room for the whole input, so that the writer never waits for the reader.
  int room = static_cast<int>(size) + 4096;
  setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
  setsockopt(fds[0], SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
  size_t sent = 0;
  while (sent < size) {
    ssize_t n = send(fds[1], data + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  close(fds[1]);
  socket.Attach(fds[0], 0);
  return true;
}

}  // namespace fuzz
