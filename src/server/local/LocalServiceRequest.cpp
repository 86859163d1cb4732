/*
 * Connects to the loopback service on each call, applies the time-out and a stop event, sends one
 * request and reads the reply only when a parser is given. A thread-local pointer lets
 * ScopedRequestStop give every request of a thread a stop event without passing it in.
 */
#include "server/local/LocalServiceRequest.h"

#include "recorder/wire/CFastParser.h"
#include "recorder/wire/CFastRequest.h"
#include "recorder/wire/CSimpleSocket.h"
#include "recorder/wire/RecordMessageFraming.h"

namespace {
// The current thread's stop event. Nested ScopedRequestStop objects each restore the one before
// them, so they must end in reverse order of creation.
thread_local void* t_stop = nullptr;
}  // namespace

ScopedRequestStop::ScopedRequestStop(void* stop) : m_previous(t_stop) { t_stop = stop; }

ScopedRequestStop::~ScopedRequestStop() { t_stop = m_previous; }

ELocalServiceResult LocalServiceRequest(unsigned int port, CFastRequest& request, unsigned int timeoutMs,
                                        CFastParser* reply, void* stop) {
  CSimpleSocket socket;
  socket.SetTimeOut(timeoutMs);
  if (!stop) stop = t_stop;
  if (stop) socket.SetStopEvent(stop);
  if (!socket.Connect(LOCAL_SERVICE_HOST, port)) return ELocalServiceResult::NotConnected;
  const char* data = request.Data();
  // Any send result of 0 or below counts as NotSent.
  if (data == nullptr || SendRequest(&socket, data, 0, -1) <= 0) return ELocalServiceResult::NotSent;
  if (reply == nullptr) return ELocalServiceResult::OK;
  if (!ReceiveParser(&socket, reply) || reply->GetRecordCount() < 1) return ELocalServiceResult::NoReply;
  return ELocalServiceResult::OK;
}
