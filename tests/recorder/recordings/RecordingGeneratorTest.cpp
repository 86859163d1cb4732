// The demo recordings generator end to end: from an ffmpeg clip to recording files, index
// files of every generation and database rows that the footage lists and the frame loader
// read back, and whose assembled frames ffprobe decodes.
#include <gtest/gtest.h>

#include <unistd.h>

#include "DatabaseTestSupport.h"
#include "common/database/CDvrDatabase.h"
#include "common/util/GetIndexFileNameFromMJPGFileName.h"
#include "compat/files/FileAccess.h"
#include "compat/files/VFSFunctions.h"
#include "recorder/recordings/CDvrFileIndex.h"
#include "recorder/recordings/CDvrFootageBuilder.h"
#include "recorder/recordings/CFrameLoader.h"

namespace dbtest {
namespace {

// command -v exits with 0 only when the shell finds the program.
bool HaveProgram(const char* name) { return RunProgram({"sh", "-c", std::string("command -v ") + name}).status == 0; }

std::string MakeClip(const std::string& path, int gop) {
  // This makes 2 s at 10 fps, 20 frames, with a key frame every gop frames and no B-frames,
  // written as a raw H.264 stream. aud=1 and repeat-headers=1 add access unit delimiters and
  // resend the parameter sets at each key frame. A gop of 1 makes every frame intra.
  ProgramResult r = RunProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                "testsrc=size=160x120:rate=10", "-t", "2", "-c:v", "libx264", "-profile:v", "baseline",
                                "-g", std::to_string(gop), "-bf", "0", "-x264-params", "aud=1:repeat-headers=1",
                                "-pix_fmt", "yuv420p", "-f", "h264", path});
  EXPECT_EQ(r.status, 0) << r.output;
  return path;
}

class RecordingGeneratorTest : public DatabaseTest {};

TEST_F(RecordingGeneratorTest, FootageReadsBack) {
  if (!HaveProgram("ffmpeg") || !HaveProgram("ffprobe")) GTEST_SKIP() << "ffmpeg is not installed";
  testkit::TempDir work;
  const std::string out = work / "media";
  ProgramResult gen = RunProgram({ORVEX_RECGEN, "--clip", MakeClip(work / "clip.h264", 10), "--intra-clip",
                                  MakeClip(work / "intra.h264", 1), "--out", out, "--cameras", "1,2", "--start",
                                  "2026-03-01 10:00:00", "--minutes", "1", "--segment-seconds", "10", "--width",
                                  "160", "--height", "120", "--seed", ORVEX_SQL_SEED, "--data-dir", DataDir()});
  ASSERT_EQ(gen.status, 0) << gen.output;

  // Six recordings a camera, one index generation each.
  CDvrDatabase db(0, eDatabaseLocationDVR, 0);
  CDvrFrameIndexArray list;
  unsigned int total = 0;
  CString path, sql;
  // One minute in 10-second segments gives six recordings.
  CDvrFootageBuilder(-1).BuildFootageArray(&db, list, total, path, sql, 1, "2026-03-01 10:00:05",
                                           "2026-03-01 10:00:54", -1, 0, nullptr, 0, 0, nullptr);
  ASSERT_EQ(list.GetSize(), 6);
  // The first recording gives frames 50..99, the four middle ones 100 each and the last one 0..49,
  // so 50 + 400 + 50 = 500.
  EXPECT_EQ(total, 500u);  // 10:00:05.0 .. 10:00:54.9 at 10 frames a second
  const int64_t versions[] = {-6, -5, -4, -3, -2, -1};
  for (int i = 0; i < list.GetSize(); ++i) {
    SCOPED_TRACE(i);
    CDvrFrameIndex* span = list[i];
    EXPECT_NE(std::string(span->m_sPath).find("/cam02/"), std::string::npos);
    CDvrFileIndex index;
    ASSERT_EQ(index.Load(GetIndexFileNameFromMJPGFileName(&span->m_sPath), 0, nullptr, 0), 1);
    // Each recording of the camera has a different index generation, from -6 to -1.
    EXPECT_EQ(index.Version(), versions[(i + 6) % 6]);
    EXPECT_EQ(index.FrameCount(), 100);
    // Record modes cycle 1, 2, 4 from one recording to the next.
    EXPECT_EQ(span->m_nRecordMode, i % 3 == 0 ? 1 : i % 3 == 1 ? 2 : 4);
  }

  // A frame of the second recording, with what precedes it in its group, decodes.
  CDvrFileIndex index;
  ASSERT_EQ(index.Load(GetIndexFileNameFromMJPGFileName(&list[1]->m_sPath), 0, nullptr, 0), 1);
  VFSHANDLE* file = VFSCreateFile(list[1]->m_sPath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, nullptr);
  CFrameLoader loader;
  unsigned size = 0;
  // With a key frame every 10 frames, frame 15 is assembled from key frame 10 onward, which is why
  // the type is 5 and ffprobe counts 6 frames.
  const unsigned char* p = loader.LoadFrame(15, -1, &index, file, size, 0, nullptr);
  EXPECT_EQ(loader.FrameType(), 5);
  EXPECT_EQ(loader.IsCheckSumOK(), 1);
  ASSERT_GT(size, 40u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p) + 16, 4), "264K");
  std::string annexB;
  // Each record is a 40-byte header, with the payload length at byte 20 in host order, followed by
  // the payload. Joining the payloads gives back a plain stream for ffprobe. memcpy avoids an
  // unaligned read.
  for (unsigned at = 0; at + 40 <= size;) {
    uint32_t length;
    std::memcpy(&length, p + at + 20, 4);
    annexB.append(reinterpret_cast<const char*>(p) + at + 40, length);
    at += 40 + length;
  }
  VFSCloseHandle(file);
  testkit::WriteFile(work / "group.h264", annexB);
  ProgramResult probe = RunProgram({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                                    "-show_entries", "stream=nb_read_frames,width", "-of", "csv=p=0",
                                    work / "group.h264"});
  EXPECT_EQ(probe.status, 0) << probe.output;
  // The output is width 160 and 6 decoded frames, frames 10 through 15.
  EXPECT_EQ(probe.output, "160,6\n");
  for (int i = 0; i < list.GetSize(); ++i) delete list[i];
}

}  // namespace
}  // namespace dbtest
