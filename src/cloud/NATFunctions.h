// Small functions over a CSimpleSocket that carry relay messages and relayed payloads, name
// the recorder to the relay and test a relay. NATReceiveChunk is also the read of every HTTP
// request, with the substitution off for direct connections.
#pragma once

#include "compat/strings/CString.h"
#include "compat/system/Win32Types.h"

class CSimpleSocket;

// With substitute set, len bytes are mapped through the relay substitution into a copy that
// is sent instead. The socket's Send result.
int NATSend(CSimpleSocket* socket, void* data, int len, int substitute);
// Receive of exactly len bytes (no poll); with substitute set the len bytes are mapped back in
// place. The Receive result.
int NATReceive(CSimpleSocket* socket, void* buf, int len, int substitute);
// ReceiveChunk of at most len bytes (count, 0 nothing yet, -1 closed); with substitute set the
// bytes read are mapped back in place. The ReceiveChunk result.
int NATReceiveChunk(CSimpleSocket* socket, void* buf, int len, int substitute);

// The recorder's relay serial: "DVRGUID" of the product node, or, when that is empty or longer
// than 12 characters, the MAC text (stored back as "DVRGUID" when not empty).
CString NATGetSerial();
// Dotted IPv4 text the resolver gives for the empty host name, or "" when it gives none.
CString NATGetLocalIP();

// Sends a "TEST" message with the serial (first 16 characters) and reads the 72-byte echo:
// 1 when connect, send and read succeed and, with a serial, the echoed serial matches. A
// signalled stop event ends the test at once with 0.
int TestRelayConnection(const char* host, int port, const char* serial, HANDLE stopEvent = nullptr);
// Sends the record message "CheckServer" and reads the framed reply: 0 both succeeded, 1 the
// send or the reply failed, -1 the connect failed.
int SendSocketData(const char* host, unsigned short port);
// Self-test of the cloud link through the relay towards this recorder's smart-search port;
// the outcome text in message. 1 when the exchange succeeded.
int TestRelayConnectionEx(CString alias, CString& message);

// Whether the named service runs, as TestRelayConnectionEx asks it. The default check
// answers "not running" (0) on this platform; a caller that knows better installs its own.
typedef int (*NATServiceCheck)(const char* serviceName);
void SetNATServiceCheck(NATServiceCheck check);
