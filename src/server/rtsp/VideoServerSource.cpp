#include "server/rtsp/VideoServerSource.h"

#include <gst/app/gstappsrc.h>

#include "server/rtsp/CLive555RtspServer.h"
#include "server/rtsp/CRemoteSessionRTSP.h"

std::atomic<long> VideoServerSource::c_nReferenceCount{0};

VideoServerSource* VideoServerSource::createNew(CRTSPParameters* params, CLive555RtspServer* server) {
  return new VideoServerSource(params, server);
}

VideoServerSource::VideoServerSource(CRTSPParameters* params, CLive555RtspServer* server)
    : m_pParams(params), m_pServer(server) {
  ++c_nReferenceCount;
  if (m_pServer) m_pServer->SourceCreated();
  m_pSession = new CRemoteSessionRTSP(params->m_nChannel, params->m_pMainManager, params->m_pSubManager,
                                      params->m_bUseSubStream);
  m_pSession->StartStopSession(1);
}

VideoServerSource::~VideoServerSource() {
  m_pSession->StartStopSession(0);
  delete m_pSession;
  --c_nReferenceCount;
  if (m_pServer) m_pServer->SourceDestroyed();
}

int VideoServerSource::GetStreamType() { return m_pSession->WaitForStreamType(kStreamTypeWaitMs); }

void VideoServerSource::deliverFrame(GstAppSrc* appsrc) {
  // The appsrc asks once and then waits: it must get a buffer, or the stream would stall.
  // GetBuffer paces itself (it waits for a frame or hands out the filler).
  for (int attempt = 0; attempt < 8; ++attempt) {
    unsigned int size = 0;
    unsigned char* data = m_pSession->GetBuffer(&size, maxFrameSize());
    if (data && size) {
      GstBuffer* buffer = gst_buffer_new_memdup(data, size);
      // A buffer ends where a frame ends: the parser then passes each access unit on at once
      // instead of holding it until the next one starts.
      while (m_pSession->HasPartialFrame()) {
        data = m_pSession->GetBuffer(&size, maxFrameSize());
        if (!data || !size) break;
        buffer = gst_buffer_append(buffer, gst_buffer_new_memdup(data, size));
      }
      gst_app_src_push_buffer(appsrc, buffer);
      return;
    }
  }
}
