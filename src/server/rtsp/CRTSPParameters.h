// What one RTSP stream name stands for: a camera (0-based channel), the two stream managers
// and whether the name asks for the sub-stream.
#pragma once

class CLiveVideoStreamManager;

class CRTSPParameters {
 public:
  CRTSPParameters(long channel, CLiveVideoStreamManager* mainStreams, CLiveVideoStreamManager* subStreams, int useSub)
      : m_nChannel(channel), m_pMainManager(mainStreams), m_pSubManager(subStreams), m_bUseSubStream(useSub) {}
  virtual ~CRTSPParameters() = default;

  long m_nChannel;
  CLiveVideoStreamManager* m_pMainManager;
  CLiveVideoStreamManager* m_pSubManager;
  int m_bUseSubStream;
};
