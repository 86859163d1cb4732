/*
 * Two interval statistics of 900 samples over 30000 collect received frames, with their byte
 * counts, and deliveries. Get refreshes and reads both, then turns the total received bytes over
 * their span into the bit rate, or 0 for an empty span.
 */
#include "recorder/live/CLiveStreamStatistics.h"

CLiveStreamStatistics::CLiveStreamStatistics() : m_receive(900, 30000), m_delivery(900, 30000) {}

void CLiveStreamStatistics::AddReceiveSample(DWORD bytes) { m_receive.AddSample(bytes); }

// Only the moment of a delivery matters, so its value is 0.
void CLiveStreamStatistics::AddDeliverySample() { m_delivery.AddSample(0); }

void CLiveStreamStatistics::Get(tagLiveStatistics* out) {
  if (!out) return;
  *out = {};
  m_receive.UpdateIntervals();
  m_receive.GetIntervalStatistic(out->recvMean, out->recvStdDev, out->recvMax, out->recvMin);
  m_delivery.UpdateIntervals();
  m_delivery.GetIntervalStatistic(out->deliverMean, out->deliverStdDev, out->deliverMax, out->deliverMin);
  DWORD span = 0;
  const ULONGLONG bytes = m_receive.GetTotalValue(span);
  // In 32-bit integer steps, as the figure has always been computed.
  out->bitRate = span ? (DWORD)(bytes * 8) / span * 1000 : 0;
}
