// Recording index files: every generation loads, every damaged file is refused with its
// report and leaves the index empty, Save round-trips, and the record array grows on demand.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "DatabaseTestSupport.h"
#include "IndexFixtures.h"
#include "ServerProcess.h"
#include "TestKit.h"
#include "recorder/recordings/CDvrFileIndex.h"

using namespace indexfix;

namespace {

struct Loaded {
  int result;
  int64_t count, capacity, version;
};

Loaded LoadBytes(CDvrFileIndex& index, const std::string& path, const std::string& bytes) {
  testkit::WriteFile(path, bytes);
  const int r = index.Load(path.c_str(), 0, nullptr, 0);
  return {r, index.FrameCount(), index.GetArraySize(), index.Version()};
}

// Damaged files are reported in the system audit trail of the recorder database.
class CDvrFileIndexDamaged : public dbtest::DatabaseTest {
 protected:
  // The newest audit row as "source|level|category|details", or "" when there is none.
  std::string LastAuditRow() {
    return Query("ORVEX-DVR",
                 "SELECT source, error_level, category, details FROM audit WHERE idx = (SELECT MAX(idx) FROM audit)");
  }
};

}  // namespace

TEST(CDvrFileIndex, LoadsEveryGeneration) {
  struct Case {
    const char* name;
    std::string bytes;
    int64_t version;
    uint32_t flags;      // record-mode flags of every record
    uint64_t sequence1;  // sequence number of record 1
    double rate;         // the double at 24
    uint8_t grid1;       // cell 0 of grid 1
  };
  std::vector<Rec> recs = Records(3);
  recs[1].flags = 0x00040001;  // kept only by the versions that store per-record flags
  Header h;
  h.mode = 0x00000202;
  Header h2;
  h2.mode = 1;  // mode number: motion
  const std::vector<Case> cases = {
      {"v-6", File(-6, RawBlock(-6, recs, h)), -6, 0, 1, 1.0, 128},
      {"v-6 stored raw", File(-6, RawBlock(-6, recs, h), {.compress = false}), -6, 0, 1, 1.0, 128},
      {"v-5", File(-5, RawBlock(-5, recs, h)), -5, 0, 1, 1.0, 128},
      {"v-4", File(-4, RawBlock(-4, recs, h)), -4, 0x202, 1, 1.0, 128},
      {"v-3 stored raw", File(-3, RawBlock(-3, recs, h), {.compress = false}), -3, 0x202, 1, 1.0, 128},
      {"v-3", File(-3, RawBlock(-3, recs, h)), -3, 0x202, 1, 1.0, 128},
      {"v-2 mode 1", File(-2, RawBlock(-2, recs, h2)), -2, 0x02020202, 1, 1.0, 0},
      {"unversioned", OldFile(recs, {.mode = 2}), -1, 0x04040404, 2, 300.0, 0},
  };
  testkit::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CDvrFileIndex index;
    Loaded l = LoadBytes(index, dir / "a.Idx", c.bytes);
    ASSERT_EQ(l.result, 1);
    EXPECT_EQ(l.version, c.version);
    EXPECT_EQ(l.count, 3);
    EXPECT_EQ(l.capacity, 3);
    for (int i = 0; i < 3; ++i) {
      const CDvrFrame* f = index.Frame(i);
      const uint32_t flags = c.flags ? c.flags : recs[i].flags;
      EXPECT_EQ(f->RecordModeFlags(), flags) << i;
      EXPECT_EQ(f->Offset64(), recs[i].offset) << i;
      EXPECT_EQ(f->Size(), recs[i].size);
      EXPECT_EQ(f->CheckSum(), recs[i].checksum);
      EXPECT_DOUBLE_EQ(f->Time().m_dt, recs[i].date);
    }
    EXPECT_EQ(index.Frame(1)->Sequence(), c.sequence1);
    EXPECT_DOUBLE_EQ(index.Frame(1)->Rate(), c.rate);
    EXPECT_EQ(index.Frame(1)->GetMotionFlag(1)[0], c.grid1);
    if (c.version == -1) {
      EXPECT_EQ(index.m_nTicks, 25);
      EXPECT_EQ(index.Frame(2)->Kind(), 1);
      EXPECT_EQ(index.Frame(2)->HeaderValue(), 3u);
    } else {
      EXPECT_EQ(index.m_nTicks, 77);
      EXPECT_EQ(index.MediaType(), 8);
      EXPECT_EQ(index.Frame(0)->Kind(), 5);
      EXPECT_DOUBLE_EQ(index.GetAdjustedFPS(), 25.0);
    }
  }
}

TEST_F(CDvrFileIndexDamaged, RefusesDamagedFiles) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* reason;  // null: refused without a report
    bool unknownName;    // reported as "Unknown Filename"
  };
  const std::vector<Rec> recs = Records(3);
  const std::string raw6 = RawBlock(-6, recs);
  const std::string raw3 = RawBlock(-3, recs);
  std::string flipped = raw3;
  flipped[40] ^= 0x10;  // inside a record: the byte sum no longer matches
  std::vector<Rec> zeroSize = recs, hugeSize = recs;
  zeroSize[2].size = 0;
  hugeSize[1].size = 31457281;
  Header many, negative, moreThanHeld;
  many.count = 5000001;
  negative.count = -2;
  moreThanHeld.count = 40;  // the block holds three records
  std::string shortStream = File(-3, raw3);
  shortStream.resize(shortStream.size() - 5);  // a cut deflate stream ...
  PutAt<uint32_t>(shortStream, 8, static_cast<uint32_t>(shortStream.size() - 12));  // ... of consistent size
  // The newest version is inflated straight into the records: the same refusals apply.
  std::string flipped6 = raw6;
  flipped6[40] ^= 0x10;
  std::string shortStream6 = File(-6, raw6);
  shortStream6.resize(shortStream6.size() - 16 - 5);
  PutAt<uint32_t>(shortStream6, 8, static_cast<uint32_t>(shortStream6.size() - 12));
  shortStream6 += Md5(shortStream6.substr(12));
  OldHeader longName, tooMany;
  longName.name = std::string(4097, 'n');
  tooMany.count = 5001;
  std::vector<Rec> oldHuge = Records(5001);
  std::vector<Rec> oldBad = recs;
  oldBad[2].size = 31457281;
  std::string zero(16, '\0'), minusOne(16, '\0'), big(16, '\0');
  PutAt<int32_t>(minusOne, 0, -1);
  PutAt<int32_t>(big, 0, 65000);
  std::string tinyRaw;  // R = 8: no room for a header and a sum
  Put<int32_t>(tinyRaw, -3);
  Put<uint32_t>(tinyRaw, 8);
  Put<uint32_t>(tinyRaw, 0);
  tinyRaw += std::string(8, '\0');

  const std::vector<Case> cases = {
      {"one byte short", File(-6, raw6, {.fileSizeDelta = -1}), "File size is invalid.", false},
      {"one byte long", File(-3, raw3, {.fileSizeDelta = 1}), "File size is invalid.", false},
      {"digest", File(-5, RawBlock(-5, recs), {.badDigest = true}), "MD5 Checksum Failed.", false},
      {"byte sum", File(-3, flipped, {.compress = false}), "Checksum Error.", false},
      {"raw size above the stream", File(-4, RawBlock(-4, recs), {.rawSizeDelta = 1}), "Checksum Error.", false},
      {"raw size below the stream", File(-4, RawBlock(-4, recs), {.rawSizeDelta = -1}), "Checksum Error.", false},
      {"cut stream", shortStream, "Checksum Error.", false},
      {"newest: digest", File(-6, raw6, {.badDigest = true}), "MD5 Checksum Failed.", false},
      {"newest: byte sum", File(-6, flipped6), "Checksum Error.", false},
      {"newest: raw size above the stream", File(-6, raw6, {.rawSizeDelta = 1}), "Checksum Error.", false},
      {"newest: raw size below the stream", File(-6, raw6, {.rawSizeDelta = -1}), "Checksum Error.", false},
      {"newest: cut stream", shortStream6, "Checksum Error.", false},
      {"newest: more images than held", File(-6, RawBlock(-6, recs, moreThanHeld)), "Invalid Num Images.", false},
      {"raw size beyond deflate", File(-3, raw3, {.rawSizeDelta = 200000000}), "File size is invalid.", false},
      {"no room for header", tinyRaw, "File size is invalid.", false},
      {"too many images", File(-6, RawBlock(-6, {}, many)), "Invalid Num Images.", false},
      {"negative images", File(-6, RawBlock(-6, {}, negative)), "Invalid Num Images.", false},
      {"truncated block", File(-3, RawBlock(-3, recs, moreThanHeld), {.compress = false}), "Invalid Num Images.",
       false},
      {"longer block", File(-2, RawBlock(-2, recs) + "xx", {.compress = false}), "Checksum Error.", false},
      {"zero image size", File(-4, RawBlock(-4, zeroSize)), "Invalid Image Size.", false},
      {"huge image size", File(-6, RawBlock(-6, hugeSize)), "Invalid Image Size.", false},
      {"no images", File(-6, RawBlock(-6, {})), nullptr, false},
      {"old: long name", OldFile(recs, longName), "Pre-2.0 serialization. Filename is greater than MAX_PATH.", true},
      {"old: 5001 images", OldFile(oldHuge), "Invalid Num Images.", false},
      {"old: huge image size", OldFile(oldBad), "Invalid Image Size.", false},
      {"old: no images", OldFile({}), nullptr, false},
      {"old: cut short", OldFile(recs).substr(0, 80), nullptr, false},
      {"first value 0", zero, "Pre-2.0 serialization. Invalid m_nTicks.", true},
      {"first value -1", minusOne, "Pre-2.0 serialization. Invalid m_nTicks.", true},
      {"first value 65000", big, "Pre-2.0 serialization. Invalid m_nTicks.", true},
      {"empty file", "", nullptr, false},
  };
  testkit::TempDir dir;
  const std::string path = dir / "b.Idx";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CDvrFileIndex index;
    index.Frame(10);  // storage to be freed by a report
    const std::string before = LastAuditRow();
    Loaded l = LoadBytes(index, path, c.bytes);
    EXPECT_EQ(l.result, 0);
    EXPECT_EQ(l.count, 0);
    const std::string report = LastAuditRow();
    if (!c.reason) {
      EXPECT_EQ(report, before);
      continue;
    }
    EXPECT_EQ(l.capacity, 0);
    const std::string expected = std::string(c.reason) + ".Filename = " + (c.unknownName ? "Unknown Filename" : path);
    EXPECT_EQ(report, "ORVEX Server|20|###f|" + expected + "\n");
  }
  CDvrFileIndex index;
  EXPECT_EQ(index.Load((dir / "missing.Idx").c_str(), 0, nullptr, 0), 0);
  // The size test is skipped on request.
  testkit::WriteFile(path, File(-3, raw3, {.fileSizeDelta = 7}));
  EXPECT_EQ(index.Load(path.c_str(), 0, nullptr, 1), 1);
}

TEST(CDvrFileIndex, SaveWritesVersionSixThatLoadsBack) {
  CDvrFileIndex index;
  index.m_nTicks = 1234;
  index.SetFrameRate10(150.0);
  index.SetRateValue(2.5);
  index.SetHeaderValue(42);
  index.SetModeFlags(0x01010101);
  index.SetMediaType(7);
  for (int i = 0; i < 500; ++i) {
    CDvrFrame* f = index.Frame(i);
    f->SetKind(i % 25 ? 2 : 5);
    f->SetSize(1000 + i);
    f->SetOffset64(40 + 7000ull * i);
    f->SetSequence(i);
    f->SetTime(CDateTime(2026, 3, 1, 10, 0, i % 60, i % 1000));
    f->GetMotionFlag(2)[5] = static_cast<unsigned char>(i);
  }
  index.SetFrameCount(500);
  testkit::TempDir dir;
  const std::string path = dir / "Index/c.Idx";
  const long written = index.Save(path.c_str(), 0, nullptr);
  ASSERT_GT(written, 28);
  const std::string bytes = testkit::ReadFile(path);
  ASSERT_EQ(static_cast<long>(bytes.size()), written);
  uint32_t stored;
  std::memcpy(&stored, bytes.data() + 8, 4);
  EXPECT_EQ(bytes.size(), stored + 28u);
  EXPECT_EQ(bytes.substr(bytes.size() - 16), Md5(bytes.substr(12, stored)));

  CDvrFileIndex back;
  ASSERT_EQ(back.Load(path.c_str(), 0, nullptr, 0), 1);
  EXPECT_EQ(back.Version(), -6);
  EXPECT_EQ(back.FrameCount(), 500);
  EXPECT_EQ(back.m_nTicks, 1234);
  EXPECT_EQ(back.MediaType(), 7);
  EXPECT_EQ(back.HeaderValue(), 42);
  EXPECT_DOUBLE_EQ(back.RateValue(), 2.5);
  for (int i : {0, 1, 25, 499}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(std::memcmp(back.Frame(i)->Bytes(), index.Frame(i)->Bytes(), CDvrFrame::kSize), 0);
  }
}

TEST(CDvrFileIndex, FrameGrowsTheArray) {
  struct Case {
    int64_t before;  // capacity first ensured
    int64_t i;
    int64_t capacity;
    int64_t record;  // index of the returned record
  };
  const Case cases[] = {
      {0, -5, 300, 0},      {0, 0, 300, 0},     {0, 299, 300, 299}, {0, 300, 600, 300},
      {0, 1000, 1200, 1000}, {10, 10, 20, 10},  {10, 9, 10, 9},     {600, 601, 1200, 601},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.i);
    CDvrFileIndex index;
    if (c.before) index.EnsureArraySize(c.before);
    CDvrFrame* f = index.Frame(c.i);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(index.GetArraySize(), c.capacity);
    // The record returned is record c.record: a mark written through it is read there.
    f->SetSequence(777);
    EXPECT_EQ(index.Frame(c.record)->Sequence(), 777u);
    if (c.record != 0) EXPECT_NE(index.Frame(0)->Sequence(), 777u);
    // New records are initialised: kind 1, constant recording, no motion in grid 0.
    EXPECT_EQ(f->Kind(), 1);
    EXPECT_EQ(f->RecordModeFlags(), 1u);
    EXPECT_DOUBLE_EQ(f->Rate(), 1.0);
    EXPECT_EQ(f->GetMotionFlag(0)[395], CDvrFrame::kNoMotion);
    EXPECT_EQ(index.FrameCount(), 0);
  }
}

TEST(CDvrFrame, RecordModes) {
  struct Case {
    uint32_t flags;
    long stream;
    long mode;
  };
  const Case cases[] = {
      {0x00040001, 4, 2}, {0x00040001, 0, 0}, {0x00040001, 2, 2}, {0x00040001, 1, 4}, {0x00040001, 7, 4},
      {0x00040001, -1, 4}, {0x02020202, 3, 1}, {0x00000006, 0, 2}, {0x00000300, 4, 1}, {0, 4, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.flags << " stream " << c.stream);
    CDvrFrame f;
    f.SetRecordModeFlags(c.flags);
    EXPECT_EQ(f.GetRecordMode(c.stream), c.mode);
  }
  EXPECT_EQ(CDvrFileIndex::MigrateMode(0), 0x01010101);
  EXPECT_EQ(CDvrFileIndex::MigrateMode(2), 0x04040404);
  EXPECT_EQ(CDvrFileIndex::MigrateMode(7), static_cast<int32_t>(0x80808080u));
}

TEST(CDvrFrame, MotionCheck) {
  struct Case {
    const char* name;
    int cell;        // the one non-zero mask cell
    uint8_t mask;    // its value
    uint8_t level;   // the grid's value in that cell
    long cells;      // cells tested
    bool match;
  };
  const Case cases[] = {
      {"level reached", 5, 0x85, 0x05, 396, true},      {"level above", 5, 0x85, 0x7F, 396, true},
      {"level below", 5, 0x85, 0x04, 396, false},       {"no motion cell", 5, 0x01, 0x80, 396, false},
      {"cell beyond n", 5, 0x01, 0x10, 5, false},        {"cell within n", 4, 0x01, 0x10, 5, true},
      {"n zero", 0, 0x01, 0x10, 0, false},              {"n negative is all", 395, 0x01, 0x10, -3, true},
      {"n above 396 is all", 395, 0x01, 0x10, 1000, true}, {"mask zero level zero", 5, 0x00, 0x00, 396, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CDvrFrame f;
    unsigned char mask[396] = {};
    mask[c.cell] = c.mask;
    f.GetMotionFlag(0)[c.cell] = c.level;
    EXPECT_EQ(f.CheckForFrameMotion(mask, c.cells, 0), c.match);
    // Streams 4 and above read grid 0, other streams their own grid.
    EXPECT_EQ(f.CheckForFrameMotion(mask, c.cells, 5), c.match);
    EXPECT_FALSE(f.CheckForFrameMotion(mask, c.cells, 1));  // grid 1 is all zero
  }
}

TEST(CDvrFileIndex, AppendIndexAddsAfterTheCount) {
  CDvrFileIndex a, b;
  a.EnsureArraySize(3);
  a.SetFrameCount(3);
  for (int i = 0; i < 290; ++i) b.Frame(i)->SetSequence(1000 + i);
  b.SetFrameCount(290);
  a.AppendIndex(b);
  EXPECT_EQ(a.FrameCount(), 293);
  EXPECT_EQ(a.GetArraySize(), 3 + 300);  // grown by the other's capacity
  EXPECT_EQ(a.Frame(2)->Sequence(), 0u);
  EXPECT_EQ(a.Frame(3)->Sequence(), 1000u);
  EXPECT_EQ(a.Frame(292)->Sequence(), 1289u);
}

TEST_F(CDvrFileIndexDamaged, DamagedFieldsReadSafely) {
  // Values no recorder writes, as damaged files hold them: the file loads and they read as
  // harmless ones.
  const std::vector<Rec> recs = Records(12);
  testkit::TempDir dir;
  const std::string path = dir / "d.Idx";

  std::string old = OldFile(recs);
  PutAt<uint32_t>(old, old.size() - 24 * recs.size() + 8, 0x3F000000);  // the first record's date status
  CDvrFileIndex index;
  ASSERT_EQ(LoadBytes(index, path, old).result, 1);
  EXPECT_EQ(index.Frame(0)->Time().GetStatus(), COleDateTime::invalid);
  EXPECT_EQ(index.Frame(1)->Time().GetStatus(), COleDateTime::valid);

  for (double rate : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(rate);
    Header h;
    h.fps10 = rate;
    CDvrFileIndex odd;
    ASSERT_EQ(LoadBytes(odd, path, File(-6, RawBlock(-6, recs, h))).result, 1);
    EXPECT_FALSE(odd.CheckVariableFPS());
    odd.GetAverageFPS();
  }

  // Without the exact size test, stored bytes announced beyond the file's end are refused
  // before anything is allocated for them.
  std::string beyond = File(-3, RawBlock(-3, recs));
  PutAt<uint32_t>(beyond, 4, 0xFFFFFF00u);
  PutAt<uint32_t>(beyond, 8, 0xFFFFFF00u);
  testkit::WriteFile(path, beyond);
  CDvrFileIndex refused;
  EXPECT_EQ(refused.Load(path.c_str(), 0, nullptr, 1), 0);
  EXPECT_EQ(LastAuditRow(), "ORVEX Server|20|###f|File size is invalid..Filename = " + path + "\n");
}

namespace {

// Resident memory of this process, KiB: the peak since the last reset when the kernel can
// reset it, else the current figure.
long ResidentKB(const char* field) {
  FILE* f = fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long kb = -1;
  const size_t n = strlen(field);
  while (fgets(line, sizeof line, f)) {
    if (strncmp(line, field, n) == 0) kb = atol(line + n);
  }
  fclose(f);
  return kb;
}

bool ResetPeak() {
  FILE* f = fopen("/proc/self/clear_refs", "w");
  if (!f) return false;
  const bool ok = fputs("5", f) >= 0;
  return fclose(f) == 0 && ok;
}

}  // namespace

TEST(CDvrFileIndex, MemoryFollowsTheFileNotTheRecordSize) {
  // A million frames of a version -2 motion recording: about 1.5 MB on disk, 464 MB raw.
  testkit::TempDir work;
  const std::string path = work / "big.Idx";
  testkit::ProgramResult gen = testkit::RunProgram({ORVEX_RECGEN, "--index-only", path, "--frames", "1000000", "--index-version", "-2",
                                  "--fps", "25"});
  ASSERT_EQ(gen.status, 0) << gen.output;
  const bool peak = ResetPeak();
  const char* field = peak ? "VmHWM:" : "VmRSS:";
  const long before = ResidentKB(field);
  CDvrFileIndex index;
  ASSERT_EQ(index.Load(path.c_str(), 0, nullptr, 0), 1);
  const long grown = ResidentKB(field) - before;
  ASSERT_EQ(index.FrameCount(), 1000000);
  // About 90 bytes a record; the bound leaves room for the sanitizers' own bookkeeping.
  EXPECT_LT(grown, 256L * 1024) << (peak ? "peak" : "resident") << " growth in KiB";
  // The values are those of the file.
  const CDvrFrame* last = index.Frame(999999);
  EXPECT_EQ(last->Size(), 6000u);
  EXPECT_EQ(last->Sequence(), 999999u);
  EXPECT_EQ(last->RecordModeFlags(), 0x02020202u);
  EXPECT_EQ(last->Offset64(), last->Offset32());
  EXPECT_EQ(last->GetMotionFlag(0)[(999999 / 25) % 396], 40);
  EXPECT_EQ(last->GetMotionFlag(0)[(999999 / 25 + 1) % 396], CDvrFrame::kNoMotion);
  EXPECT_EQ(last->GetMotionFlag(1)[0], 0);
  EXPECT_EQ(index.Frame(25)->Kind(), 5);
  EXPECT_EQ(index.Frame(26)->Kind(), 2);
  EXPECT_LE(index.GridSetCount(), 400u);
}

namespace {

// The grid-set hash the index once pooled its sets with: fixed and public, so a file's author
// could aim every set of a file at one value of it.
uint64_t PublicGridHash(const unsigned char* p, size_t n) {
  uint64_t h[4] = {0x9E3779B97F4A7C15ull, 0xC2B2AE3D27D4EB4Full, 0x165667B19E3779F9ull, 0x27D4EB2F165667C5ull};
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    for (int k = 0; k < 4; ++k) {
      uint64_t w;
      std::memcpy(&w, p + i + 8 * k, 8);
      h[k] = (h[k] ^ w) * 0xFF51AFD7ED558CCDull;
    }
  }
  uint64_t r = h[0] ^ (h[1] >> 17) ^ (h[2] << 13) ^ (h[3] >> 29);
  for (; i < n; ++i) r = (r ^ p[i]) * 0x100000001B3ull;
  return r ^ (r >> 31);
}

constexpr size_t kGridSetBytes = CDvrFrame::kSize - CDvrFrame::kGridOffset;

// Grid set number i of a file, all cells quiet but two words of grid 0. Aimed: the second word
// undoes the first in the public hash's first lane, so every set has the same public hash.
// Otherwise the second word varies on its own: as many distinct sets, hashing apart.
std::string GridSet(uint64_t i, bool aimed) {
  constexpr uint64_t kLane = 0x9E3779B97F4A7C15ull, kMul = 0xFF51AFD7ED558CCDull;
  constexpr uint64_t kQuiet = 0x8080808080808080ull;
  std::string s(kGridSetBytes, static_cast<char>(CDvrFrame::kNoMotion));
  const uint64_t first = kQuiet ^ ((i + 1) * 0x9E3779B97F4A7C15ull);
  const uint64_t second = aimed ? (((kLane ^ kQuiet) * kMul) ^ kQuiet) ^ ((kLane ^ first) * kMul)
                                : kQuiet ^ ((i + 1) * 0xD6E8FEB86659FD93ull);
  PutAt(s, 0, first);
  PutAt(s, 32, second);
  return s;
}

// A version -6 file of n records whose grid sets are the first n / 2 sets, twice over (the
// repeats apart, so only the pool can find them again).
std::vector<Rec> GridRecords(int n, bool aimed) {
  std::vector<Rec> recs = Records(n);
  for (int i = 0; i < n; ++i) recs[i].grids = GridSet(i % (n / 2), aimed);
  return recs;
}

// Seconds of the fastest of three loads of path into index.
double LoadSeconds(CDvrFileIndex& index, const std::string& path) {
  double best = 1e9;
  for (int round = 0; round < 3; ++round) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(index.Load(path.c_str(), 0, nullptr, 0), 1);
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

// Two files of as many records and distinct grid sets: one ordinary, one whose sets all have
// one public hash. The pool's hash is the default again after each test.
class CDvrFileIndexGridPool : public testing::Test {
 protected:
  static constexpr int kRecords = 32000;
  void SetUp() override {
    aimed = GridRecords(kRecords, true);
    testkit::WriteFile(ordinaryPath, File(-6, RawBlock(-6, GridRecords(kRecords, false))));
    testkit::WriteFile(aimedPath, File(-6, RawBlock(-6, aimed)));
  }
  void TearDown() override { CDvrFileIndex::SetGridHashForTest(nullptr); }

  // Every record of the aimed file reads back with its own grids.
  void ExpectAimedGrids(CDvrFileIndex& index) {
    ASSERT_EQ(index.FrameCount(), kRecords);
    for (int i = 0; i < kRecords; ++i) {
      ASSERT_EQ(std::memcmp(index.Frame(i)->Bytes() + CDvrFrame::kGridOffset, aimed[i].grids.data(), kGridSetBytes),
                0)
          << i;
      ASSERT_EQ(index.Frame(i)->Sequence(), static_cast<uint64_t>(i));
    }
  }

  testkit::TempDir dir;
  const std::string ordinaryPath = dir / "ordinary.Idx", aimedPath = dir / "aimed.Idx";
  std::vector<Rec> aimed;
};

}  // namespace

TEST_F(CDvrFileIndexGridPool, SetsAimedAtOneHashLoadLikeOrdinaryOnes) {
  // Recording folders may come from elsewhere: a file whose grid sets all share one hash
  // must not turn pooling them quadratic and hold a request's thread for minutes.
  const uint64_t target = PublicGridHash(reinterpret_cast<const unsigned char*>(aimed[0].grids.data()), kGridSetBytes);
  for (int i = 1; i < kRecords / 2; ++i)
    ASSERT_EQ(PublicGridHash(reinterpret_cast<const unsigned char*>(aimed[i].grids.data()), kGridSetBytes), target) << i;

  CDvrFileIndex index;
  const double reference = LoadSeconds(index, ordinaryPath);
  const double seconds = LoadSeconds(index, aimedPath);
  std::printf("ordinary file %.3f s, aimed sets %.3f s\n", reference, seconds);
  // Generous: a loaded machine slows one load more than another, a quadratic pool by far more.
  EXPECT_LT(seconds, 10 * reference + 1.0) << "ordinary file " << reference << " s";
  // Every distinct set is held once (and the new-record set besides).
  EXPECT_EQ(index.GridSetCount(), kRecords / 2 + 1u);
  ExpectAimedGrids(index);
}

TEST_F(CDvrFileIndexGridPool, EveryRecordCostsABoundedSearchWhateverTheHash) {
  // However the pool's hash falls (a key that is known, or a hash that puts every set on one
  // slot), a set is looked for within a bounded run of slots and held unshared past it.
  const struct {
    const char* name;
    CDvrFileIndex::GridHash hash;
  } cases[] = {
      {"the public hash", PublicGridHash},
      {"one value for every set", [](const unsigned char*, size_t) -> uint64_t { return 0x5A5A5A5A5A5A5A5Aull; }},
  };
  CDvrFileIndex index;
  const double reference = LoadSeconds(index, ordinaryPath);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CDvrFileIndex::SetGridHashForTest(c.hash);
    const double seconds = LoadSeconds(index, aimedPath);
    std::printf("%s: ordinary file %.3f s, aimed sets %.3f s\n", c.name, reference, seconds);
    EXPECT_LT(seconds, 10 * reference + 1.0) << "ordinary file " << reference << " s";
    // The sets that found room are still shared; the rest are held once per record.
    EXPECT_GT(index.GridSetCount(), kRecords / 2 + 1u);
    EXPECT_LT(index.GridSetCount(), kRecords + 1u);
    ExpectAimedGrids(index);
  }
}
