// One exchange with a recorder command service on 127.0.0.1: connect, send one plain record
// message, and (when a parser is given) read the reply. Nothing is retried or logged; the
// outcome says which step failed so that callers can word their own errors.
#pragma once

class CFastRequest;
class CFastParser;

// Every recorder command service listens on the loopback address.
constexpr const char* LOCAL_SERVICE_HOST = "127.0.0.1";

enum class ELocalServiceResult {
  OK,            // sent (and, when asked, a non-empty reply was read)
  NotConnected,  // the service did not accept the connection in time
  NotSent,       // the request could not be written whole
  NoReply,       // no reply, an unreadable one or an empty one
};

// Sends the request to LOCAL_SERVICE_HOST:port with the time-out (milliseconds, measured
// from the last progress). With a reply parser the reply is read into it and must hold at
// least one value record. A stop event ends every wait at once (as a failed step): the one
// given, else the calling thread's (ScopedRequestStop), if any.
ELocalServiceResult LocalServiceRequest(unsigned int port, CFastRequest& request, unsigned int timeoutMs,
                                        CFastParser* reply, void* stop = nullptr);

// While it lives, the stop event of the thread that made it (a session's thread, with its
// session's stop event) ends that thread's requests: a stopped session does not wait out a
// silent service's time-out. The event must outlive the object.
class ScopedRequestStop {
 public:
  explicit ScopedRequestStop(void* stop);
  ~ScopedRequestStop();
  ScopedRequestStop(const ScopedRequestStop&) = delete;
  ScopedRequestStop& operator=(const ScopedRequestStop&) = delete;

 private:
  void* m_previous;
};
