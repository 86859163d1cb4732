/*
 * Fills the process-wide entry table from librtmp's own functions on first request, and reports
 * whether all eleven function pointers a push calls are set.
 */
#include "server/rtmp/RtmpAdapter.h"

#include <librtmp/rtmp.h>

RtmpAdapter* RtmpAdapter::GetInstance() {
  // The lambda runs once, thread-safely, through C++ static initialisation; the table is never
  // deleted here.
  static RtmpAdapter* table = [] {
    auto* t = new RtmpAdapter();
    t->m_pfnInit = ::RTMP_Init;
    t->m_pfnSetUp = ::RTMP_SetupURL;
    t->m_pfnConnect = ::RTMP_Connect;
    t->m_pfnConnectStream = ::RTMP_ConnectStream;
    t->m_pfnAlloc = ::RTMP_Alloc;
    t->m_pfnEnableWrite = ::RTMP_EnableWrite;
    t->m_pfnIsConnected = ::RTMP_IsConnected;
    t->m_pfnSendPacket = ::RTMP_SendPacket;
    t->m_pfnClose = ::RTMP_Close;
    t->m_pfnFree = ::RTMP_Free;
    t->m_pfnGetTime = ::RTMP_GetTime;
    return t;
  }();
  return table;
}

int RtmpAdapter::IsComplete() const {
  return m_pfnInit && m_pfnSetUp && m_pfnConnect && m_pfnConnectStream && m_pfnAlloc && m_pfnEnableWrite &&
         m_pfnIsConnected && m_pfnSendPacket && m_pfnClose && m_pfnFree && m_pfnGetTime;
}
