// Live streams of all cameras for one stream index (0 main streams, 1 sub-streams).
#pragma once

class CLiveVideoStreamManager {
 public:
  explicit CLiveVideoStreamManager(int streamIndex);
  ~CLiveVideoStreamManager();
  CLiveVideoStreamManager(const CLiveVideoStreamManager&) = delete;
  CLiveVideoStreamManager& operator=(const CLiveVideoStreamManager&) = delete;

  int StreamIndex() const { return m_streamIndex; }

 private:
  int m_streamIndex;
};
