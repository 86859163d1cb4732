// Single live pictures from a running stream: answered at once from the newest decoded picture
// while it is fresh, else by waiting for the next one; either way the same reply bytes. The
// stream is fed from a script, on a clock the test sets.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "LiveFanOutFakes.h"
#include "TestKit.h"
#include "recorder/wire/CSimpleSocket.h"
#include "server/http/CHTTPDaemon.h"
#include "server/http/CRemoteSessionHTTP.h"

namespace {

using fanout::MakeFrame;
using fanout::RecordingConsumer;
using fanout::TestStream;
using testkit::WaitUntil;

class OneFeedDaemon : public CHTTPDaemon {
 public:
  explicit OneFeedDaemon(CLiveVideoStream* feed) : CHTTPDaemon(IP_DAEMON_HTTP, nullptr, nullptr), m_feed(feed) {}
  CLiveVideoStream* GetFeed(long channel) override { return channel == 0 ? m_feed : nullptr; }

 private:
  CLiveVideoStream* m_feed;
};

// A session of camera 1 that asks for one picture ("fps=0"), writing to one end of a socket
// pair; the test reads the other.
class SinglePictureSession : public CRemoteSessionHTTP {
 public:
  explicit SinglePictureSession(CHTTPDaemon* daemon) : CRemoteSessionHTTP(0, daemon, nullptr) {
    int pair[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    m_pSocket->Attach(pair[0], 0);
    m_peer = pair[1];
    fcntl(m_peer, F_SETFL, O_NONBLOCK);
    m_nFPS = 0;
    m_nChannel = 0;
  }
  ~SinglePictureSession() override { close(m_peer); }
  int IsFastMode() override { return 1; }
  void Ask() {
    CMemBuf* left = GetImages(0, 0);
    if (left) CMemBuf::DestroyInstance(left);
  }
  bool Readable() {
    pollfd p{m_peer, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
  }
  std::string Reply() {
    std::string out;
    char buf[65536];
    ssize_t n;
    while ((n = recv(m_peer, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
  }

 private:
  int m_peer = -1;
};

// One JPEG in a plain reply's part lines, and nothing else.
void ExpectSingleJPEG(const std::string& reply) {
  const size_t end = reply.find("\r\n\r\n");
  ASSERT_NE(end, std::string::npos) << reply;
  const std::string jpeg = reply.substr(end + 4);
  EXPECT_EQ(reply.substr(0, end + 4),
            "Content-Type: image/jpeg\r\nContent-Length: " + std::to_string(jpeg.size()) + "\r\n\r\n");
  ASSERT_GT(jpeg.size(), 4u);
  EXPECT_EQ(jpeg.compare(0, 2, "\xff\xd8"), 0);
  EXPECT_EQ(jpeg.compare(jpeg.size() - 2, 2, "\xff\xd9"), 0);
}

class LatestPictureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A viewer keeps the stream decoding; one picture reaches it.
    stream.RegisterSession(&viewer, 1, 1);
    DeliverPicture();
  }
  void TearDown() override {
    stream.UnregisterSession(&viewer, 1, 1);
    stream.StartStopStreaming(0, 0);
  }
  void DeliverPicture() {
    const long before = viewer.m_count;
    stream.script.Push(MakeFrame(eMediaH264, eFrameKey));
    ASSERT_TRUE(WaitUntil([&] { return viewer.m_count > before; }, 10000));
  }

  TestStream stream;
  RecordingConsumer viewer{0, 0, false};
  OneFeedDaemon daemon{&stream};
};

TEST_F(LatestPictureTest, FreshPictureAnsweredAtOnceStaleOneWaitsForTheNext) {
  // No new frame comes: the request is answered from the picture the stream holds.
  SinglePictureSession atOnce(&daemon);
  atOnce.Ask();
  const std::string cached = atOnce.Reply();
  ExpectSingleJPEG(cached);
  EXPECT_FALSE(stream.IsRegistered(&atOnce));

  // Older than the limit: the request registers and waits for the next picture.
  stream.now += CLiveVideoStream::FRESH_PICTURE_MS + 1;
  SinglePictureSession waits(&daemon);
  std::thread asking([&] { waits.Ask(); });
  ASSERT_TRUE(WaitUntil([&] { return stream.IsRegistered(&waits) == 1; }, 10000));
  EXPECT_FALSE(waits.Readable());
  DeliverPicture();
  asking.join();
  const std::string waited = waits.Reply();
  ExpectSingleJPEG(waited);
  // The same picture gives the same bytes, whichever way it was answered.
  EXPECT_EQ(waited, cached);
  EXPECT_FALSE(stream.IsRegistered(&waits));
}

TEST_F(LatestPictureTest, FreshForOneFrameIntervalOfTheCamera) {
  // Pictures 40 ms apart: a picture stays fresh for 40 ms, not for the whole limit.
  stream.now += 40;
  DeliverPicture();
  struct Case {
    unsigned long long age;
    bool fresh;
  } cases[] = {{0, true}, {40, true}, {41, false}, {150, false}};
  const unsigned long long kept = stream.now;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.age);
    stream.now = kept + c.age;
    CMemBuf* picture = stream.GetLatestPicture();
    EXPECT_EQ(picture != nullptr, c.fresh);
    if (picture) CMemBuf::DestroyInstance(picture);
  }
  EXPECT_EQ(stream.FreshPictureMs(), 40u);
}

TEST_F(LatestPictureTest, DemandKeepsTheStreamDecodingWithoutViewers) {
  stream.UnregisterSession(&viewer, 1, 1);
  CMemBuf* picture = stream.GetLatestPicture();
  ASSERT_NE(picture, nullptr);
  CMemBuf::DestroyInstance(picture);
  // No consumer is left, yet the asked-for stream decodes every frame and keeps the newest.
  const int decodes = stream.decodes;
  stream.now += 100;
  stream.script.Push(MakeFrame(eMediaH264, eFrameKey));
  stream.script.Push(MakeFrame(eMediaH264, eFramePredicted));
  ASSERT_TRUE(WaitUntil([&] { return stream.decodes == decodes + 2; }, 10000));
  picture = stream.GetLatestPicture();
  EXPECT_NE(picture, nullptr);
  if (picture) CMemBuf::DestroyInstance(picture);
  // Without asking for a while, nothing is decoded.
  stream.now += CLiveVideoStream::PICTURE_DEMAND_MS;
  stream.script.Push(MakeFrame(eMediaH264, eFrameKey));
  ASSERT_TRUE(stream.script.WaitAllDiscarded());
  EXPECT_EQ(stream.decodes, decodes + 2);
  stream.RegisterSession(&viewer, 1, 1);
}

}  // namespace
