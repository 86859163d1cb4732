#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "server/rtsp/CFrameTimeGrid.h"

namespace {

constexpr long long kMs = 1000000;

struct Feed {
  std::string name;
  std::vector<long long> arrivals;  // running time (ns) of each frame's arrival
  unsigned long long measuredNs;    // the camera's interval as the session measured it
  bool regrids;                     // the camera is faster than the grid it starts with
  size_t heldFrom = 0, heldTo = 0;  // frames that came in a burst, and those that catch up after them
};

// A camera at periodMs whose frames arrive late by offsets[i % n] ms.
std::vector<long long> Camera(double periodMs, int frames, const std::vector<double>& offsets) {
  std::vector<long long> out;
  for (int i = 0; i < frames; ++i)
    out.push_back(static_cast<long long>((1000.0 + periodMs * i + offsets[i % offsets.size()]) * kMs));
  return out;
}

std::vector<Feed> Feeds() {
  std::vector<Feed> feeds;
  feeds.push_back({"steady", Camera(40.0, 600, {0}), 40 * kMs, false});
  feeds.push_back({"jitter", Camera(40.44, 600, {0, 17, -9, 3, 19, -18, 8, -2, 12, -15, 0}), 40440000, false});
  // Pairs that arrive at the same time, and frames that arrive before the one ahead of them.
  feeds.push_back({"equal", Camera(40.0, 600, {0, 39, 0, 40, 0, 0}), 40 * kMs, false});
  feeds.push_back({"backward", Camera(40.0, 600, {0, 30, -30, 0, 45, -10}), 40 * kMs, false});
  // A second's hold-up that lets 25 frames through at once; a camera silent for 3 s.
  std::vector<long long> burst = Camera(40.0, 600, {0});
  for (int i = 200; i < 225; ++i) burst[i] = burst[225] - kMs;
  feeds.push_back({"burst", burst, 40 * kMs, false, 200, 260});
  std::vector<long long> gap = Camera(40.0, 600, {0});
  for (size_t i = 300; i < gap.size(); ++i) gap[i] += 3000 * kMs;
  feeds.push_back({"gap", gap, 40 * kMs, false});
  // A 30 frame/s camera on a media that started before its interval was known.
  feeds.push_back({"faster", Camera(33.37, 600, {0, 5, -5}), 0, true});
  return feeds;
}

// What ffmpeg does with an H.264 stream over RTP: its frame rate is the greatest common divisor
// of the first timestamps' differences (in 90 kHz ticks), and each picture goes on the place of
// that rate nearest to its timestamp. Returns the pictures that found their place taken.
int PlacesTakenTwice(const std::vector<unsigned long long>& pts, unsigned long long offsetNs, size_t probe,
                     unsigned long long* unitTicks) {
  std::vector<long long> ticks;
  for (unsigned long long t : pts) ticks.push_back(static_cast<long long>((t + offsetNs) * 90000 / 1000000000));
  long long gcd = 0;
  for (size_t i = 1; i < probe && i < ticks.size(); ++i) gcd = std::gcd(gcd, ticks[i] - ticks[i - 1]);
  *unitTicks = static_cast<unsigned long long>(gcd);
  if (gcd < 180) return -1;  // no common step: the player would guess a rate
  int taken = 0;
  long long last = -1;
  for (long long t : ticks) {
    long long place = (t * 2 + gcd) / (2 * gcd);
    if (place <= last) {
      ++taken;
    }
    last = place;
  }
  return taken;
}

}  // namespace

TEST(CFrameTimeGrid, TimestampsGrowByWholeStepsNearTheArrivalWhateverTheCamerasJitter) {
  for (const Feed& feed : Feeds()) {
    SCOPED_TRACE(feed.name);
    CFrameTimeGrid grid;
    std::vector<unsigned long long> pts;
    long long maxLead = 0, maxLag = 0;
    size_t regridAt = 0;
    unsigned long long firstStep = 0;
    for (size_t i = 0; i < feed.arrivals.size(); ++i) {
      pts.push_back(grid.Next(static_cast<unsigned long long>(feed.arrivals[i]), feed.measuredNs));
      if (i == 0) firstStep = grid.Step();
      if (!regridAt && grid.Step() != firstStep) regridAt = i;
      if (i > 0) ASSERT_GT(pts[i], pts[i - 1]) << "frame " << i;
      long long lead = static_cast<long long>(pts[i]) - feed.arrivals[i];
      // Leads and lags are counted once the frames are back at their pace.
      if (i < feed.heldFrom || i >= feed.heldTo) maxLead = std::max(maxLead, lead), maxLag = std::max(maxLag, -lead);
    }
    EXPECT_EQ(firstStep % CFrameTimeGrid::kStepUnitNs, 0u);
    EXPECT_LT(firstStep, feed.measuredNs ? feed.measuredNs : CFrameTimeGrid::kDefaultIntervalNs);
    // Never later than the arrival by a step or more (beyond the camera's hold-ups), never ahead
    // of it by more than its jitter (jitter and burst feeds aside).
    EXPECT_LT(maxLag, static_cast<long long>(firstStep) + 50 * kMs);
    if (feed.name == "steady" || feed.name == "gap") EXPECT_LE(maxLead, 0);
    EXPECT_LE(maxLead, static_cast<long long>(CFrameTimeGrid::kMaxAheadSteps + 2) * static_cast<long long>(firstStep));
    EXPECT_EQ(regridAt != 0, feed.regrids);
    // A player that probes the first 20 timestamps, whatever the running time's offset, finds
    // the grid's step and puts every picture on a place of its own until the grid changes.
    // A burst is left out: its frames cannot all keep the pace.
    std::vector<unsigned long long> steady(pts.begin(), regridAt ? pts.begin() + static_cast<long>(regridAt) : pts.end());
    if (feed.heldTo) steady.erase(steady.begin() + static_cast<long>(feed.heldFrom), steady.begin() + static_cast<long>(feed.heldTo));
    for (unsigned long long offset : {0ull, 12345ull, 7777777ull}) {
      unsigned long long unit = 0;
      EXPECT_EQ(PlacesTakenTwice(steady, offset, 20, &unit), 0) << "offset " << offset;
      EXPECT_EQ(unit, firstStep * 90000 / 1000000000) << "offset " << offset;
    }
  }
}

TEST(CFrameTimeGrid, StepIsAHundredthShorterThanTheCamerasIntervalInWholeTenthsOfAMillisecond) {
  struct Case {
    unsigned long long interval, step;
  } cases[] = {
      {40000000, 39600000}, {40440000, 40000000}, {33366666, 33000000},
      {0, 39600000},                 // not known: 25 frames/s
      {1000000, 5000000},            // at most 200 frames/s
      {5000000000ull, 1000000000},   // at least one a second
  };
  for (const Case& c : cases) EXPECT_EQ(CFrameTimeGrid::StepFor(c.interval), c.step) << c.interval;
}

namespace {

// The differences between successive timestamps, in steps of step; -1 for one that is not a
// whole number of steps.
std::vector<long long> StepsOf(const std::vector<unsigned long long>& pts, size_t from, unsigned long long step) {
  std::vector<long long> out;
  for (size_t i = from + 1; i < pts.size(); ++i) {
    const unsigned long long d = pts[i] - pts[i - 1];
    out.push_back(d % step ? -1 : static_cast<long long>(d / step));
  }
  return out;
}

}  // namespace

TEST(CFrameTimeGrid, ACameraOfAnnouncedRateGetsItsOwnStepFromTheFirstFrame) {
  // Cameras at their own rate, with a little jitter; the interval known from the first frame
  // on (the rate their record messages give). announcedFirst false: the media's first frame
  // (the kept key frame) came before the rate was known.
  for (double fps : {5.0, 10.0, 15.0, 25.0, 30.0}) {
    for (bool announcedFirst : {true, false}) {
      SCOPED_TRACE(testing::Message() << fps << " fps, rate known at the first frame: " << announcedFirst);
      const double periodMs = 1000.0 / fps;
      const unsigned long long interval = static_cast<unsigned long long>(1e9 / fps + 0.5);
      std::vector<long long> arrivals = Camera(periodMs, static_cast<int>(12 * fps), {0, 3, -2, 6, -4, 1});
      CFrameTimeGrid grid;
      std::vector<unsigned long long> pts;
      for (size_t i = 0; i < arrivals.size(); ++i)
        pts.push_back(grid.Next(static_cast<unsigned long long>(arrivals[i]), i || announcedFirst ? interval : 0));
      const unsigned long long step = grid.Step();
      EXPECT_EQ(step, CFrameTimeGrid::StepFor(interval));
      EXPECT_NEAR(static_cast<double>(step), static_cast<double>(interval), 0.04 * static_cast<double>(interval));
      // Every difference, the first included, is a whole number of steps: one, now and then two
      // (the grid is a little shorter than the camera's interval).
      for (long long n : StepsOf(pts, 0, step)) ASSERT_TRUE(n == 1 || n == 2) << n;
      unsigned long long unit = 0;
      EXPECT_EQ(PlacesTakenTwice(pts, 12345, 20, &unit), 0);
      EXPECT_EQ(unit, step * 90000 / 1000000000);
      // Never behind the arrival by more than a step and the jitter; never ahead by more than
      // the jitter.
      for (size_t i = 0; i < pts.size(); ++i) {
        EXPECT_LE(static_cast<long long>(pts[i]) - arrivals[i], 10 * kMs) << i;
        EXPECT_LT(arrivals[i] - static_cast<long long>(pts[i]), static_cast<long long>(step) + 10 * kMs) << i;
      }
    }
  }
}

TEST(CFrameTimeGrid, ARateChangeIsFollowedWithoutAStepBack) {
  struct Case {
    double fromFps, toFps;
  } cases[] = {{25, 30}, {30, 10}, {10, 25}, {15, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.fromFps << " -> " << c.toFps << " fps");
    std::vector<long long> arrivals = Camera(1000.0 / c.fromFps, static_cast<int>(4 * c.fromFps), {0, 2, -3});
    const long long changeAt = arrivals.back() + static_cast<long long>(1e9 / c.fromFps);
    for (int i = 0; i < static_cast<int>(4 * c.toFps); ++i)
      arrivals.push_back(changeAt + static_cast<long long>(i * 1e9 / c.toFps) + (i % 2) * kMs);
    const size_t first = static_cast<size_t>(4 * c.fromFps);
    CFrameTimeGrid grid;
    std::vector<unsigned long long> pts;
    for (size_t i = 0; i < arrivals.size(); ++i) {
      const double fps = i < first ? c.fromFps : c.toFps;
      pts.push_back(grid.Next(static_cast<unsigned long long>(arrivals[i]), static_cast<unsigned long long>(1e9 / fps)));
      if (i) ASSERT_GT(pts[i], pts[i - 1]) << i;
    }
    const unsigned long long newStep = CFrameTimeGrid::StepFor(static_cast<unsigned long long>(1e9 / c.toFps));
    EXPECT_EQ(grid.Step(), newStep);
    // From the frame before the change on, whole steps of the new rate.
    for (long long n : StepsOf(pts, first - 1, newStep)) ASSERT_GE(n, 1);
    // And the timestamps stay with the frames: no more than a step and a half behind.
    EXPECT_LT(arrivals.back() - static_cast<long long>(pts.back()), static_cast<long long>(newStep * 3 / 2));
  }
}
