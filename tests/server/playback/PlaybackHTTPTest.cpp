// Playback over HTTP: a daemon on a free loopback port serves generated footage to clients on
// real connections: session commands, single images, pushes that ffprobe decodes, a push
// steered and outliving its session from other connections, and recorded snapshots.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "HTTPCredentials.h"
#include "HTTPDaemonSupport.h"
#include "LocalServicesSim.h"
#include "PlaybackFootage.h"
#include "server/http/CHTTPDaemon.h"
#include "server/playback/CHTTPPlaybackManager.h"
#include "server/http/CRemoteSessionHTTP.h"

namespace dbtest {
namespace {

// The footage date followed by a URL-encoded space, so that a query time reads as
// "<day>%20HH:MM:SS".
const std::string kDay = std::string(PlaybackFootage::kDay) + "%20";

class PlaybackHTTPTest : public PlaybackFootageTest {
 protected:
  // Stops early when the base fixture skipped or failed, so the daemon is never made and TearDown
  // must check for it.
  void SetUp() override {
    PlaybackFootageTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(m_services.Start());
    // Points the server's local-service requests at the simulator's port, which is where the
    // CloseChannelFile request counted later arrives.
    SetSetting("Orvex DVR\\IPPorts\\", "Data", "dword:" + std::to_string(m_services.Port()));
    m_daemon = std::make_unique<CHTTPDaemon>(IP_DAEMON_HTTP, nullptr, nullptr);
    m_daemon->MaxConnections(200);
    // Port 0 asks for any free port; the real one can only be read back once listening has
    // started.
    m_daemon->LocalPort(0);
    m_daemon->Listening(1);
    ASSERT_EQ(m_daemon->Listening(), 1);
    m_port = m_daemon->LocalPort();
  }
  void TearDown() override {
    if (m_daemon) m_daemon->Listening(0);
  }

  // Sends the request but reads nothing, so a caller can read a running push bit by bit while
  // steering it from other connections. MSG_NOSIGNAL makes a closed peer an error return instead
  // of SIGPIPE.
  int Connect(const std::string& path) {
    int fd = httptest::ConnectFrom("127.0.0.1", m_port);
    const std::string request =
        "GET " + path + " HTTP/1.0\r\nAuthorization: Basic " + httpcredentials::Basic("admin:admin") + "\r\n\r\n";
    EXPECT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    return fd;
  }
  // Everything the server sends until it closes.
  std::string Get(const std::string& path) {
    int fd = Connect(path);
    httptest::Outcome o = httptest::ReadToEnd(fd, 25000);
    close(fd);
    EXPECT_TRUE(o.closed) << path;
    return o.bytes;
  }
  static std::string Body(const std::string& reply) {
    // Everything after the first blank line; empty when the reply has no header end at all.
    size_t at = reply.find("\r\n\r\n");
    return at == std::string::npos ? "" : reply.substr(at + 4);
  }
  // The body reads like "NEWsession:1,totalframes:1200,result:ok"; atol after the first colon
  // gives 1 and stops at the comma.
  long Start(const std::string& from, const std::string& to) {
    const std::string body = Body(Get("/playback?cmd=STARTSESSION&camera=1&from=" + kDay + from + "&to=" + kDay + to));
    return std::atol(body.c_str() + body.find(':') + 1);
  }
  // The frames ffprobe decodes from a multipart push, and their width.
  std::string Probe(const std::string& push) {
    const std::string file = m_work / "push.mjpeg";
    testkit::WriteFile(file, push);
    return RunProgram({"ffprobe", "-v", "error", "-f", "mpjpeg", "-count_frames", "-select_streams", "v:0",
                       "-show_entries", "stream=nb_read_frames,width", "-of", "csv=p=0", file})
        .output;
  }
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    // Restarting one character past each match also counts overlapping matches, which separator
    // lines never produce.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  // Reads a push until it has shown n pictures (within 20 s), appending to got.
  static bool ReadPictures(int fd, size_t n, std::string& got) {
    return httptest::WaitUntil(
        [&] {
          // Each round polls with no timeout and reads at most 4096 bytes, so WaitUntil's loop
          // alone sets the pace and the 20 s limit.
          char buf[4096];
          pollfd p{fd, POLLIN, 0};
          if (poll(&p, 1, 0) > 0) {
            ssize_t r = recv(fd, buf, sizeof buf, 0);
            if (r > 0) got.append(buf, static_cast<size_t>(r));
          }
          // A separator followed by "Content-Type" marks the start of one part.
          return Count(got, "--ImageSeparator\r\nContent-Type") >= n;
        },
        20000);
  }

  LocalServicesSim m_services;
  std::unique_ptr<CHTTPDaemon> m_daemon;
  int m_port = 0;
};

TEST_F(PlaybackHTTPTest, SessionCommandsAndSingleImages) {
  struct Case {
    std::string path;
    std::string body;
  };
  // The cases run in order on session 1; the PAUSE with a callback name wraps its text as
  // cb("...").
  const std::vector<Case> cases = {
      {"/playback?cmd=STARTSESSION&camera=1&from=" + kDay + "09:00:00&to=" + kDay + "11:00:00",
       "NEWsession:1,totalframes:1200,result:ok"},
      {"/playback?cmd=FINDFRAME&session=1&time=" + kDay + "10:01:30", "session:1,frame:600,result:ok"},
      {"/playback?cmd=GETIMAGE&session=1&frame=0",
       "result:failed,error:Invalid frame number, should be in range from 1 to 1200"},
      {"/playback?cmd=STOPSESSION&session=42", "result:failed,error:Session 42 not found."},
      {"/playback?cmd=PAUSE&session=1&boldintegration=cb", "cb(\"session:1,pause:1,result:ok\")"},
  };
  for (const Case& c : cases) EXPECT_EQ(Body(Get(c.path)), c.body) << c.path;
  // By now the commands have caused exactly one CloseChannelFile request at the simulator.
  EXPECT_EQ(m_services.WaitRequests("CloseChannelFile", 1).size(), 1u);

  // One picture: a plain JPEG reply with the frame's text ahead of it.
  const std::string image = Get("/playback?cmd=GETIMAGE&session=1&frame=616&andTime=1");
  ASSERT_EQ(
      image.rfind("HTTP/1.0 200 OK\r\nServer:Orvex-DVR\r\nCache-Control: no-cache\r\nContent-Type: image/jpeg\r\n", 0),
      0u)
      << image.substr(0, 200);
  const std::string body = Body(image);
  EXPECT_EQ(body.substr(0, 30), "2026-03-01 10:02:01 0000000616");
  EXPECT_EQ(body.substr(30, 2), "\xff\xd8");
  // The length counts the whole body, including the text ahead of the picture.
  EXPECT_NE(image.find("Content-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos);

  EXPECT_EQ(Body(Get("/playback?cmd=STOPSESSION&session=1")), "result:ok,status:Session 1 is closed.");
  // Once stopped, the session is gone for later commands.
  EXPECT_EQ(Body(Get("/playback?cmd=GETIMAGE&session=1&frame=1")), "result:failed,error:Can not find session 1.");
}

TEST_F(PlaybackHTTPTest, PushesDecodeBothWays) {
  const long id = Start("10:00:00", "10:00:01");  // 20 frames
  const std::string session = "&fromBrowser=1&disablefpscontrol=1&session=" + std::to_string(id);
  const std::string forward = Get("/playback?cmd=GETIMAGES&frame=1&step=1" + session);
  ASSERT_EQ(forward.rfind("HTTP/1.0 200 OK\r\nServer:Orvex-DVR\r\nCache-Control: no-cache\r\n"
                          "Content-Type: multipart/x-mixed-replace; boundary=--ImageSeparator\r\n\r\n",
                          0),
            0u);
  EXPECT_EQ(Count(forward, "--ImageSeparator\r\nContent-Type: image/jpeg\r\n"), 20u);
  EXPECT_EQ(Probe(Body(forward)), "160,20\n");
  const std::string backward = Get("/playback?cmd=GETIMAGES&frame=20&step=-5" + session);
  // From 20 with step -5: 20, 15, 10 and 5, and then frame 1 as the closing part, which makes 5
  // parts.
  EXPECT_EQ(Count(backward, "--ImageSeparator\r\nContent-Type"), 5u);  // 20, 15, 10, 5 and frame 1 at the end
  EXPECT_EQ(Probe(Body(backward)), "160,5\n");
  // An unknown session: the command error, not the login page.
  const std::string unknown = Get("/playback?cmd=GETIMAGES&session=99");
  // A plain 200 reply with the command's error text shows the request got past the login check.
  EXPECT_EQ(unknown.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << unknown;
  EXPECT_EQ(Body(unknown), "result:failed,error:Can not find session 99.");
  // A session without frames: the push's reply header, then the end.
  const long empty = Start("10:01:00", "10:01:30");
  // Exactly the multipart header and nothing after it.
  EXPECT_EQ(Get("/playback?cmd=GETIMAGES&frame=1&step=1&session=" + std::to_string(empty)),
            "HTTP/1.0 200 OK\r\nServer:Orvex-DVR\r\nCache-Control: no-cache\r\n"
            "Content-Type: multipart/x-mixed-replace; boundary=--ImageSeparator\r\n\r\n");
}

TEST_F(PlaybackHTTPTest, RawFramesAreFramedAsJPEGPartsAre) {
  const long id = Start("10:00:00", "10:00:01");  // 20 frames
  const std::string session = "&disablefpscontrol=1&session=" + std::to_string(id);
  const std::string head = "HTTP/1.0 200 OK\r\nServer:Orvex-DVR\r\nCache-Control: no-cache\r\n";
  const std::string type = "Content-Type: application/octet-stream\r\nContent-Length: ";
  // Single frames: the part's lines end the reply header; the length counts the text ahead.
  struct Single {
    std::string path;
    std::string prefix;
  } singles[] = {
      {"/playback?cmd=GETIMAGE&raw=1&frame=3&andTime=1" + session, "2026-03-01 10:00:00 0000000003"},
      {"/playback?cmd=GETIMAGE&raw=1&frame=3" + session, ""},
      {"/playback?cmd=GETTHUMBNAIL&camera=1&time=" + kDay + "10:00:05", ""},
  };
  for (const Single& s : singles) {
    SCOPED_TRACE(s.path);
    const std::string reply = Get(s.path);
    ASSERT_EQ(reply.rfind(head + type, 0), 0u) << reply.substr(0, 200);
    const std::string body = Body(reply);
    // The text between "Content-Length: " and the body must be the body's length and the blank
    // line, e.g. "5000\r\n\r\n" for a 5000-byte body, so no other header line follows it.
    EXPECT_EQ(reply.substr(head.size() + type.size(), reply.size() - body.size() - head.size() - type.size()),
              std::to_string(body.size()) + "\r\n\r\n");
    EXPECT_EQ(body.substr(0, s.prefix.size()), s.prefix);
    EXPECT_GT(body.size(), s.prefix.size() + 40);
  }
  // A raw push: every part opens with the separator and its lines, and holds what it says.
  const std::string push = Body(Get("/playback?cmd=GETIMAGES&raw=1&frame=1&step=1" + session));
  size_t at = 0, parts = 0;
  while (at < push.size()) {
    SCOPED_TRACE(parts);
    const std::string open = "--ImageSeparator\r\n" + type;
    ASSERT_EQ(push.compare(at, open.size(), open), 0) << push.substr(at, 80);
    at += open.size();
    const size_t end = push.find("\r\n\r\n", at);
    ASSERT_NE(end, std::string::npos);
    // The digits up to the blank line give the part's length; the next part must start right after
    // that many bytes.
    const size_t length = std::stoul(push.substr(at, end - at));
    at = end + 4;
    char prefix[64];
    // Part index 12 expects "2026-03-01 10:00:01 0000000013": the seconds are index/10 and the
    // frame number is index+1.
    snprintf(prefix, sizeof prefix, "2026-03-01 10:00:%02zu %010zu", parts / 10, parts + 1);
    EXPECT_EQ(push.compare(at, strlen(prefix), prefix), 0);
    ASSERT_LE(at + length, push.size());
    at += length;
    ++parts;
  }
  EXPECT_EQ(parts, 20u);
}

TEST_F(PlaybackHTTPTest, PicturesComeAtTheAskedSize) {
  struct Case {
    std::string command;
    const char* format;  // ffprobe's input format; empty for a plain JPEG
    std::string probe;   // width,height per stream
  };
  const long id = Start("10:00:00", "10:00:01");  // 20 frames of 160 x 120
  const std::string session = "&fromBrowser=1&disablefpscontrol=1&session=" + std::to_string(id);
  // Sizes are scaled as live pictures are: divided, then raised to multiples of 16.
  const std::vector<Case> cases = {
      {"cmd=GETIMAGE&frame=3&resolution=2", "", "80,64\n"},
      {"cmd=GETIMAGE&frame=3&resolution=0", "", "160,128\n"},  // kept, height to a multiple of 16 as live
      {"cmd=GETIMAGES&frame=1&step=5&resolution=4", "mpjpeg", "48,32\n"},
  };
  for (const Case& c : cases) {
    const std::string body = Body(Get("/playback?" + c.command + session));
    // An empty format means a single JPEG, which must start with FF D8; a push must start with its
    // separator.
    ASSERT_EQ(body.find(c.format[0] ? "--ImageSeparator" : "\xff\xd8"), 0u) << c.command;
    const std::string file = m_work / "sized";
    testkit::WriteFile(file, body);
    std::vector<std::string> args = {"ffprobe", "-v", "error"};
    if (c.format[0]) args.insert(args.end(), {"-f", c.format});
    args.insert(args.end(), {"-show_entries", "stream=width,height", "-of", "csv=p=0", file});
    EXPECT_EQ(RunProgram(args).output, c.probe) << c.command;
  }
}

TEST_F(PlaybackHTTPTest, PushIsPausedFromAnotherConnection) {
  // At 100 ms apart, 200 frames would take about 20 s; fewer than 100 parts shows the pause ended
  // the push early.
  const long id = Start("10:00:00", "10:00:19");  // 200 frames, paced 100 ms apart
  int fd = Connect("/playback?cmd=GETIMAGES&frame=1&step=1&session=" + std::to_string(id));
  std::string got;
  // Three pictures prove the push is running before the other connections steer it.
  ASSERT_TRUE(ReadPictures(fd, 3, got));
  EXPECT_EQ(Body(Get("/playback?cmd=CHANGESTEP&step=20&session=" + std::to_string(id))),
            "session:" + std::to_string(id) + ",step:20,result:ok");
  EXPECT_EQ(Body(Get("/playback?cmd=PAUSE&session=" + std::to_string(id))),
            "session:" + std::to_string(id) + ",pause:1,result:ok");
  httptest::Outcome rest = httptest::ReadToEnd(fd, 20000);
  close(fd);
  EXPECT_TRUE(rest.closed);
  EXPECT_LT(Count(got + rest.bytes, "--ImageSeparator\r\nContent-Type"), 100u);
}

TEST_F(PlaybackHTTPTest, PushOutlivesEviction) {
  const long id = Start("10:00:00", "10:00:19");
  int fd = Connect("/playback?cmd=GETIMAGES&frame=1&step=1&session=" + std::to_string(id));
  std::string got;
  ASSERT_TRUE(ReadPictures(fd, 2, got));
  // The running push used its session just now; the clock moves on before the newcomers.
  const CDateTime used = CDateTime::GetCurrentTime();
  ASSERT_TRUE(httptest::WaitUntil([&] { return CDateTime::GetCurrentTime() > used; }, 5000));
  // These calls fill the server's shared table with new sessions and push the running one out.
  for (int i = 0; i < CHTTPPlaybackManager::MAX_PLAYBACK_SESSIONS; ++i)
    CRemoteSessionHTTP::c_oHTTPPlayback.GetSession(-1, nullptr);
  httptest::Outcome rest = httptest::ReadToEnd(fd, 20000);
  close(fd);
  EXPECT_TRUE(rest.closed);
  // Fewer than 10 parts shows the push stopped soon after its session left, instead of running its
  // 200 frames.
  EXPECT_LT(Count(got + rest.bytes, "--ImageSeparator\r\nContent-Type"), 10u);
  // Only the newcomers are left in the table.
  EXPECT_EQ(CRemoteSessionHTTP::c_oHTTPPlayback.GetCount(), 100);
  // The server goes on serving.
  EXPECT_EQ(Body(Get("/playback?cmd=PAUSE&session=" + std::to_string(id))),
            "result:failed,error:Can not find session " + std::to_string(id) + ".");
}

TEST_F(PlaybackHTTPTest, RecordedSnapshots) {
  // The 10:02:00 recording file is deleted while its database row stays, so a time inside it
  // yields a server error rather than No Content.
  ASSERT_EQ(std::remove((m_work / "media/cam01/20260301_100200.mjp").c_str()), 0);
  // 09:00:00 lies before the footage: no picture, so 204.
  EXPECT_EQ(Get("/snapshot?camera=1&timestamp=" + kDay + "09:00:00").rfind("HTTP/1.0 204 No Content\r\n", 0), 0u);
  EXPECT_EQ(Get("/snapshot?camera=1&timestamp=" + kDay + "10:02:10").rfind("HTTP/1.0 500 Internal Server Error\r\n", 0),
            0u);
  const std::string reply = Get("/snapshot?camera=1&timestamp=" + kDay + "10:00:25");
  ASSERT_EQ(reply.rfind("HTTP/1.0 200 OK\r\nServer:Orvex-DVR\r\nCache-Control: no-cache\r\nContent-Type: image/jpeg\r\n"
                        "Content-Length: ",
                        0),
            0u);
  const std::string body = Body(reply);
  EXPECT_EQ(body.substr(0, 2), "\xff\xd8");
  testkit::WriteFile(m_work / "snap.jpg", body);
  // The frame is stored at 160 x 120 but sent with its height raised to 128.
  EXPECT_EQ(RunProgram({"ffprobe", "-v", "error", "-show_entries", "stream=width,height", "-of", "csv=p=0",
                        m_work / "snap.jpg"})
                .output,
            "160,128\n");  // sent as live pictures are: the height raised to a multiple of 16
}

}  // namespace
}  // namespace dbtest
