// The frame loader's group rules on in-memory indexes (which frames are assembled, in which
// order, and what kind the result is), its reads from a recording file with byte-sum checks,
// and the limits on what it assembles.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestKit.h"
#include "compat/system/CMemBuf.h"
#include "compat/files/FileAccess.h"
#include "compat/files/VFSFunctions.h"
#include "recorder/recordings/CDvrFileIndex.h"
#include "recorder/recordings/CFrameLoader.h"

namespace {

// Frame n's bytes: its number, repeated 3 + n % 4 times, so that an assembly shows which
// frames it holds.
std::string Bytes(int n) { return std::string(3 + n % 4, static_cast<char>(n)); }

uint32_t Sum(const std::string& s) {
  uint32_t sum = 0;
  for (unsigned char c : s) sum += c;
  return sum;
}

// An index of the kinds (one character a frame: I=1 P=2 B=3 K=5) and its frames in memory.
struct Recording {
  CDvrFileIndex index;
  std::vector<CMemBuf*> frames;
  std::string file;  // the frames back to back, as a recording file would hold them

  Recording(const std::string& kinds, int media) {
    index.SetMediaType(static_cast<uint8_t>(media));
    for (size_t n = 0; n < kinds.size(); ++n) {
      const std::string bytes = Bytes(static_cast<int>(n));
      CDvrFrame* f = index.Frame(static_cast<long>(n));
      f->SetKind(kinds[n] == 'I' ? 1 : kinds[n] == 'P' ? 2 : kinds[n] == 'B' ? 3 : 5);
      f->SetSize(static_cast<uint32_t>(bytes.size()));
      f->SetCheckSum(Sum(bytes));
      f->SetOffset64(file.size());
      file += bytes;
      CMemBuf* buf = nullptr;
      CMemBuf::GetInstance(buf, static_cast<unsigned>(bytes.size()), nullptr);
      buf->SetBuffer(reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.data())),
                     static_cast<unsigned>(bytes.size()));
      frames.push_back(buf);
    }
    index.SetFrameCount(static_cast<int64_t>(kinds.size()));
  }
  ~Recording() {
    for (CMemBuf*& b : frames) CMemBuf::DestroyInstance(b);
  }
};

// The frame numbers an assembly holds.
std::vector<int> FramesIn(const unsigned char* p, unsigned size) {
  std::vector<int> out;
  for (unsigned at = 0; at < size;) {
    const int n = p[at];
    out.push_back(n);
    at += static_cast<unsigned>(Bytes(n).size());
  }
  return out;
}

std::vector<int> Range(int from, int to) {
  std::vector<int> v;
  for (int i = from; i <= to; ++i) v.push_back(i);
  return v;
}

std::string Repeat(const std::string& s, int n) {
  std::string out;
  while (n-- > 0) out += s;
  return out;
}

}  // namespace

TEST(CFrameLoader, GroupRules) {
  // IP: key frames at 0, 8 and 16 (media 8 picks the rule from the kind K).
  const std::string ip = "KPPPPPPPKPPPPPPPKPPP";
  // IPB: key frames at 0 and 30 of 100.
  const std::string ipb = "K" + Repeat("BBP", 9) + "BB" + "K" + Repeat("BBP", 23);
  // JPEG-style: I at 0 and 10, odd frames P, even frames B.
  const std::string jpeg = "IPBPBPBPBPIPBPBPBPBP";
  struct Case {
    const char* name;
    std::string kinds;
    int media;
    long target, last;
    int independent;
    std::vector<int> frames;
    int kind;
  };
  const std::vector<Case> cases = {
      {"IP: continue the group", ip, 8, 12, 10, 0, {11, 12}, 2},
      {"IP: independent", ip, 8, 12, 10, 1, Range(8, 12), 5},
      {"IP: last in another group", ip, 8, 12, 5, 0, Range(8, 12), 5},
      {"IP: backwards", ip, 8, 12, 13, 0, Range(8, 12), 5},
      {"IP: key frame alone", ip, 8, 8, 7, 0, {8}, 5},
      {"IP: nothing delivered", ip, 8, 3, -1, 0, Range(0, 3), 5},
      {"MPEG-2 media", ip, 2, 17, 16, 0, {17}, 2},
      {"IPB: window past the next key", ipb, 10, 12, -1, 0, Range(0, 34), 4},
      {"IPB: the next frame is held", ipb, 10, 12, 11, 0, {}, 1},
      {"IPB: key frame after its predecessor", ipb, 10, 30, 29, 0, Range(30, 98), 4},
      {"IPB: no key frame after", ipb, 10, 97, 50, 0, Range(30, 98), 4},
      {"JPEG: I frame", jpeg, 3, 10, -1, 0, {10}, 1},
      {"JPEG: P from its I", jpeg, 3, 3, -1, 0, {0, 3}, 1},
      {"JPEG: P on the held I", jpeg, 3, 3, 1, 0, {3}, 2},
      {"JPEG: P, independent", jpeg, 3, 3, 1, 1, {0, 3}, 1},
      {"JPEG: B, all held", jpeg, 3, 4, 3, 0, {4}, 3},
      {"JPEG: B from scratch", jpeg, 3, 4, -1, 0, {0, 3, 4}, 1},
      {"JPEG: B of the next group", jpeg, 3, 14, 3, 0, {10, 13, 14}, 1},
      {"JPEG: B after its I", jpeg, 3, 12, 10, 0, {11, 12}, 2},
      {"no key frame", "PPPP", 8, 2, -1, 0, {}, 1},
      {"target beyond the index", ip, 8, 20, -1, 0, {}, 1},
      {"negative target", ip, 8, -1, -1, 0, {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recording r(c.kinds, c.media);
    CFrameLoader loader;
    unsigned size = 99;
    unsigned char* p = loader.LoadFrame(c.target, c.last, &r.index, r.frames.data(), size, c.independent);
    EXPECT_EQ(FramesIn(p, size), c.frames);
    if (!c.frames.empty()) {
      EXPECT_EQ(loader.FrameType(), c.kind);
    }
    EXPECT_EQ(loader.IsCheckSumOK(), 1);
  }
}

TEST(CFrameLoader, KeyFrames) {
  struct Case {
    std::string kinds;
    int interval;
  };
  const std::vector<Case> cases = {
      {"K" + Repeat("P", 24) + "K" + Repeat("P", 24) + "K" + Repeat("P", 10), 25},
      {"PPPPPPPKPPP", 8},
      {"PPPP", 0},
      {"IPPIP", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kinds);
    Recording r(c.kinds, 8);
    CFrameLoader loader;
    EXPECT_EQ(loader.GetKeyFrameInterval(&r.index), c.interval);
  }

  // The key frame at or before a frame, read from the recording file.
  testkit::TempDir dir;
  Recording r("KPPPPKPPPP", 8);
  const std::string path = testkit::WriteFile(dir / "r.mjp", r.file);
  VFSHANDLE* file = VFSCreateFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, nullptr);
  CFrameLoader loader;
  struct KeyCase {
    long frame, moved;
    std::vector<int> frames;
  };
  const KeyCase keys[] = {{8, 5, {5}}, {5, 5, {5}}, {4, 0, {0}}};
  for (const KeyCase& k : keys) {
    int interval = 0;
    long frame = k.frame;
    unsigned size = 0;
    unsigned char* p = loader.LoadKeyFrame(interval, frame, -1, &r.index, file, size, 0, 0, nullptr);
    EXPECT_EQ(interval, 5);
    EXPECT_EQ(frame, k.moved);
    EXPECT_EQ(FramesIn(p, size), k.frames);
  }
  Recording none("PPP", 8);
  int interval = 7;
  long frame = 2;
  unsigned size = 1;
  loader.LoadKeyFrame(interval, frame, -1, &none.index, file, size, 0, 0, nullptr);
  EXPECT_EQ(interval, 7);
  EXPECT_EQ(frame, -1);
  EXPECT_EQ(size, 0u);
  VFSCloseHandle(file);
}

TEST(CFrameLoader, ReadsTheRecordingFile) {
  testkit::TempDir dir;
  Recording r("KPPPPPPPKPPP", 8);
  r.index.Frame(10)->SetCheckSum(1);  // stored sum differs from the bytes
  r.index.Frame(11)->SetOffset64(r.file.size() - 2);  // runs past the end of the file
  const std::string path = testkit::WriteFile(dir / "r.mjp", r.file);
  VFSHANDLE* file = VFSCreateFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, nullptr);
  struct Case {
    long target;
    std::vector<int> frames;
    int checksumOK;
  };
  const Case cases[] = {{3, Range(0, 3), 1}, {9, {8, 9}, 1}, {10, {8, 9, 10}, 0}, {11, {8, 9, 10}, 0}};
  CFrameLoader loader;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    unsigned size = 0;
    unsigned char* p = loader.LoadFrame(c.target, -1, &r.index, file, size, 0, nullptr);
    EXPECT_EQ(FramesIn(p, size), c.frames);  // a bad sum still delivers; a short read drops the frame
    EXPECT_EQ(loader.IsCheckSumOK(), c.checksumOK);
  }
  // A frame larger than the caller's buffer is not read into it.
  unsigned char small[4];
  EXPECT_EQ(loader.ReadFrame(small, 2, sizeof small), 0u);
  EXPECT_EQ(loader.ReadFrame(small, 0, sizeof small), 3u);
  VFSCloseHandle(file);
}

TEST(CFrameLoader, RefusesOversizedGroups) {
  // Sixteen frames of the largest size: more than one load may assemble.
  Recording r("KPPPPPPPPPPPPPPP", 8);
  for (long n = 0; n < 16; ++n) r.index.Frame(n)->SetSize(CDvrFileIndex::kMaxFrameSize);
  CFrameLoader loader;
  unsigned size = 1;
  loader.LoadFrame(15, -1, &r.index, r.frames.data(), size, 1);
  EXPECT_EQ(size, 0u);
  // In-memory frames of another size than recorded are not copied.
  Recording m("KPP", 8);
  m.index.Frame(1)->SetSize(100);
  unsigned char* p = loader.LoadFrame(2, -1, &m.index, m.frames.data(), size, 1);
  EXPECT_EQ(FramesIn(p, size), (std::vector<int>{0, 2}));
}
