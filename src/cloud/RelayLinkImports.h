// The relay link functions this directory's code calls (sending and receiving relay payloads,
// the recorder's relay serial and local address, the relay echo test).
#pragma once

#include "compat/CString.h"

class CSimpleSocket;

int NATSend(CSimpleSocket* socket, void* data, int len, int substitute);
int NATReceive(CSimpleSocket* socket, void* buf, int len, int substitute);
int NATReceiveChunk(CSimpleSocket* socket, void* buf, int len, int substitute);
CString NATGetSerial();
CString NATGetLocalIP();
int TestRelayConnection(const char* host, int port, const char* serial);
