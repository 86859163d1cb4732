// Winsock over POSIX sockets: socket events for the listeners, the Winsock error value and
// the send and receive calls of the socket class. A SOCKET is a plain descriptor.
#pragma once

#include <sys/socket.h>

#include "compat/threads/Handles.h"
#include "compat/threads/Waits.h"

typedef int SOCKET;
#define INVALID_SOCKET (-1)
#define SOCKET_ERROR (-1)

typedef HANDLE WSAEVENT;
#define WSA_INVALID_EVENT ((WSAEVENT) nullptr)
#define WSA_INFINITE INFINITE
#define WSA_WAIT_EVENT_0 WAIT_OBJECT_0
#define WSA_WAIT_TIMEOUT WAIT_TIMEOUT
#define WSA_WAIT_FAILED WAIT_FAILED

// Network events and their bit positions in WSANETWORKEVENTS::iErrorCode.
#define FD_READ_BIT 0
#define FD_READ (1 << FD_READ_BIT)
#define FD_WRITE_BIT 1
#define FD_WRITE (1 << FD_WRITE_BIT)
#define FD_OOB_BIT 2
#define FD_OOB (1 << FD_OOB_BIT)
#define FD_ACCEPT_BIT 3
#define FD_ACCEPT (1 << FD_ACCEPT_BIT)
#define FD_CONNECT_BIT 4
#define FD_CONNECT (1 << FD_CONNECT_BIT)
#define FD_CLOSE_BIT 5
#define FD_CLOSE (1 << FD_CLOSE_BIT)
#define FD_MAX_EVENTS 10

// Winsock error numbers in use.
#define WSAEINTR 10004
#define WSAEFAULT 10014
#define WSAEINVAL 10022
#define WSAEWOULDBLOCK 10035
#define WSAEINPROGRESS 10036
#define WSAENOTSOCK 10038
#define WSAENETDOWN 10050
#define WSAECONNABORTED 10053
#define WSAECONNRESET 10054
#define WSAETIMEDOUT 10060
#define WSAECONNREFUSED 10061

struct WSAData {
  WORD wVersion;
  WORD wHighVersion;
  unsigned short iMaxSockets;
  unsigned short iMaxUdpDg;
  char* lpVendorInfo;
  char szDescription[257];
  char szSystemStatus[129];
};
typedef WSAData WSADATA;
typedef WSAData* LPWSADATA;

struct WSANETWORKEVENTS {
  long lNetworkEvents;
  int iErrorCode[FD_MAX_EVENTS];
};
typedef WSANETWORKEVENTS* LPWSANETWORKEVENTS;

struct WSABUF {
  ULONG len;
  char* buf;
};
typedef WSABUF* LPWSABUF;

typedef OVERLAPPED WSAOVERLAPPED;
typedef WSAOVERLAPPED* LPWSAOVERLAPPED;
typedef void (*LPWSAOVERLAPPED_COMPLETION_ROUTINE)(DWORD error, DWORD transferred, LPWSAOVERLAPPED overlapped,
                                                   DWORD flags);
typedef int (*LPCONDITIONPROC)(LPWSABUF callerId, LPWSABUF callerData, void* sqos, void* gqos, LPWSABUF calleeId,
                               LPWSABUF calleeData, unsigned int* group, DWORD_PTR callbackData);

// Stores the version in wVersion; 0.
int WSAStartup(WORD version, WSAData* data);
int WSACleanup();

// errno when it is non-zero (callers compare with 11 and 115 too), else the thread's value.
int WSAGetLastError();
void WSASetLastError(int error);

// A socket event with no socket yet.
WSAEVENT WSACreateEvent();
// Binds the socket to the event (making the socket non-blocking) and selects the events:
// the event waits for readability, and for writability too when FD_WRITE is asked. 0, or
// SOCKET_ERROR with the last error 10038 (bad socket) or 6 (bad event).
int WSAEventSelect(SOCKET s, WSAEVENT event, long networkEvents);
// Closes the event, not its socket.
BOOL WSACloseEvent(WSAEVENT event);
// What the last wait on the event saw, as FD_ bits within the selected mask; each reported
// event carries 10050 when the socket has a pending error. 0 or SOCKET_ERROR.
int WSAEnumNetworkEvents(SOCKET s, WSAEVENT event, WSANETWORKEVENTS* out);

// accept; the condition function is not used.
SOCKET WSAAccept(SOCKET s, sockaddr* address, socklen_t* addressLength, LPCONDITIONPROC condition,
                 DWORD_PTR callbackData);
SOCKET WSASocket(int domain, int type, int protocol, void* info, unsigned int group, DWORD flags);

// One buffer only. 0 with *received bytes (0 at an orderly close), or SOCKET_ERROR with the
// mapped error in the Win32 last error (10014, 10038, 11 would block, else 10053).
int WSARecv(SOCKET s, LPWSABUF buffers, DWORD count, DWORD* received, DWORD* flags,
            LPWSAOVERLAPPED overlapped = nullptr, LPWSAOVERLAPPED_COMPLETION_ROUTINE completion = nullptr);
// One buffer only, never raising SIGPIPE. 0 with *sent bytes when at least one byte went,
// else SOCKET_ERROR with the mapped error.
int WSASend(SOCKET s, LPWSABUF buffers, DWORD count, DWORD* sent, DWORD flags, LPWSAOVERLAPPED overlapped = nullptr,
            LPWSAOVERLAPPED_COMPLETION_ROUTINE completion = nullptr);
