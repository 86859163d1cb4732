// The timestamps of one RTSP media's frames: each frame goes on the next free place of a fixed
// grid near the time it arrived, so that timestamps always grow by whole grid steps. A player
// that guesses the stream's frame rate from the first timestamps (ffmpeg: the greatest common
// divisor of their differences) finds the grid's rate exactly and never sees two pictures on one
// place of its frame grid, whatever the camera's jitter. The step is a whole number of 0.1 ms
// (whole ticks of the 90 kHz RTP clock) and a little shorter than the camera's frame interval,
// so a camera that keeps its pace never pushes the timestamps ahead of its frames for long.
// The step is the camera's from the first frame when its interval is known then; a grid begun
// on a guess, or a camera whose rate changes, goes on from the latest timestamp with the step
// of the interval now known, so timestamps never go back.
//
// Not thread-safe: its owner calls it under its own lock (the session's, for every push).
#pragma once

class CFrameTimeGrid {
 public:
  // Whole 90 kHz ticks whatever the offset of the running time.
  static constexpr unsigned long long kStepUnitNs = 100000;
  static constexpr unsigned long long kDefaultIntervalNs = 40000000;
  static constexpr unsigned long long kMinStepNs = 5000000, kMaxStepNs = 1000000000;
  // How far ahead of their arrival the timestamps may get before the grid catches up.
  static constexpr long long kMaxAheadSteps = 12;
  // A known interval whose step differs from the grid's by more than this (percent) gives the
  // grid its step.
  static constexpr unsigned long long kRestepPercent = 3;

  // The timestamp (running time, ns) of a frame that arrived at running time arrived; the
  // camera's frame interval as measured (ns; 0 when not known). Always greater than the last.
  unsigned long long Next(unsigned long long arrived, unsigned long long cameraIntervalNs);
  // The grid's step (0 before the first frame).
  unsigned long long Step() const { return m_nStep; }
  // The step for a camera whose frames come every intervalNs (0: not known).
  static unsigned long long StepFor(unsigned long long intervalNs);

 private:
  unsigned long long m_nOrigin = 0;
  unsigned long long m_nStep = 0;
  long long m_nSlot = 0;
};
