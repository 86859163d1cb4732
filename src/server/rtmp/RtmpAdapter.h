// The RTMP client library as the push reaches it: a table of its twelve entry points, filled
// from librtmp when the table is first asked for. A push checks the entries it needs and is
// refused when one is missing, instead of calling an empty one.
#pragma once

#include <cstdint>

struct RTMP;
struct RTMPPacket;

class RtmpAdapter {
 public:
  // The process-wide table (ExtInstance is the same table).
  static RtmpAdapter* GetInstance();
  static RtmpAdapter* ExtInstance() { return GetInstance(); }

  // 1 when every entry a push calls is there.
  int IsComplete() const;

  void Rtmp_Init(RTMP* r) { m_pfnInit(r); }
  int RTMP_SetUp(RTMP* r, char* url) { return m_pfnSetUp(r, url); }
  int RTMP_Connect(RTMP* r, RTMPPacket* p) { return m_pfnConnect(r, p); }
  int RTMP_ConnectStream(RTMP* r, int seekTime) { return m_pfnConnectStream(r, seekTime); }
  RTMP* RTMP_Alloc() { return m_pfnAlloc(); }
  void RTMP_EnableWrite(RTMP* r) { m_pfnEnableWrite(r); }
  int RTMP_IsConnected(RTMP* r) { return m_pfnIsConnected(r); }
  int RTMP_SendPacket(RTMP* r, RTMPPacket* p, int queue) { return m_pfnSendPacket(r, p, queue); }
  void RTMP_Close(RTMP* r) { m_pfnClose(r); }
  void RTMP_Free(RTMP* r) { m_pfnFree(r); }
  uint32_t Rtmp_GetTime() { return m_pfnGetTime(); }

  // The entries, in the table's order.
  void* m_pReserved = nullptr;
  void (*m_pfnInit)(RTMP*) = nullptr;
  int (*m_pfnSetUp)(RTMP*, char*) = nullptr;
  int (*m_pfnConnect)(RTMP*, RTMPPacket*) = nullptr;
  int (*m_pfnConnectStream)(RTMP*, int) = nullptr;
  RTMP* (*m_pfnAlloc)() = nullptr;
  void (*m_pfnEnableWrite)(RTMP*) = nullptr;
  int (*m_pfnIsConnected)(RTMP*) = nullptr;
  int (*m_pfnSendPacket)(RTMP*, RTMPPacket*, int) = nullptr;
  void (*m_pfnClose)(RTMP*) = nullptr;
  void (*m_pfnFree)(RTMP*) = nullptr;
  uint32_t (*m_pfnGetTime)() = nullptr;

 private:
  RtmpAdapter() = default;
};
