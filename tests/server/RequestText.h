// A CHTTPRequest read from a given request text, as the session reads it from a client.
#pragma once

#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "compat/threads/Events.h"
#include "compat/threads/Handles.h"
#include "recorder/wire/CSimpleSocket.h"
#include "server/http/CHTTPRequest.h"

// True when the whole text was read into the request.
inline bool ReadRequestText(CHTTPRequest& request, const std::string& text) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
  CSimpleSocket socket;
  socket.Attach(fds[0], 0);
  bool written = write(fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
  HANDLE stop = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  long length = written ? request.ReceiveRequest(stop, &socket, 0) : 0;
  CloseHandle(stop);
  close(fds[1]);
  return length == static_cast<long>(text.size());
}
