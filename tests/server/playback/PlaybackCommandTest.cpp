// The playback commands on generated footage through a recording client: the reply texts of
// every command, rights, single images, and GETIMAGES pushes played both ways, steered from
// a second connection while they run, and outliving the eviction of their session.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "LocalServicesSim.h"
#include "PlaybackFootage.h"
#include "RequestText.h"
#include "TestKit.h"
#include "compat/system/CMemBuf.h"
#include "server/playback/CHTTPPlaybackManager.h"
#include "server/playback/PlaybackCommand.h"
#include "server/playback/SnapShotResponse.h"

namespace dbtest {
namespace {

// What the HTTP session would do, written down.
struct Part {
  std::string prefix;
  bool raw;
  unsigned size;
};

class RecordingClient : public IPlaybackClient {
 public:
  int HasCameraRight(long channel) override { return channel != 5; }
  int LoadState(int& fastMode) override {
    fastMode = fast;
    return load;
  }
  void ReadImageParameters() override {}
  void SetFps(long f) override { fps = f; }
  int SendImageResponse() override {
    ++headers;
    return 1;
  }
  int SendImage(CMemBuf* image, int, const CString& prefix) override { return Send(image, false, prefix); }
  int SendRawImage(CMemBuf* image, int, const CString& prefix) override { return Send(image, true, prefix); }
  bool WaitStop(long ms) override {
    waits.push_back(ms);
    return false;
  }
  int CloseChannelFile(long channel) override {
    closed.push_back(channel);
    return 1;
  }
  int SendText(const char* t) override {
    text += t;
    return 1;
  }
  int SendHTML(const char* status, const char*, int) override {
    text += std::string("HTML ") + status;
    return 1;
  }

  int Send(CMemBuf* image, bool raw, const CString& prefix) {
    parts.push_back({prefix.GetString(), raw, image->GetBufferSize()});
    headersOfParts.push_back(image->GetBih() ? *image->GetBih() : tagBITMAPINFOHEADER{});
    CMemBuf::DestroyInstance(image);
    if (afterPart) afterPart(parts.size());
    return 1;
  }

  std::string text;
  std::vector<tagBITMAPINFOHEADER> headersOfParts;
  int fast = 0, load = 0, headers = 0;
  long fps = 0;
  std::vector<Part> parts;
  std::vector<long> waits, closed;
  std::function<void(size_t)> afterPart;
};

// A session whose pauses between paced frames are written down instead of slept.
class PaceRecordingSession : public CHTTPPlaybackSession {
 public:
  PaceRecordingSession(long id, std::function<void(long)>& paced) : CHTTPPlaybackSession(id), m_paced(paced) {}

 protected:
  void PaceSleep(long ms) override {
    if (m_paced) m_paced(ms);
  }

 private:
  std::function<void(long)>& m_paced;
};

class PaceRecordingTable : public CHTTPPlaybackManager {
 public:
  std::function<void(long)> paced;

 protected:
  CHTTPPlaybackSession* NewSession(long id) override { return new PaceRecordingSession(id, paced); }
};

class PlaybackCommandTest : public PlaybackFootageTest {
 protected:
  // Runs "get /playback?<query>"; the reply text.
  std::string Command(const std::string& query, int* code = nullptr) {
    CHTTPRequest request(1000);
    EXPECT_TRUE(ReadRequestText(request, "GET /playback?" + query + " HTTP/1.0\r\n\r\n"));
    CString reply;
    const int result = query.find("GETIMAGES") != std::string::npos
                           ? PlaybackImages(request, m_table, m_client, reply)
                           : ParserPlaybackCommand(request, m_table, m_client, reply);
    if (code) *code = result;
    return reply.GetString();
  }
  // A session over from..to of the footage day; its id.
  long Start(const char* from, const char* to) {
    const std::string reply = Command(std::string("cmd=STARTSESSION&camera=1&from=") + PlaybackFootage::kDay + "%20" +
                                      from + "&to=" + PlaybackFootage::kDay + "%20" + to);
    return std::atol(reply.c_str() + reply.find(':') + 1);
  }
  std::vector<std::string> Prefixes() const {
    std::vector<std::string> out;
    for (const Part& p : m_client.parts) out.push_back(p.prefix);
    return out;
  }

  PaceRecordingTable m_table;
  RecordingClient m_client;
};

TEST_F(PlaybackCommandTest, CommandReplies) {
  struct Case {
    std::string query;
    std::string reply;
    int code;
  };
  const std::string day = std::string(PlaybackFootage::kDay) + "%20";
  const std::vector<Case> cases = {
      {"cmd=STARTSESSION&camera=1&from=" + day + "09:00:00&to=" + day + "11:00:00",
       "NEWsession:1,totalframes:1200,result:ok", 10},
      {"cmd=startsession&camera=2&from=" + day + "09:00:00&to=" + day + "11:00:00",
       "NEWsession:2,totalframes:0,result:failed,error:No frame found.", 10},
      {"cmd=STARTSESSION&camera=6", "result:failed,error:No frame found.", 10},  // no right to camera 6
      {"cmd=CHANGESTEP&session=1&step=-5", "session:1,step:-5,result:ok", 10},
      {"cmd=PAUSE&session=1", "session:1,pause:1,result:ok", 10},
      {"cmd=FINDFRAME&session=1&time=" + day + "10:00:25", "session:1,frame:251,result:ok", 10},
      {"cmd=FINDFRAME&session=1&time=" + day + "10:00:25&boldintegration=cb.x_$1",
       "cb.x_$1(\"session:1,frame:251,result:ok\")", 10},
      {"cmd=FINDFRAME&session=1&boldintegration=alert(1)", "result:failed,error:Invalid callback name!", 10},
      {"cmd=FINDFRAME&session=1&boldintegration=" + std::string(129, 'c'), "result:failed,error:Invalid callback name!",
       10},
      {"cmd=GETMETA&session=1&frame=256",
       "frame:256,timestamp:2026-03-01 10:00:25,nextframeinms:100,recordmode:", 10},
      {"cmd=GETKEYFRAMEINTERVAL&session=1", "session:1,interval:10,result:ok", 10},
      {"cmd=GETIMAGE&session=1&frame=0",
       "result:failed,error:Invalid frame number, should be in range from 1 to 1200", 10},
      {"cmd=GETIMAGE&session=1&frame=1", "result:ok", 11},
      {"cmd=GETIMAGE&session=9&frame=1", "result:failed,error:Can not find session 9.", 10},
      {"cmd=NOSUCH&session=1", "result:ok", 10},
      {"cmd=STOPSESSION&session=99", "result:failed,error:Session 99 not found.", 10},
      {"cmd=STOPSESSION&session=1", "result:ok,status:Session 1 is closed.", 10},
      {"cmd=PAUSE&session=1", "result:failed,error:Can not find session 1.", 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    int code = 0;
    const std::string reply = Command(c.query, &code);
    EXPECT_EQ(reply.substr(0, c.reply.size()), c.reply);
    EXPECT_EQ(code, c.code);
  }
  EXPECT_EQ(m_client.closed, (std::vector<long>{0, 1}));
  ASSERT_EQ(m_client.parts.size(), 1u);
  EXPECT_EQ(m_client.parts[0].size, 160u * 120 * 3 / 2);  // a decoded picture
  EXPECT_EQ(m_client.parts[0].prefix, "");

  // Load: refused outside fast mode, the overload pictures for images in fast mode.
  m_client.load = 1;
  int code = 0;
  Command("cmd=PAUSE&session=2", &code);
  EXPECT_EQ(code, 16);
  m_client.fast = 1;
  Command("cmd=GETIMAGE&session=2&frame=1", &code);
  EXPECT_EQ(code, 28);
  m_client.load = 2;
  Command("cmd=GETIMAGE&session=2&frame=1", &code);
  EXPECT_EQ(code, 29);
}

TEST_F(PlaybackCommandTest, PushesPlayBothWays) {
  // 10:00:00.0 .. 10:00:01.9: 20 frames.
  const long id = Start("10:00:00", "10:00:01");
  struct Case {
    std::string query;
    std::vector<std::string> prefixes;
  };
  auto frame = [](int n) {
    char text[64];
    snprintf(text, sizeof text, "2026-03-01 10:00:%02d %010d", (n - 1) / 10, n);
    return std::string(text);
  };
  std::vector<std::string> forward, backward, fromEnd;
  for (int n = 1; n <= 20; ++n) forward.push_back(frame(n));
  for (int n = 20; n >= 1; --n) backward.push_back(frame(n));
  const std::vector<Case> cases = {
      {"frame=1&step=1", forward},
      {"frame=99&step=-1", backward},  // beyond the total: from the last frame
      {"frame=3&step=5", {frame(3), frame(8), frame(13), frame(18), frame(20)}},  // the last frame ends it
      {"frame=14&step=-5", {frame(14), frame(9), frame(4), frame(1)}},             // frame 1 ends it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    m_client.parts.clear();
    m_client.headers = 0;
    int code = 0;
    Command("cmd=GETIMAGES&disablefpscontrol=1&session=" + std::to_string(id) + "&" + c.query, &code);
    EXPECT_EQ(code, 11);
    EXPECT_EQ(m_client.fps, 10);
    EXPECT_EQ(m_client.headers, 1);
    EXPECT_EQ(Prefixes(), c.prefixes);
  }
  // A session without frames still gets its reply header; an unknown one the command error.
  const long empty = Start("10:01:00", "10:01:30");
  ASSERT_GT(empty, id);
  m_client.parts.clear();
  m_client.headers = 0;
  int code = 0;
  Command("cmd=GETIMAGES&disablefpscontrol=1&session=" + std::to_string(empty), &code);
  EXPECT_EQ(code, 11);
  EXPECT_EQ(m_client.headers, 1);
  EXPECT_TRUE(m_client.parts.empty());
  EXPECT_EQ(Command("cmd=GETIMAGES&session=77", &code), "result:failed,error:Can not find session 77.");
  EXPECT_EQ(code, 10);
  EXPECT_EQ(Command("cmd=GETIMAGES&session=77&boldintegration=cb", &code),
            "cb(\"result:failed,error:Can not find session 77.\")");
  EXPECT_EQ(code, 10);
}

TEST_F(PlaybackCommandTest, DamagedIndexIsReadAndReportedOncePerSession) {
  // One byte of the first recording's index flipped: its check no longer matches.
  const std::string indexFile = m_work / "media/cam01/Index/20260301_100000.Idx";
  std::string bytes = testkit::ReadFile(indexFile);
  ASSERT_GT(bytes.size(), 100u);
  bytes[bytes.size() / 2] ^= 0x10;
  testkit::WriteFile(indexFile, bytes);
  auto reports = [&] {
    return Query("ORVEX-DVR", "SELECT COUNT(*) FROM audit WHERE details LIKE '%20260301_100000%'");
  };
  const long id = Start("09:00:00", "11:00:00");
  const std::string session = "&session=" + std::to_string(id);
  const std::string before = reports();
  // Frames of the damaged recording fail at once, again and again, around a good one.
  for (const char* frame : {"1", "2", "3", "201", "4"}) {
    SCOPED_TRACE(frame);
    int code = 0;
    const std::string reply = Command(std::string("cmd=GETIMAGE&frame=") + frame + session, &code);
    EXPECT_EQ(code, std::string(frame) == "201" ? 11 : 10) << reply;
  }
  // A push over the 200 damaged frames up to the first good one.
  m_client.parts.clear();
  m_client.afterPart = [&](size_t sent) {
    if (sent == 1) Command("cmd=PAUSE" + session);
  };
  Command("cmd=GETIMAGES&disablefpscontrol=1&frame=1&step=1" + session);
  ASSERT_EQ(m_client.parts.size(), 1u);
  EXPECT_EQ(m_client.parts[0].prefix, "2026-03-01 10:00:20 0000000201");
  EXPECT_EQ(std::atol(reports().c_str()) - std::atol(before.c_str()), 1) << before << " " << reports();
  // No key-frame interval to be had from it: an answer, not an error.
  EXPECT_EQ(Command("cmd=GETKEYFRAMEINTERVAL" + session), "session:" + std::to_string(id) + ",interval:0,result:ok");
}

TEST_F(PlaybackCommandTest, PushesAreSteeredFromAnotherConnection) {
  const long id = Start("10:00:00", "10:00:19");
  const std::string session = "session=" + std::to_string(id);
  m_client.afterPart = [&](size_t sent) {
    if (sent == 3) Command("cmd=CHANGESTEP&step=10&" + session);
    if (sent == 5) Command("cmd=PAUSE&" + session);
  };
  Command("cmd=GETIMAGES&disablefpscontrol=1&frame=1&" + session);
  EXPECT_EQ(Prefixes(), (std::vector<std::string>{"2026-03-01 10:00:00 0000000001", "2026-03-01 10:00:00 0000000002",
                                                  "2026-03-01 10:00:00 0000000003", "2026-03-01 10:00:01 0000000013",
                                                  "2026-03-01 10:00:02 0000000023"}));

  // Raw fast play at a step the table does not know stands still, waiting between rounds,
  // until the client pauses.
  m_client.parts.clear();
  m_client.waits.clear();
  m_client.afterPart = [&](size_t sent) {
    if (sent == 4) Command("cmd=PAUSE&" + session);
  };
  Command("cmd=GETIMAGES&disablefpscontrol=1&raw=1&frame=25&step=7&" + session);
  ASSERT_EQ(m_client.parts.size(), 4u);
  for (const Part& p : m_client.parts) {
    EXPECT_TRUE(p.raw);
    EXPECT_EQ(p.prefix, "2026-03-01 10:00:02 0000000021");  // the key frame of frame 25
  }
  EXPECT_GE(m_client.waits.size(), 3u);
  for (size_t i = 1; i < m_client.waits.size(); ++i) EXPECT_GE(m_client.waits[i], 33);
}

TEST_F(PlaybackCommandTest, PushSendsItsFirstFrameAtOncePacesTheRest) {
  // 10 frames a second: 100 ms between neighbours, played at the step's speed.
  const long id = Start("10:00:00", "10:00:01");
  const std::string session = "session=" + std::to_string(id);
  struct Pace {
    size_t partsBefore;
    long ms;
    bool operator==(const Pace& o) const { return partsBefore == o.partsBefore && ms == o.ms; }
  };
  std::vector<Pace> paces;
  m_table.paced = [&](long ms) { paces.push_back({m_client.parts.size(), ms}); };
  struct Case {
    std::string query;
    size_t parts;
    size_t paced;  // parts with a pace ahead of them: the 2nd onwards, the closing last frame not
  } cases[] = {{"frame=1&step=1", 20, 19}, {"frame=1&step=2", 11, 9}, {"frame=12&step=1", 9, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    paces.clear();
    m_client.parts.clear();
    m_client.waits.clear();
    Command("cmd=GETIMAGES&" + session + "&" + c.query);
    ASSERT_EQ(m_client.parts.size(), c.parts);
    // Nothing before the first part; 100 ms of footage at the step's speed before each later one.
    std::vector<Pace> expected;
    for (size_t i = 1; i <= c.paced; ++i) expected.push_back({i, 100});
    EXPECT_EQ(paces, expected);
    EXPECT_TRUE(m_client.waits.empty());
  }
  m_table.paced = nullptr;
}

TEST_F(PlaybackCommandTest, PushOutlivesEvictionOfItsSession) {
  const long id = Start("10:00:00", "10:00:19");
  m_client.afterPart = [&](size_t sent) {
    if (sent != 2) return;
    // Its last use is older than any session made from now on.
    const CDateTime used = CDateTime::GetCurrentTime();
    ASSERT_TRUE(testkit::WaitUntil([&] { return CDateTime::GetCurrentTime() > used; }, 5000));
    // A hundred new sessions: the pushing one is the least recently used and leaves the table.
    for (int i = 0; i < CHTTPPlaybackManager::MAX_PLAYBACK_SESSIONS; ++i) m_table.GetSession(-1, nullptr);
  };
  int code = 0;
  Command("cmd=GETIMAGES&disablefpscontrol=1&frame=1&session=" + std::to_string(id), &code);
  EXPECT_EQ(code, 11);
  EXPECT_EQ(m_client.parts.size(), 2u);
  EXPECT_EQ(Command("cmd=PAUSE&session=" + std::to_string(id)),
            "result:failed,error:Can not find session " + std::to_string(id) + ".");
}

TEST_F(PlaybackCommandTest, RecordedSnapshots) {
  // The recording of 10:02:00 is gone; its database row is still there.
  ASSERT_EQ(std::remove((m_work / "media/cam01/20260301_100200.mjp").c_str()), 0);
  struct Case {
    std::string query;
    std::string text;
    size_t parts;
  };
  const std::string day = std::string(PlaybackFootage::kDay) + "%20";
  const std::string ok = "HTTP/1.0 200 OK\r\nServer:Orvex-DVR\r\nCache-Control: no-cache\r\n";
  const std::vector<Case> cases = {
      {"camera=1&timestamp=" + day + "09:00:00", "HTML 204 No Content", 0},
      {"camera=6&timestamp=" + day + "10:00:25", "HTML 204 No Content", 0},  // no right to camera 6
      {"camera=1&timestamp=" + day + "10:02:10", "HTML 500 Internal Server Error", 0},
      {"camera=1&timestamp=" + day + "10:00:25&osd=Gate%201", ok, 1},
      {"camera=1&timestamp=" + day + "10:01:30&preoffset=60", ok, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    m_client.text.clear();
    m_client.parts.clear();
    m_client.headersOfParts.clear();
    CHTTPRequest request(1000);
    ASSERT_TRUE(ReadRequestText(request, "GET /snapshot?" + c.query + " HTTP/1.0\r\n\r\n"));
    EXPECT_EQ(SendSnapShotResponse(request, m_client), c.parts ? 1 : c.text.find("500") != std::string::npos ? 0 : 1);
    EXPECT_EQ(m_client.text, c.text);
    ASSERT_EQ(m_client.parts.size(), c.parts);
    if (c.parts) {
      const tagBITMAPINFOHEADER& h = m_client.headersOfParts[0];
      EXPECT_EQ(h.biWidth, 160);
      EXPECT_EQ(h.biHeight, 120);
      EXPECT_EQ(h.biBitCount, 12);
      EXPECT_EQ(m_client.parts[0].size, 160u * 120 * 3 / 2);
      EXPECT_EQ(m_client.parts[0].prefix, "");
    }
  }
}

// Steps, offsets and thresholds at and beyond 32 bits are refused before anything narrows or
// negates them; those just inside still work.
TEST_F(PlaybackCommandTest, BoundaryNumbersAreRefusedBeforeUse) {
  const long id = Start("10:00:00", "10:00:19");
  const std::string session = "&session=" + std::to_string(id);
  const std::string invalid = "result:failed,error:Invalid step, should be in range from -2147483647 to 2147483647";
  struct Case {
    std::string query;
    std::string reply;  // the reply text (a push: its last text)
    int code;
    size_t parts;
  } cases[] = {
      {"cmd=CHANGESTEP&step=2147483647" + session, "session:" + std::to_string(id) + ",step:2147483647,result:ok", 10,
       0},
      {"cmd=CHANGESTEP&step=-2147483648" + session, invalid, 10, 0},
      {"cmd=CHANGESTEP&step=2147483648" + session, invalid, 10, 0},
      {"cmd=CHANGESTEP&step=4294967301" + session, invalid, 10, 0},  // would narrow to 5
      {"cmd=CHANGESTEP&step=-99999999999999999999999" + session, invalid, 10, 0},
      {"cmd=GETIMAGES&disablefpscontrol=1&raw=1&frame=1&step=-2147483648" + session, invalid, 10, 0},
      {"cmd=GETIMAGES&disablefpscontrol=1&raw=1&frame=1&step=2147483648" + session, invalid, 10, 0},
      {"cmd=GETIMAGES&disablefpscontrol=1&frame=1&step=99999999999999999999" + session, invalid, 10, 0},
      // The largest step jumps past the end at once: the first and the last frame.
      {"cmd=GETIMAGES&disablefpscontrol=1&frame=1&step=2147483647" + session, "result:ok", 11, 2},
      {"cmd=GETIMAGES&disablefpscontrol=1&frame=20&step=-2147483647" + session, "result:ok", 11, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    m_client.parts.clear();
    int code = 0;
    const std::string reply = Command(c.query, &code);
    EXPECT_EQ(code, c.code);
    if (c.code == 10) {
      EXPECT_EQ(reply, c.reply);
    }
    EXPECT_EQ(m_client.parts.size(), c.parts);
  }

  // A snapshot offset beyond an int of seconds finds nothing rather than a wrapped span
  // (4294967356 would read as 60).
  for (const char* offsets : {"preoffset=4294967356", "postoffset=2147483648", "preoffset=99999999999999999999"}) {
    SCOPED_TRACE(offsets);
    m_client.text.clear();
    m_client.parts.clear();
    CHTTPRequest request(1000);
    ASSERT_TRUE(ReadRequestText(request, std::string("GET /snapshot?camera=1&timestamp=") + PlaybackFootage::kDay +
                                             "%2010:01:30&" + offsets + " HTTP/1.0\r\n\r\n"));
    EXPECT_EQ(SendSnapShotResponse(request, m_client), 1);
    EXPECT_EQ(m_client.text, "HTML 204 No Content");
    EXPECT_TRUE(m_client.parts.empty());
  }
}

TEST(PlaybackCommand, NewStepAndCloseChannelFile) {
  const std::vector<std::pair<int, int>> steps = {{5, 1},  {10, 2}, {20, 3}, {50, 4}, {100, 5}, {-20, -3},
                                                  {-100, -5}, {30, 0}, {1, 0}, {0, 0}, {-7, 0},
                                                  {INT_MIN, 0}, {INT_MAX, 0}};
  for (auto [step, multiplier] : steps) EXPECT_EQ(GetNewStep(step), multiplier) << step;

  LocalServicesSim sim;
  ASSERT_TRUE(sim.Start());
  EXPECT_EQ(CloseChannelFile(3, sim.Port()), 1);
  const auto logged = sim.Requests("CloseChannelFile");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(LoggedFields(logged[0]), R"({"Command": "CloseChannelFile", "Channel": "3"})");
  EXPECT_EQ(CloseChannelFile(3, static_cast<unsigned>(testkit::FreeLoopbackPort())), 0);
}

}  // namespace
}  // namespace dbtest
