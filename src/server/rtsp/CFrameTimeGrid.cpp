#include "server/rtsp/CFrameTimeGrid.h"

#include <algorithm>

unsigned long long CFrameTimeGrid::StepFor(unsigned long long intervalNs) {
  if (!intervalNs) intervalNs = kDefaultIntervalNs;
  // 1 % shorter than the camera's interval: a camera whose clock runs a little fast, or whose
  // interval was measured a little long, still never gets ahead of its timestamps for good.
  unsigned long long step = intervalNs - intervalNs / 100;
  step -= step % kStepUnitNs;
  return std::clamp(step, kMinStepNs, kMaxStepNs);
}

unsigned long long CFrameTimeGrid::Next(unsigned long long arrived, unsigned long long cameraIntervalNs) {
  if (!m_nStep) {
    m_nStep = StepFor(cameraIntervalNs);
    m_nOrigin = arrived;
    m_nSlot = 0;
    return m_nOrigin;
  }
  if (cameraIntervalNs) {
    // The camera's rate became known, or changed: a new grid from the latest timestamp on.
    const unsigned long long wanted = StepFor(cameraIntervalNs);
    if (wanted * 100 > m_nStep * (100 + kRestepPercent) || wanted * 100 < m_nStep * (100 - kRestepPercent)) {
      m_nOrigin += static_cast<unsigned long long>(m_nSlot) * m_nStep;
      m_nStep = wanted;
      m_nSlot = 0;
    }
  }
  // The last place at or before the arrival (the media's sinks hold a frame back until its
  // timestamp: a place after it would delay the frame); never the last one again, never an
  // earlier one. (Before the origin when the grid is ahead of the frames.)
  const long long step = static_cast<long long>(m_nStep);
  const long long since = static_cast<long long>(arrived - m_nOrigin);
  const long long place = since >= 0 ? since / step : -((-since + step - 1) / step);
  long long slot = std::max(m_nSlot + 1, place);
  if (slot - place > kMaxAheadSteps) {
    // Far ahead of the frames. A camera faster than the grid gets a new grid, from the latest
    // timestamp on, with the step of its interval as measured now (a tenth shorter when not
    // known). Frames that came in a burst after a hold-up go on half a step apart until they
    // are near their places again: a player may see two pictures on one place of its grid
    // then, but the media's latency does not grow by the hold-up.
    const unsigned long long last = m_nOrigin + static_cast<unsigned long long>(m_nSlot) * m_nStep;
    const unsigned long long faster = StepFor(cameraIntervalNs ? cameraIntervalNs : m_nStep - m_nStep / 10);
    m_nSlot = 0;
    if (faster < m_nStep) {
      m_nOrigin = last + faster;
      m_nStep = faster;
    } else {
      m_nOrigin = last + std::max(kStepUnitNs, m_nStep / 2 - m_nStep / 2 % kStepUnitNs);
    }
    return m_nOrigin;
  }
  m_nSlot = slot;
  return m_nOrigin + static_cast<unsigned long long>(slot) * m_nStep;
}
