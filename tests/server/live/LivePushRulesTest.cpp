// The live push's arithmetic: resolution parameters, scaled sizes, pacing, throughput charges
// and the text around each part.
#include <gtest/gtest.h>

#include <cmath>

#include "server/live/LivePushRules.h"

TEST(LivePushRules, ResolutionParameter) {
  struct Case {
    const char* value;
    long mode, width, height, target;
  } cases[] = {
      {"4", 4, 0, 0, 0},
      {"0", 0, 0, 0, 0},
      {"10", 0, 0, 0, 0},  // two digits: kept size
      {"", 0, 0, 0, 0},
      {"qcif", 100, 0, 0, 25344},
      {"QSIF", 100, 0, 0, 25344},
      {"dcif", 100, 0, 0, 202752},
      {"4CIF", 100, 0, 0, 405504},
      {"cif", 100, 0, 0, 101376},
      {"Sif", 100, 0, 0, 101376},
      {"vga", 100, 0, 0, 480000},
      {"640x480", 100, 640, 480, 0},  // worked out from the picture
      {"40x30", 100, 40, 30, 5280},   // tiny sizes aim at 5280 pixels
      {"x480", 0, 0, 0, 0},
      {"640x48a", 0, 0, 0, 0},
      {"99999999999x99999999999", 100, 65535, 65535, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    LiveResolution r = ParseLiveResolution(c.value);
    EXPECT_EQ(r.mode, c.mode);
    EXPECT_EQ(r.width, c.width);
    EXPECT_EQ(r.height, c.height);
    EXPECT_EQ(r.target, c.target);
  }
  EXPECT_EQ(IsNumberic("0123"), 1);
  EXPECT_EQ(IsNumberic(""), 1);
  EXPECT_EQ(IsNumberic("12a"), 0);
  EXPECT_EQ(IsNumberic("-1"), 0);
}

TEST(LivePushRules, ScaledSize) {
  struct Case {
    const char* resolution;
    int W, H;
    long target;  // after the picture was seen
    bool scaled;
    int w, h;
  } cases[] = {
      {"4", 704, 480, 0, true, 176, 128},  // 176 x 120, then rounded up to 16
      {"0", 704, 480, 0, false, 704, 480},
      {"10", 704, 480, 0, false, 704, 480},
      {"2", 720, 480, 0, true, 368, 240},
      {"0", 350, 240, 0, true, 352, 240},  // not a multiple of 16: rescaled to one
      {"640x480", 704, 480, 279040, false, 704, 480},  // r about 1.10: not worth it
      {"480x480", 704, 480, 156960, true, 480, 336},  // r about 1.47: 480 x 327
      {"1280x480", 704, 480, 337920, false, 704, 480},
      {"40x30", 704, 480, 5280, true, 96, 64},  // r = 8: 88 x 60
      {"cif", 352, 288, 101376, false, 352, 288},
      {"qcif", 704, 576, 25344, true, 176, 144},
      {"1x1", 704, 480, 5280, true, 96, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.resolution) + " " + std::to_string(c.W) + "x" + std::to_string(c.H));
    LiveResolution r = ParseLiveResolution(c.resolution);
    long target = r.mode == 100 ? LiveTargetSize(r, c.W, c.H) : 0;
    EXPECT_EQ(target, c.target);
    EXPECT_EQ(r.target, c.target);  // kept for the next pictures
    int w, h;
    EXPECT_EQ(LiveScaledSize(r.mode, target, c.W, c.H, w, h), c.scaled);
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
  }
}

TEST(LivePushRules, PacingAndFrameRates) {
  struct Keep {
    long fps, elapsed;
    bool kept;
  } keeps[] = {
      {0, 0, true}, {25, 0, true}, {30, 1, true}, {24, 41, true}, {24, 40, false},
      {5, 199, false}, {5, 200, true}, {1, 999, false}, {1, 1000, true},
      {5, -1, true}, {1, -3600000, true},  // the frames' clock went back: paced from there
  };
  for (const Keep& k : keeps) {
    EXPECT_EQ(KeepLiveFrame(k.fps, k.elapsed), k.kept) << k.fps << " fps after " << k.elapsed << " ms";
  }
  struct Snap {
    float period;
    long fps;
  } snaps[] = {{0.2f, 5}, {0.01f, 30}, {0.5f, 2}, {3.0f, 0}, {0.0f, 0}, {-1.0f, 0}, {NAN, 0}};
  for (const Snap& s : snaps) EXPECT_EQ(SnapPushFPS(s.period), s.fps) << s.period;
}

TEST(LivePushRules, ThrottleCharges) {
  struct Case {
    long mode, target;
    unsigned bytes;
    int doubled;
    unsigned amount;
  } cases[] = {
      {0, 0, 1000, 0, 1000},   {0, 0, 1000, 1, 2000},  {2, 0, 1000, 0, 500},
      {3, 0, 9000, 0, 3250},   {100, 500, 1000, 0, 750}, {100, 500, 400, 0, 400},
      {100, 500, 1000, 1, 1500},
  };
  for (const Case& c : cases)
    EXPECT_EQ(LiveThrottleAmount(c.mode, c.target, c.bytes, c.doubled), c.amount) << c.mode << " " << c.bytes;
}

TEST(LivePushRules, ReplyAndPartText) {
  EXPECT_EQ(LiveReplyHeader(0), "HTTP/1.0 200 OK\r\nServer:Orvex-DVR\r\nCache-Control: no-cache\r\n");
  EXPECT_EQ(LiveReplyHeader(1),
            "HTTP/1.0 200 OK\r\nServer:Orvex-DVR\r\nCache-Control: no-cache\r\n"
            "Content-Type: multipart/x-mixed-replace; boundary=--ImageSeparator\r\n\r\n");
  EXPECT_EQ(LivePartHeader(5, 1234), "--ImageSeparator\r\nContent-Type: image/jpeg\r\nContent-Length: 1234\r\n\r\n");
  EXPECT_EQ(LivePartHeader(0, 77), "Content-Type: image/jpeg\r\nContent-Length: 77\r\n\r\n");
}
