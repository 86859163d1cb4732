// Footage lists against the SQL Server stand-in: the query text, trimming by the index
// files, motion runs, record-mode and alarm filters, and the chaining of span positions.
#include <gtest/gtest.h>

#include "DatabaseTestSupport.h"
#include "common/database/CDvrDatabase.h"
#include "common/util/GetIndexFileNameFromMJPGFileName.h"
#include "recorder/recordings/CDvrFileIndex.h"
#include "recorder/recordings/CDvrFootageBuilder.h"

namespace dbtest {
namespace {

// n frames one second apart from the time, grid 0 cell 0 from motion(i).
void WriteIndex(const std::string& recording, const CDateTime& start, int n, bool alternatingMotion) {
  // Each frame takes 140 bytes of the file, a 40-byte lead and then its 100 bytes, so frame 0 sits
  // at 40 and frame 2 at 320.
  CDvrFileIndex index;
  index.SetFrameRate10(10);
  for (int i = 0; i < n; ++i) {
    CDvrFrame* f = index.Frame(i);
    // Kind 5 (the K of the frame-loader tests) for frame 0 and kind 2 for the rest, so each
    // recording is one group that opens on a key frame.
    f->SetKind(i == 0 ? 5 : 2);
    f->SetSize(100);
    f->SetOffset64(40 + 140ull * i);
    f->SetSequence(i);
    // Frame i is stamped start + i seconds, so 60 frames cover 10:00:00 to 10:00:59, the same end
    // time the database row gives.
    f->SetTime(start + COleDateTimeSpan(0, 0, 0, i));
    // Only even frames mark motion in grid 0 cell 0, which is the cell the motion case's mask
    // selects.
    if (alternatingMotion && i % 2 == 0) f->GetMotionFlag(0)[0] = 10;
  }
  index.SetFrameCount(n);
  CString name(recording.c_str());
  // The index goes where the builder looks for it, beside the recording under the derived index
  // name. ASSERT_GT ends this helper on failure but not the test that called it.
  ASSERT_GT(index.Save(GetIndexFileNameFromMJPGFileName(&name), 0, nullptr), 0);
}

// One footage entry as the cases compare it: frames first..last inside the file, the entry's start
// time as text, and the query's record_mode.
struct Span {
  std::string file;
  int64_t first, last;
  std::string start;  // start time of the span
  int64_t mode;
};

class FootageTest : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    // The trailing slash lets m_dir + file form the path and lets Build strip m_dir back off to
    // get the bare file name.
    m_dir = m_recordings.path() + "/";
    // Camera 1: three minutes of one-minute recordings: constant, motion (every other frame
    // moves), alarm (mask 5). Camera 2: one recording at the same time. Camera 3: the
    // database claims 100 images, the index holds 60.
    Add(1, "c1a.mjp", 60, "2026-03-01 10:00:00", "2026-03-01 10:00:59", 1, 0, false);
    // Mode 2 with motion on, so only this recording's even frames carry motion.
    Add(1, "c1b.mjp", 60, "2026-03-01 10:01:00", "2026-03-01 10:01:59", 2, 0, true);
    // Alarm mask 5 has bits 1 and 4 set, so the alarm filter 4 matches this row and the filter 2
    // matches nothing.
    Add(1, "c1c.mjp", 60, "2026-03-01 10:02:00", "2026-03-01 10:02:59", 4, 5, false);
    Add(2, "c2a.mjp", 60, "2026-03-01 10:00:00", "2026-03-01 10:00:59", 1, 0, false);
    // The database says 100 images but the index holds 60 frames, which is what the "database over
    // index" cases trim against.
    Add(3, "c3a.mjp", 100, "2026-03-01 10:00:00", "2026-03-01 10:00:59", 1, 0, false, 60);
    // Passing -1 writes no index file at all.
    Add(4, "c4a.mjp", 60, "2026-03-01 10:00:00", "2026-03-01 10:00:59", 1, 0, false, -1);
  }

  void Add(int camera, const std::string& file, int images, const char* start, const char* end, int mode, int alarm,
           bool motion, int indexed = 0) {  // indexed: frames in the index, -1 none
    // Row fields in the seeded order: camera, directory, file, image count, start, end, record
    // mode, alarm mask.
    Seed({"footage", std::to_string(camera), m_dir, file, std::to_string(images), start, end, std::to_string(mode),
          std::to_string(alarm)});
    // An indexed value of 0 means the index holds as many frames as the database row claims.
    if (indexed >= 0) WriteIndex(m_dir + file, CDateTime(start), indexed ? indexed : images, motion);
  }

  std::vector<Span> Build(long camera, const char* from, const char* to, long mode, long alarm,
                          const unsigned char* mask, unsigned int& total, CString& sql) {
    CDvrDatabase db(0, eDatabaseLocationDVR, 0);
    CDvrFrameIndexArray list;
    CString path;
    // 396 is the length of the motion arrays the cases pass as mask.
    CDvrFootageBuilder(-1).BuildFootageArray(&db, list, total, path, sql, camera, from, to, mode, alarm, mask, 396, 0,
                                             nullptr);
    std::vector<Span> spans;
    int64_t position = 0;
    // Positions run on across spans. With spans of frames 30..59 and 0..30, the first takes
    // positions 0..29 and the second 30..60, so total is 61.
    for (int i = 0; i < list.GetSize(); ++i) {
      CDvrFrameIndex* s = list[i];
      std::string p = static_cast<const char*>(s->m_sPath);
      EXPECT_EQ(p.rfind(m_dir, 0), 0u) << p;
      EXPECT_EQ(s->m_nFirstPosition, position);
      EXPECT_EQ(s->m_nLastPosition, position + s->m_nLastFrame - s->m_nFirstFrame);
      EXPECT_EQ(s->m_nCamera, camera);
      position = s->m_nLastPosition + 1;
      spans.push_back({p.substr(m_dir.size()), s->m_nFirstFrame, s->m_nLastFrame,
                       static_cast<const char*>(s->m_oStart.FormatGeneric()), s->m_nRecordMode});
      // The list's entries are heap objects that the caller deletes. This loop deletes each one
      // once it has been copied out.
      delete s;
    }
    // An empty list leaves position at 0, so the builder must have set total to 0.
    EXPECT_EQ(total, static_cast<unsigned>(position));
    return spans;
  }

  testkit::TempDir m_recordings;
  std::string m_dir;
};

TEST_F(FootageTest, SpansOfARange) {
  // Only cell 0 is set in the mask.
  unsigned char motion[396] = {1};
  struct Case {
    const char* name;
    long camera;
    const char* from;
    const char* to;
    long mode, alarm;
    const unsigned char* mask;
    std::vector<Span> spans;
  };
  const char* t0 = "2026-03-01 10:00:00";
  const char* t1 = "2026-03-01 10:01:00";
  const char* t2 = "2026-03-01 10:02:00";
  // Frame i lies at start + i s and both bounds are inclusive. So "trim start" takes c1a 30..59
  // and c1b 0..30. "Alternating motion" from 10:00:58 finds nothing in c1a, which has no motion,
  // and turns c1b's even frames 0, 2 and 4 into one span each. Without an index the whole
  // recording comes back and the mask is not applied.
  const std::vector<Case> cases = {
      {"inside", 1, "2026-03-01 09:59:00", "2026-03-01 10:03:30", -1, 0, nullptr,
       {{"c1a.mjp", 0, 59, t0, 1}, {"c1b.mjp", 0, 59, t1, 2}, {"c1c.mjp", 0, 59, t2, 4}}},
      {"trim start", 1, "2026-03-01 10:00:30", "2026-03-01 10:01:30", -1, 0, nullptr,
       {{"c1a.mjp", 30, 59, t0, 1}, {"c1b.mjp", 0, 30, t1, 2}}},
      {"trim end", 1, "2026-03-01 09:00:00", "2026-03-01 10:00:09", -1, 0, nullptr, {{"c1a.mjp", 0, 9, t0, 1}}},
      {"trim both", 1, "2026-03-01 10:01:10", "2026-03-01 10:01:20", -1, 0, nullptr, {{"c1b.mjp", 10, 20, t1, 2}}},
      {"outside", 1, "2026-03-01 11:00:00", "2026-03-01 12:00:00", -1, 0, nullptr, {}},
      {"other camera", 2, "2026-03-01 10:00:00", "2026-03-01 10:00:01", -1, 0, nullptr, {{"c2a.mjp", 0, 1, t0, 1}}},
      {"alternating motion", 1, "2026-03-01 10:00:58", "2026-03-01 10:01:05", -1, 0, motion,
       {{"c1b.mjp", 0, 0, t1, 2},
        {"c1b.mjp", 2, 2, "2026-03-01 10:01:02", 2},
        {"c1b.mjp", 4, 4, "2026-03-01 10:01:04", 2}}},
      {"alarm mask 4", 1, t0, "2026-03-01 10:03:00", -1, 4, nullptr, {{"c1c.mjp", 0, 59, t2, 4}}},
      {"alarm mask 2", 1, t0, "2026-03-01 10:03:00", -1, 2, nullptr, {}},
      {"constant", 1, t0, "2026-03-01 10:03:00", 0, 0, nullptr, {{"c1a.mjp", 0, 59, t0, 1}}},
      {"motion", 1, t0, "2026-03-01 10:03:00", 1, 0, nullptr, {{"c1b.mjp", 0, 59, t1, 2}}},
      {"alarm", 1, t0, "2026-03-01 10:03:00", 2, 0, nullptr, {{"c1c.mjp", 0, 59, t2, 4}}},
      {"database over index, untrimmed", 3, t0, "2026-03-01 10:01:00", -1, 0, nullptr, {{"c3a.mjp", 0, 99, t0, 1}}},
      {"database over index, trimmed", 3, "2026-03-01 10:00:10", "2026-03-01 10:01:00", -1, 0, nullptr,
       {{"c3a.mjp", 10, 59, t0, 1}}},
      {"no index: the whole recording", 4, "2026-03-01 10:00:10", "2026-03-01 10:00:20", -1, 0, motion,
       {{"c4a.mjp", 0, 59, t0, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The non-zero start value shows that Build overwrites total even when no span comes back.
    unsigned int total = 1234;
    CString sql;
    std::vector<Span> spans = Build(c.camera, c.from, c.to, c.mode, c.alarm, c.mask, total, sql);
    // A fatal assertion here returns from the whole test, so a size mismatch stops the cases that
    // follow.
    ASSERT_EQ(spans.size(), c.spans.size());
    for (size_t i = 0; i < spans.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(spans[i].file, c.spans[i].file);
      EXPECT_EQ(spans[i].first, c.spans[i].first);
      EXPECT_EQ(spans[i].last, c.spans[i].last);
      EXPECT_EQ(spans[i].start, c.spans[i].start);
      EXPECT_EQ(spans[i].mode, c.spans[i].mode);
    }
  }
}

TEST_F(FootageTest, QueryText) {
  struct Case {
    long mode, alarm;
    const char* from;
    const char* to;
    std::string filter;
    const char* shownFrom;
    const char* shownTo;
  };
  // Mode 0, 1 and 2 add a record_constant, record_motion or record_alarm filter, while -1 and 9
  // add none. A non-zero alarm adds a bitwise mask test. The shown times are the parsed input
  // written back out, so "2026-3-1 9:0:0" appears as 09:00:00 and text after a valid time is
  // dropped.
  const std::vector<Case> cases = {
      {-1, 4, "2026-03-01 10:00:00", "2026-03-01 10:05:00", " AND alarm_mask & 4 = 4 ", "2026-03-01 10:00:00",
       "2026-03-01 10:05:00"},
      {1, 0, "2026-3-1 9:0:0", "2026-03-01 10:05:00", " AND record_motion = 1 ", "2026-03-01 09:00:00",
       "2026-03-01 10:05:00"},
      {0, 3, "2026-03-01 10:00:00", "2026-03-01 10:05:00", " AND record_constant = 1  AND alarm_mask & 3 = 3 ",
       "2026-03-01 10:00:00", "2026-03-01 10:05:00"},
      {2, 0, "2026-03-01 10:00:00' OR '1'='1", "2026-03-01 10:05:00", " AND record_alarm = 1 ",
       "2026-03-01 10:00:00", "2026-03-01 10:05:00"},
      {9, 0, "2026-03-01 10:00:00", "2026-03-01 10:05:00", "", "2026-03-01 10:00:00", "2026-03-01 10:05:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    unsigned int total = 0;
    CString sql;
    Build(1, c.from, c.to, c.mode, c.alarm, nullptr, total, sql);
    // record_mode packs constant + 2×motion + 4×alarm, which is where the span modes 1, 2 and 4
    // come from.
    const std::string expected =
        "SELECT d.directory AS footage_directory, e.footage_filename AS footage_filename, e.footage_number_images AS "
        "footage_number_images, e.start_time as start_time, e.end_time as end_time, (record_constant + record_motion "
        "* 2 + record_alarm * 4) as record_mode FROM [Orvex-DVR].[dbo].[events] e, [Orvex-DVR].[dbo].[directory] d "
        "WHERE e.camera_number=1 " +
        c.filter + "  AND (e.end_time >= '" + c.shownFrom + "' AND e.start_time <='" + c.shownTo +
        "')  AND (e.directory_id = d.idx) ORDER BY e.start_time, e.idx";
    EXPECT_EQ(std::string(static_cast<const char*>(sql)), expected);
  }
  // A time that does not parse runs no query at all.
  unsigned int total = 5;
  // The non-empty starting values show that a failed parse clears both total and the query text.
  CString sql = "x";
  EXPECT_TRUE(Build(1, "not a time", "2026-03-01 10:05:00", -1, 0, nullptr, total, sql).empty());
  EXPECT_EQ(total, 0u);
  EXPECT_STREQ(sql, "");
}

// Positions continue after spans already in the list.
TEST(CDvrFootageBuilder, AddToFootageArrayChainsPositions) {
  CDvrFrameIndexArray list;
  auto* a = new CDvrFrameIndex;
  a->m_nFirstFrame = 5;
  a->m_nLastFrame = 9;
  // The range 0..-1 keeps the entry's own frames 5..9.
  CDvrFootageBuilder::AddToFootageArray(list, a, 0, -1);  // its own frames
  CDvrFootageBuilder::AddToFootageArray(list, new CDvrFrameIndex, 100, 119);
  CDvrFootageBuilder::AddToFootageArray(list, new CDvrFrameIndex, 0, 0);
  // Positions chain on: 5 frames take 0..4, the next 20 take 5..24 and the single frame takes 25.
  const int64_t expected[][4] = {{5, 9, 0, 4}, {100, 119, 5, 24}, {0, 0, 25, 25}};
  ASSERT_EQ(list.GetSize(), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(list[i]->m_nFirstFrame, expected[i][0]);
    EXPECT_EQ(list[i]->m_nLastFrame, expected[i][1]);
    EXPECT_EQ(list[i]->m_nFirstPosition, expected[i][2]);
    EXPECT_EQ(list[i]->m_nLastPosition, expected[i][3]);
    delete list[i];
  }
}

}  // namespace
}  // namespace dbtest
