// Playback sessions on generated footage (the frame sequence across recordings, decoded and
// raw frames, find-by-time around gaps) and the session table (references, least recently
// used eviction of a session still in use, unknown ids, idle sessions closed by the sweeper)
// and a refused index read again once its files change.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "MovedClockTable.h"
#include "PlaybackFootage.h"
#include "TestKit.h"
#include "common/crypto/CheckSum.h"
#include "common/util/GetIndexFileNameFromMJPGFileName.h"
#include "compat/system/CMemBuf.h"
#include "server/playback/CHTTPPlaybackManager.h"
#include "server/http/CHTTPResponse.h"

namespace dbtest {
namespace {

CDateTime At(const char* time) { return CDateTime((std::string(PlaybackFootage::kDay) + " " + time).c_str()); }

class PlaybackSessionTest : public PlaybackFootageTest {
 protected:
  // A session over the whole morning.
  std::unique_ptr<CHTTPPlaybackSession> Session() {
    auto s = std::make_unique<CHTTPPlaybackSession>(7);
    s->SetTotalFrames(s->SearchFootage(0, At("09:00:00"), At("11:00:00"), 0));
    return s;
  }
};

TEST_F(PlaybackSessionTest, FramesAcrossRecordings) {
  auto s = Session();
  ASSERT_EQ(s->TotalFrames(), unsigned(PlaybackFootage::kTotal));
  struct Case {
    long frame;
    int raw;
    const char* info;
    uint32_t stamp;  // raw: the header word carrying record mode and millisecond
  };
  const std::vector<Case> cases = {
      {0, 0, "2026-03-01 10:00:00 0000000001", 0},
      {615, 0, "2026-03-01 10:02:01 0000000616", 0},  // a P frame: decoded from its key frame on
      {616, 0, "2026-03-01 10:02:01 0000000617", 0},  // continues from the frame before
      {255, 1, "2026-03-01 10:00:25 0000000256", 0x80010000u | 500},  // motion recording
      {1199, 1, "2026-03-01 10:02:59 0000001200", 0x80010000u | 900},  // motion again
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frame);
    CHTTPResponse reply;
    CString info;
    long frame = c.frame;
    CMemBuf* image = s->GetImage(frame, info, &reply, c.raw, 1);
    ASSERT_NE(image, nullptr) << static_cast<const char*>(reply.GetResponse());
    EXPECT_EQ(std::string(info), c.info);
    EXPECT_EQ(frame, c.frame);
    if (c.raw) {
      ASSERT_GE(image->GetBufferSize(), 40u);
      uint32_t word;
      std::memcpy(&word, image->GetBuffer() + 24, 4);
      EXPECT_EQ(word, c.stamp);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(image->GetBuffer()) + 16, 3), "264");
    } else {
      ASSERT_NE(image->GetBih(), nullptr);
      EXPECT_EQ(image->GetBih()->biWidth, 160);
      EXPECT_EQ(image->GetBih()->biHeight, 120);
      EXPECT_EQ(image->GetBufferSize(), 160u * 120 * 3 / 2);
    }
    CMemBuf::DestroyInstance(image);
  }
  for (long bad : {-1L, long(PlaybackFootage::kTotal)}) {
    CHTTPResponse reply;
    CString info;
    EXPECT_EQ(s->GetImage(bad, info, &reply, 0, 1), nullptr);
    EXPECT_EQ(std::string(reply.GetResponse()),
              "result:failed,error:Invalid frame number, should be in range from 1 to 1200");
  }
  CHTTPResponse meta;
  s->GetMeta(255, &meta);
  EXPECT_EQ(std::string(meta.GetResponse()).substr(0, 58),
            "frame:256,timestamp:2026-03-01 10:00:25,nextframeinms:100,");
  CHTTPResponse interval;
  EXPECT_EQ(s->GetKeyFrameInterval(&interval), 10);
}

TEST_F(PlaybackSessionTest, FindFrameFromTime) {
  struct Case {
    const char* name;
    const char* prime;  // a time found first (it makes its span the current one), or null
    const char* time;
    long frame;
  };
  const std::vector<Case> cases = {
      {"before all footage", nullptr, "09:30:00", 0},
      {"inside a span", nullptr, "10:00:25", 250},
      {"between frames", nullptr, "10:02:31.05", 911},
      {"in the gap, earlier span probed last", "10:02:10", "10:01:30", 600},
      {"in the gap, later span probed last", nullptr, "10:01:30", 599},
      {"after all footage", nullptr, "10:30:00", 1199},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = Session();
    if (c.prime) {
      CDateTime prime = At(c.prime);
      ASSERT_GE(s->FindFrameFromTime(prime, nullptr, 0), 0);
    }
    CDateTime t = At(c.time);
    if (std::strchr(c.time, '.')) t.SetMillisecond(50);
    CHTTPResponse reply;
    EXPECT_EQ(s->FindFrameFromTime(t, &reply, 0), c.frame);
    EXPECT_EQ(std::string(reply.GetResponse()), "session:7,frame:" + std::to_string(c.frame + 1) + ",result:ok");
  }
  CHTTPPlaybackSession empty(8);
  CDateTime t = At("10:00:00");
  CHTTPResponse reply;
  EXPECT_EQ(empty.FindFrameFromTime(t, &reply, 0), -1);
  EXPECT_EQ(std::string(reply.GetResponse()), "result:failed,error:Can not find frame.");
}

// A recording whose index gave no frames is refused again only while its files stay as they
// were: an index written since (the recording was under way when the session began) is read,
// and the footage recorded since is shown in the same session.
TEST_F(PlaybackSessionTest, RefusedIndexIsReadAgainOnceWritten) {
  const std::string index = m_work / "media/cam01/Index/20260301_100000.Idx";
  const std::string written = testkit::ReadFile(index);
  ASSERT_GT(written.size(), 100u);
  struct Case {
    const char* name;
    std::string before;  // the index when the session first reads it; empty: no index yet
  };
  const std::vector<Case> cases = {
      {"not there yet", ""},
      {"still being written", written.substr(0, written.size() / 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.before.empty())
      std::filesystem::remove(index);
    else
      testkit::WriteFile(index, c.before);
    auto s = Session();
    auto shown = [&](long frame) {
      CString info;
      CMemBuf* image = s->GetImage(frame, info, nullptr, 1, 1);
      const bool got = image != nullptr;
      if (got) CMemBuf::DestroyInstance(image);
      return got;
    };
    EXPECT_FALSE(shown(0));
    EXPECT_TRUE(shown(200));  // the next recording's index is good
    EXPECT_FALSE(shown(1));   // nothing changed: refused again
    testkit::WriteFile(index, written);
    EXPECT_TRUE(shown(1));
    EXPECT_TRUE(shown(2));
  }
}

// Raw frames carry the record mode and millisecond in their header word at byte 24; a frame
// too short to have that word goes out as recorded. The delay to the next frame is bounded.
class PlaybackRawFrameTest : public DatabaseTest {};

TEST_F(PlaybackRawFrameTest, FramesShorterThanTheirHeaderWord) {
  testkit::TempDir dir;
  const std::string directory = dir / "cam01/", file = "20260301_100000.mjp";
  testkit::MakeDirs(directory);
  const std::vector<std::string> frames = {std::string(27, 'a'), std::string(28, 'b'), std::string(40, 'c')};
  const int ms[] = {0, 10, 5010};  // 10 ms, then 5 s apart
  CDvrFileIndex index;
  index.SetMediaType(8);
  std::string recording;
  for (size_t i = 0; i < frames.size(); ++i) {
    CDvrFrame* f = index.Frame(static_cast<int64_t>(i));
    f->SetKind(5);
    f->SetOffset32(static_cast<uint32_t>(recording.size()));
    f->SetOffset64(recording.size());
    f->SetSize(static_cast<uint32_t>(frames[i].size()));
    f->SetCheckSum(static_cast<uint32_t>(CheckSum(reinterpret_cast<unsigned char*>(const_cast<char*>(frames[i].data())),
                                                  static_cast<unsigned>(frames[i].size()))));
    f->SetRecordModeFlags(4);  // alarm
    f->SetTime(CDateTime(2026, 3, 1, 10, 0, 0, 0) + static_cast<long>(ms[i]));
    recording += frames[i];
  }
  index.SetFrameCount(static_cast<int64_t>(frames.size()));
  testkit::WriteFile(directory + file, recording);
  CString path((directory + file).c_str());
  ASSERT_GT(index.Save(GetIndexFileNameFromMJPGFileName(&path), 0, nullptr), 0);
  Seed({"footage", "0", directory, file, "3", "2026-03-01 10:00:00", "2026-03-01 10:00:05", "4", "1"});

  CHTTPPlaybackSession s(1);
  s.SetTotalFrames(s.SearchFootage(0, At("09:00:00"), At("11:00:00"), 0));
  ASSERT_EQ(s.TotalFrames(), 3u);
  for (long n = 0; n < 2; ++n) {
    SCOPED_TRACE(n);
    CString info;
    long frame = n;
    CMemBuf* image = s.GetImage(frame, info, nullptr, 1, 1);
    ASSERT_NE(image, nullptr);
    std::string got(reinterpret_cast<const char*>(image->GetBuffer()), image->GetBufferSize());
    std::string expected = frames[static_cast<size_t>(n)];
    if (n == 1) {
      const uint32_t stamp = 0x80000000u | (2u << 16) | 10u;
      std::memcpy(expected.data() + 24, &stamp, 4);
    }
    EXPECT_EQ(got, expected);
    CMemBuf::DestroyInstance(image);
  }
  // The delay to the next frame is kept between 33 ms and a second.
  for (auto [frame, delay] : {std::pair{0L, 33L}, std::pair{1L, 1000L}}) {
    CHTTPResponse meta;
    s.GetMeta(frame, &meta);
    EXPECT_NE(std::string(meta.GetResponse()).find(",nextframeinms:" + std::to_string(delay) + ","), std::string::npos)
        << frame;
  }
}

// Waits until the clock of the last use times has moved past t.
bool AfterClockPasses(const CDateTime& t) {
  return testkit::WaitUntil([&] { return CDateTime::GetCurrentTime() > t; }, 5000);
}

TEST(CHTTPPlaybackManager, ReferencesAndEviction) {
  CHTTPPlaybackManager table;
  std::shared_ptr<CHTTPPlaybackSession> oldest = table.GetSession(-1, nullptr);
  ASSERT_TRUE(oldest);
  EXPECT_EQ(oldest->Id(), 1);
  ASSERT_TRUE(AfterClockPasses(oldest->LastUpdateTime()));
  for (int i = 2; i <= CHTTPPlaybackManager::MAX_PLAYBACK_SESSIONS; ++i) table.GetSession(-1, nullptr);
  EXPECT_EQ(table.GetCount(), 100);
  oldest->SetStep(3);  // in use by a stream when the 101st session comes
  std::shared_ptr<CHTTPPlaybackSession> newest = table.GetSession(-1, nullptr);
  EXPECT_EQ(newest->Id(), 101);
  EXPECT_EQ(table.GetCount(), 100);
  // Gone from the table, alive for its user.
  EXPECT_EQ(oldest->Step(), 3);
  EXPECT_EQ(table.Step(1), 0);
  CHTTPResponse reply;
  EXPECT_FALSE(table.GetSession(1, &reply));
  EXPECT_EQ(std::string(reply.GetResponse()), "result:failed,error:Can not find session 1.");
  table.RemoveSession(1, &reply);
  EXPECT_EQ(std::string(reply.GetResponse()), "result:failed,error:Session 1 not found.");

  // A second reference keeps the session until it is given back too.
  ASSERT_TRUE(table.GetSession(101, nullptr));
  table.SetStep(101, -5);
  table.SetPlayPause(101, 1);
  table.SetTotalFrames(101, 42);
  EXPECT_EQ(table.Step(101), -5);
  EXPECT_EQ(table.IsPlay(101), 1);
  EXPECT_EQ(table.TotalFrames(101), 42u);
  table.RemoveSession(101, &reply);
  EXPECT_EQ(std::string(reply.GetResponse()), "result:ok");
  table.RemoveSession(101, &reply);
  EXPECT_EQ(std::string(reply.GetResponse()), "result:ok,status:Session 101 is closed.");
  EXPECT_EQ(table.GetCount(), 99);
  EXPECT_EQ(newest->Step(), -5);
  // Ids are never reused.
  EXPECT_EQ(table.GetSession(-1, nullptr)->Id(), 102);
  table.RemoveSessions(1);
  EXPECT_EQ(table.GetCount(), 0);
}

// Descriptors of this process open on files under dir.
int OpenFilesUnder(const std::string& dir) {
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), error);
    if (!error && target.string().rfind(dir, 0) == 0) ++n;
  }
  return n;
}

// A session left idle lets go of its recording within a minute of its ten idle minutes with
// no further playback request; a session used since stays open.
TEST_F(PlaybackSessionTest, IdleSessionIsClosedWithoutAnotherRequest) {
  MovedClockTable table;
  auto show = [&](CHTTPPlaybackSession& s, long frame) {
    CString info;
    CMemBuf* image = s.GetImage(frame, info, nullptr, 1, 1);
    ASSERT_NE(image, nullptr) << frame;
    CMemBuf::DestroyInstance(image);
  };
  // Two sessions kept by their creating reference (a STARTSESSION), each with a recording open.
  std::weak_ptr<CHTTPPlaybackSession> idle, used;
  for (auto* session : {&idle, &used}) {
    std::shared_ptr<CHTTPPlaybackSession> s = table.GetSession(-1, nullptr);
    ASSERT_TRUE(s);
    s->SetTotalFrames(s->SearchFootage(0, At("09:00:00"), At("11:00:00"), 0));
    show(*s, 0);
    *session = s;
  }
  const std::string media = m_work / "media/";
  EXPECT_EQ(OpenFilesUnder(media), 2);

  // Nine minutes on, a client shows a frame of another recording in the second session.
  table.Advance(9 * 60000);
  const long usedId = used.lock()->Id();
  {
    std::shared_ptr<CHTTPPlaybackSession> s = table.GetSession(usedId, nullptr);
    ASSERT_TRUE(s);
    show(*s, 700);
    table.RemoveSession(usedId, nullptr);
  }
  EXPECT_EQ(OpenFilesUnder(media), 2);

  // Ten minutes and ten seconds after its last use, the first one is closed with no request.
  table.Advance(70000);
  EXPECT_TRUE(testkit::WaitUntil([&] { return idle.expired(); }, 10000));
  EXPECT_EQ(OpenFilesUnder(media), 1);
  EXPECT_EQ(table.GetCount(), 1);
  EXPECT_FALSE(used.expired());

  // So is the second after its own ten idle minutes.
  table.Advance(9 * 60000 + 10000);
  EXPECT_TRUE(testkit::WaitUntil([&] { return used.expired(); }, 10000));
  EXPECT_EQ(OpenFilesUnder(media), 0);
  EXPECT_EQ(table.GetCount(), 0);
}

// The sweeper sleeps a minute between sweeps; a stop ends that sleep at once, and the table
// starts a sweeper again for its next new session.
TEST(CHTTPPlaybackManager, StoppingTheSweeperEndsItsWaitAtOnce) {
  auto table = std::make_unique<CHTTPPlaybackManager>();
  auto stopsSoon = [](const std::function<void()>& stop) {
    std::atomic<bool> done{false};
    std::thread stopper([&] {
      stop();
      done = true;
    });
    const bool soon = testkit::WaitUntil([&] { return done.load(); }, 10000);
    stopper.join();
    return soon;
  };
  ASSERT_TRUE(table->GetSession(-1, nullptr));
  EXPECT_TRUE(stopsSoon([&] { table->StopSweeper(); }));
  EXPECT_TRUE(stopsSoon([&] { table->StopSweeper(); }));  // none running: nothing to wait for
  ASSERT_TRUE(table->GetSession(-1, nullptr));
  EXPECT_EQ(table->GetCount(), 2);
  EXPECT_TRUE(stopsSoon([&] { table.reset(); }));
}

}  // namespace
}  // namespace dbtest
