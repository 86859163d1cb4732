/*
 * Publishes pictures through the streamer to a local nginx RTMP server, then probes the recording
 * it made. A second test checks that Initialize and AddFrame fail when no server listens. The
 * endpoint is read from ORVEX_ENDPOINT_RTMPPUBLISH, which is set before each streamer is built.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "NginxRtmp.h"
#include "ServerProcess.h"
#include "TestKit.h"
#include "recorder/media/CFFmpegStreamer.h"

TEST(CFFmpegStreamer, PublishesVideoWithSilenceToAnRtmpServer) {
  NginxRtmp nginx;
  ASSERT_TRUE(nginx.Start());
  setenv("ORVEX_ENDPOINT_RTMPPUBLISH", ("127.0.0.1:" + std::to_string(nginx.Port())).c_str(), 1);
  {
    CFFmpegStreamer streamer(320, 240, 25.0, 1000000, nullptr, "key1", nullptr);
    ASSERT_EQ(streamer.Initialize(), 1);
    std::vector<unsigned char> picture(320 * 240 * 3 / 2, 128);
    tagBITMAPINFOHEADER bih{};
    bih.biSize = 40;
    bih.biWidth = 320;
    bih.biHeight = 240;
    bih.biSizeImage = static_cast<DWORD>(picture.size());
    for (int i = 0; i < 50; ++i) {
      // One byte per picture turns white, so consecutive pictures differ.
      picture[static_cast<size_t>(i) * 100] = 255;
      ASSERT_EQ(streamer.AddFrame(&bih, picture.data(), nullptr), 1);
    }
    // A picture of another size is not read.
    bih.biWidth = 640;
    EXPECT_EQ(streamer.AddFrame(&bih, picture.data(), nullptr), 0);
  }
  auto r = testkit::RunProgram({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,width,height,sample_rate",
                                "-of", "csv=p=0", nginx.Recording("key1")});
  // The recording must hold H.264 at the picture size plus a mu-law audio stream at 8000 Hz, which
  // is the silence the test name refers to.
  EXPECT_EQ(r.output, "h264,320,240\npcm_mulaw,8000\n");
}

TEST(CFFmpegStreamer, FailsWithoutAServer) {
  setenv("ORVEX_ENDPOINT_RTMPPUBLISH", ("127.0.0.1:" + std::to_string(testkit::FreeLoopbackPort())).c_str(), 1);
  CFFmpegStreamer streamer(320, 240, 25.0, 1000000, nullptr, "key1", nullptr);
  // With no server listening, Initialize returns 0, and AddFrame afterwards refuses the picture.
  EXPECT_EQ(streamer.Initialize(), 0);
  std::vector<unsigned char> picture(320 * 240 * 3 / 2, 128);
  tagBITMAPINFOHEADER bih{};
  bih.biWidth = 320;
  bih.biHeight = 240;
  bih.biSizeImage = static_cast<DWORD>(picture.size());
  EXPECT_EQ(streamer.AddFrame(&bih, picture.data(), nullptr), 0);
}
