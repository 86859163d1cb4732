// The figures of one live stream: gaps between received frames and between deliveries to
// the consumer over the last 30 s (900 samples at most), and the received bit rate.
#pragma once

#include "recorder/live/CGeneralStatistics.h"

struct tagLiveStatistics {
  double recvMean;
  double recvStdDev;
  LONGLONG recvMax;
  LONGLONG recvMin;
  double deliverMean;
  double deliverStdDev;
  LONGLONG deliverMax;
  LONGLONG deliverMin;
  DWORD bitRate;  // bits per second
};

class CLiveStreamStatistics {
 public:
  CLiveStreamStatistics();
  // A received frame of the given bytes (data length + 44).
  void AddReceiveSample(DWORD bytes);
  void AddDeliverySample();
  void Get(tagLiveStatistics* out);

 private:
  CGeneralStatistics m_receive;
  CGeneralStatistics m_delivery;
};
