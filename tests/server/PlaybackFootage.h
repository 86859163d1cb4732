// Recorded footage for the playback tests: camera 1 (channel 0) has three 20-second
// recordings from 10:00:00 and, after a minute without footage, two 30-second ones from
// 10:02:00 (10 frames a second, a key frame every second, 160x120), with their database rows.
#pragma once

#include <string>

#include "DatabaseTestSupport.h"

namespace dbtest {

struct PlaybackFootage {
  static constexpr const char* kDay = "2026-03-01";
  // Frames of the first run (3 x 200) and in all (+ 2 x 300).
  static constexpr int kFirstRun = 600;
  static constexpr int kTotal = 1200;

  // Makes the footage under dir for the stand-in's data directory dataDir; false (with the
  // reason in error) when it could not be made.
  static bool Make(const testkit::TempDir& dir, const std::string& dataDir, std::string& error) {
    const std::string clip = dir / "clip.h264";
    ProgramResult r = RunProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                  "testsrc=size=160x120:rate=10", "-t", "2", "-c:v", "libx264", "-profile:v",
                                  "baseline", "-g", "10", "-bf", "0", "-x264-params", "aud=1:repeat-headers=1",
                                  "-pix_fmt", "yuv420p", "-f", "h264", clip});
    if (r.status != 0) {
      error = r.output;
      return false;
    }
    struct Run {
      const char* start;
      const char* segment;
    };
    for (const Run& run : {Run{"2026-03-01 10:00:00", "20"}, Run{"2026-03-01 10:02:00", "30"}}) {
      r = RunProgram({ORVEX_RECGEN, "--clip", clip, "--out", dir / "media", "--cameras", "1", "--start", run.start,
                      "--minutes", "1", "--segment-seconds", run.segment, "--width", "160", "--height", "120",
                      "--seed", ORVEX_SQL_SEED, "--data-dir", dataDir});
      if (r.status != 0) {
        error = r.output;
        return false;
      }
    }
    return true;
  }

  static bool HaveFFmpeg() { return RunProgram({"sh", "-c", "command -v ffmpeg && command -v ffprobe"}).status == 0; }
};

// A test on the footage, made afresh in m_work; skipped where ffmpeg is missing. A fixture
// that sets up more returns first when this one skipped or failed.
class PlaybackFootageTest : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    if (!PlaybackFootage::HaveFFmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    std::string error;
    ASSERT_TRUE(PlaybackFootage::Make(m_work, DataDir(), error)) << error;
  }

  testkit::TempDir m_work;
};

}  // namespace dbtest
