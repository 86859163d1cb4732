// orvex-recgen: writes demo recordings as the recorder would leave them, for scripts/run and
// tests: recording files of H.264 frames (each a 40-byte bitmap header with the FourCC
// "264K" or "264P" and the payload length, then the Annex B access unit), an index file for
// each under "Index/" (the index generations in turn: -6, -5, -4, -3, -2 and, when an
// all-intra clip is given, the unversioned one), and the recordings' rows in the recorder
// database through the SQL Server stand-in's seed tool.
//
// Usage: orvex-recgen --clip FILE [--intra-clip FILE] --out DIR [--cameras 1,2]
//                     [--start "YYYY-MM-DD HH:MM:SS"] [--minutes 3] [--segment-seconds 60]
//                     [--fps 10] [--width 320] [--height 240] [--seed PATH [--data-dir DIR]]
//        orvex-recgen --index-only FILE --frames N [--index-version -2] [--fps 25]
// The second form writes one index file alone (a motion recording of N frames, no video),
// for measuring how indexes of any length load.
// Cameras are numbered from 1 as clients name them; the database holds the channel (camera
// - 1). The start defaults to the current minute less the recorded minutes. Segments take
// turns as constant, motion (a moving cell in the motion grid) and alarm (mask 1)
// recordings. Exit status 0 on success, 1 on an error, 2 on wrong usage.
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/crypto/CheckSum.h"
#include "common/util/GetIndexFileNameFromMJPGFileName.h"
#include "common/crypto/MD5.h"
#include "compat/system/BITMAPINFOHEADER.h"
#include "compat/time/CDateTime.h"
#include "compat/files/VFSFunctions.h"
#include "recorder/recordings/CDvrFileIndex.h"

namespace {

using Bytes = std::vector<unsigned char>;

struct AccessUnit {
  Bytes data;
  bool key = false;
};

// Splits an Annex B stream into access units: one starts at an access unit delimiter, at a
// parameter set or SEI after a picture, or at a slice whose first macroblock is 0 after a
// picture.
std::vector<AccessUnit> SplitAccessUnits(const Bytes& s) {
  std::vector<size_t> starts;  // offsets of start codes (the 00 00 01 or 00 00 00 01)
  for (size_t i = 0; i + 3 <= s.size(); ++i) {
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
      starts.push_back(i > 0 && s[i - 1] == 0 ? i - 1 : i);
      i += 2;
    }
  }
  std::vector<AccessUnit> units;
  AccessUnit current;
  bool hasPicture = false;
  for (size_t k = 0; k < starts.size(); ++k) {
    const size_t from = starts[k];
    const size_t to = k + 1 < starts.size() ? starts[k + 1] : s.size();
    size_t header = from;
    while (s[header] == 0) ++header;
    ++header;  // past the 01
    if (header >= to) continue;
    const int type = s[header] & 0x1F;
    const bool slice = type == 1 || type == 5;
    const bool firstSlice = slice && header + 1 < to && (s[header + 1] & 0x80);
    const bool opens = type == 9 || ((type == 6 || type == 7 || type == 8) && hasPicture) || (firstSlice && hasPicture);
    if (opens && !current.data.empty()) {
      units.push_back(std::move(current));
      current = AccessUnit();
      hasPicture = false;
    }
    current.data.insert(current.data.end(), s.begin() + static_cast<long>(from), s.begin() + static_cast<long>(to));
    if (type == 5) current.key = true;
    if (slice) hasPicture = true;
  }
  if (hasPicture) units.push_back(std::move(current));
  return units;
}

bool ReadFile(const std::string& path, Bytes& out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return true;
}

bool WriteBytes(const std::string& path, const Bytes& data) {
  const std::string dir = path.substr(0, path.rfind('/'));
  VFSCreateNestedDirectory(dir.c_str());
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = fwrite(data.data(), 1, data.size(), f) == data.size();
  return fclose(f) == 0 && ok;
}

template <class T>
void Put(Bytes& b, T v) {
  const auto* p = reinterpret_cast<const unsigned char*>(&v);
  b.insert(b.end(), p, p + sizeof v);
}

// An index in one of the older generations, written from the loaded form.
Bytes OlderIndex(CDvrFileIndex& index, int version, int modeNumber) {
  const int64_t n = index.FrameCount();
  if (version == -1) {
    Bytes b;
    Put<int32_t>(b, 25);  // the first value doubles as m_nTicks: 1..64999
    Put(b, index.FrameRate10());
    Put(b, index.RateValue());
    Put<int32_t>(b, static_cast<int32_t>(n));
    const std::string name = "demo.mjp";
    Put<uint8_t>(b, static_cast<uint8_t>(name.size()));
    b.insert(b.end(), name.begin(), name.end());
    Put<uint32_t>(b, static_cast<uint32_t>(modeNumber));
    Put<uint32_t>(b, static_cast<uint32_t>(index.HeaderValue()));
    for (int64_t i = 0; i < n; ++i) {
      const CDvrFrame* f = index.Frame(i);
      const CDateTime t = f->Time();
      Put<uint32_t>(b, f->Offset32());
      Put<uint32_t>(b, f->Size());
      Put<uint32_t>(b, static_cast<uint32_t>(t.GetStatus()));
      Put<double>(b, t.m_dt);
      Put<uint32_t>(b, f->CheckSum());
    }
    return b;
  }
  Bytes raw;
  Put<int32_t>(raw, static_cast<int32_t>(index.m_nTicks));
  Put<int32_t>(raw, static_cast<int32_t>(n));
  Put<int32_t>(raw, version == -2 ? modeNumber : static_cast<int32_t>(index.ModeFlags()));
  Put<int32_t>(raw, static_cast<int32_t>(index.HeaderValue()));
  Put(raw, index.RateValue());
  Put(raw, index.FrameRate10());
  Put<uint8_t>(raw, index.MediaType());
  for (int64_t i = 0; i < n; ++i) {
    const unsigned char* r = index.Frame(i)->Bytes();
    const size_t head = version == -5 ? 72 : 64;
    raw.insert(raw.end(), r, r + head);
    const size_t grids = version == -2 ? 396 : 4 * 396;
    raw.insert(raw.end(), r + 80, r + 80 + grids);
    if (version == -2) raw.insert(raw.end(), 4, 0);
  }
  Put<uint32_t>(raw, static_cast<uint32_t>(CheckSum(raw.data(), static_cast<unsigned>(raw.size()))));
  // Version -3 is stored uncompressed, the others compressed.
  Bytes stored = raw;
  if (version != -3) {
    stored.resize(compressBound(raw.size()));
    uLongf length = stored.size();
    compress2(stored.data(), &length, raw.data(), raw.size(), 1);
    stored.resize(length);
  }
  Bytes b;
  Put<int32_t>(b, version);
  Put<uint32_t>(b, static_cast<uint32_t>(raw.size()));
  Put<uint32_t>(b, version == -3 ? 0 : static_cast<uint32_t>(stored.size()));
  b.insert(b.end(), stored.begin(), stored.end());
  if (version <= -4) {
    unsigned int digest[4];
    HashBuffer(stored.data(), static_cast<unsigned>(stored.size()), digest);
    unsigned char bytes[16];
    MD5_Encode(digest, bytes);
    b.insert(b.end(), bytes, bytes + 16);
  }
  return b;
}

int RunSeed(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Options {
  std::string clip, intraClip, out, start, seed, dataDir, indexOnly;
  std::vector<int> cameras{1, 2};
  int minutes = 3, segmentSeconds = 60, fps = 10, width = 320, height = 240;
  long frames = 0;
  int indexVersion = -2;
};

int Usage() {
  fprintf(stderr,
          "usage: orvex-recgen --clip FILE [--intra-clip FILE] --out DIR [--cameras 1,2] [--start TIME]\n"
          "                    [--minutes 3] [--segment-seconds 60] [--fps 10] [--width 320] [--height 240]\n"
          "                    [--seed PATH [--data-dir DIR]]\n"
          "       orvex-recgen --index-only FILE --frames N [--index-version -2] [--fps 25]\n");
  return 2;
}

bool ParseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string k = argv[i];
    if (i + 1 >= argc) return false;
    const std::string v = argv[++i];
    if (k == "--clip") o.clip = v;
    else if (k == "--intra-clip") o.intraClip = v;
    else if (k == "--out") o.out = v;
    else if (k == "--start") o.start = v;
    else if (k == "--seed") o.seed = v;
    else if (k == "--data-dir") o.dataDir = v;
    else if (k == "--index-only") o.indexOnly = v;
    else if (k == "--frames") o.frames = atol(v.c_str());
    else if (k == "--index-version") o.indexVersion = atoi(v.c_str());
    else if (k == "--minutes") o.minutes = atoi(v.c_str());
    else if (k == "--segment-seconds") o.segmentSeconds = atoi(v.c_str());
    else if (k == "--fps") o.fps = atoi(v.c_str());
    else if (k == "--width") o.width = atoi(v.c_str());
    else if (k == "--height") o.height = atoi(v.c_str());
    else if (k == "--cameras") {
      o.cameras.clear();
      for (size_t at = 0; at < v.size();) {
        const size_t comma = v.find(',', at);
        o.cameras.push_back(atoi(v.substr(at, comma - at).c_str()));
        at = comma == std::string::npos ? v.size() : comma + 1;
      }
    } else {
      return false;
    }
  }
  if (!o.indexOnly.empty())
    return o.frames > 0 && o.frames <= CDvrFileIndex::kMaxFrames && o.indexVersion >= -6 && o.indexVersion <= -2 &&
           o.fps > 0 && o.fps <= 100;
  return !o.clip.empty() && !o.out.empty() && o.minutes > 0 && o.segmentSeconds > 0 && o.fps > 0 && o.fps <= 100 &&
         o.width > 0 && o.height > 0 && !o.cameras.empty();
}

// One recording: frames from the clip, looped, one every 1/fps second from start.
bool WriteRecording(const Options& o, const std::vector<AccessUnit>& clip, const std::string& path,
                    const CDateTime& start, int frames, int mode, int version) {
  CDvrFileIndex index;
  index.SetMediaType(8);
  index.SetFrameRate10(o.fps * 10.0);
  index.SetRateValue(0);
  const int modeNumber = mode == 4 ? 2 : mode == 2 ? 1 : 0;
  index.SetModeFlags(CDvrFileIndex::MigrateMode(modeNumber));
  Bytes file;
  for (int i = 0; i < frames; ++i) {
    const AccessUnit& au = clip[static_cast<size_t>(i) % clip.size()];
    tagBITMAPINFOHEADER bih{};
    bih.biSize = 40;
    bih.biWidth = o.width;
    bih.biHeight = o.height;
    bih.biPlanes = 1;
    bih.biBitCount = 24;
    std::memcpy(&bih.biCompression, au.key ? "264K" : "264P", 4);
    bih.biSizeImage = static_cast<DWORD>(au.data.size());
    const size_t offset = file.size();
    Put(file, bih);
    file.insert(file.end(), au.data.begin(), au.data.end());
    if (file.size() > 0x7FFFFFFFu) return false;

    CDvrFrame* f = index.Frame(i);
    if (!f) return false;
    f->SetKind(au.key ? 5 : 2);
    f->SetOffset32(static_cast<uint32_t>(offset));
    f->SetOffset64(offset);
    f->SetSize(static_cast<uint32_t>(file.size() - offset));
    f->SetCheckSum(static_cast<uint32_t>(CheckSum(file.data() + offset, static_cast<unsigned>(file.size() - offset))));
    f->SetRecordModeFlags(static_cast<uint32_t>(CDvrFileIndex::MigrateMode(modeNumber)) & 0xFF);
    f->SetAlarmFlags(mode == 4 ? 1 : 0);
    f->SetSequence(static_cast<uint64_t>(i));
    f->SetTime(start + static_cast<long>(static_cast<long long>(i) * 1000 / o.fps));
    if (mode == 2) {
      // A cell of motion that walks across the grid once a second.
      unsigned char* grid = f->GetMotionFlag(0);
      std::memset(grid, CDvrFrame::kNoMotion, CDvrFrame::kGridCells);
      grid[(i / o.fps) % CDvrFrame::kGridCells] = 40;
    }
  }
  index.SetFrameCount(frames);
  if (!WriteBytes(path, file)) return false;
  CString name(path.c_str());
  const std::string indexPath = static_cast<const char*>(GetIndexFileNameFromMJPGFileName(&name));
  if (version == -6) {
    VFSCreateNestedDirectory(indexPath.substr(0, indexPath.rfind('/')).c_str());
    return index.Save(indexPath.c_str(), 0, nullptr) > 0;
  }
  return WriteBytes(indexPath, OlderIndex(index, version, modeNumber));
}

// An index alone: a motion recording of o.frames frames, a key frame a second, made-up sizes.
bool WriteIndexOnly(const Options& o) {
  CDvrFileIndex index;
  index.SetMediaType(8);
  index.SetFrameRate10(o.fps * 10.0);
  const int modeNumber = 1;
  index.SetModeFlags(CDvrFileIndex::MigrateMode(modeNumber));
  const CDateTime start(2026, 3, 1, 0, 0, 0, 0);
  uint64_t offset = 0;
  for (long i = 0; i < o.frames; ++i) {
    CDvrFrame* f = index.Frame(i);
    if (!f) return false;
    const bool key = i % o.fps == 0;
    const uint32_t size = key ? 24000 : 6000;
    f->SetKind(key ? 5 : 2);
    f->SetOffset32(static_cast<uint32_t>(offset));
    f->SetOffset64(offset);
    f->SetSize(size);
    f->SetRecordModeFlags(static_cast<uint32_t>(CDvrFileIndex::MigrateMode(modeNumber)) & 0xFF);
    f->SetSequence(static_cast<uint64_t>(i));
    f->SetTime(start + static_cast<long>(static_cast<long long>(i) * 1000 / o.fps));
    unsigned char* grid = f->GetMotionFlag(0);
    std::memset(grid, CDvrFrame::kNoMotion, CDvrFrame::kGridCells);
    grid[(i / o.fps) % CDvrFrame::kGridCells] = 40;
    offset += size;
  }
  index.SetFrameCount(o.frames);
  if (o.indexVersion == -6) return index.Save(o.indexOnly.c_str(), 0, nullptr) > 0;
  return WriteBytes(o.indexOnly, OlderIndex(index, o.indexVersion, modeNumber));
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseOptions(argc, argv, o)) return Usage();
  if (!o.indexOnly.empty()) {
    if (WriteIndexOnly(o)) return 0;
    fprintf(stderr, "orvex-recgen: cannot write %s\n", o.indexOnly.c_str());
    return 1;
  }
  Bytes stream, intraStream;
  if (!ReadFile(o.clip, stream) || (!o.intraClip.empty() && !ReadFile(o.intraClip, intraStream))) {
    fprintf(stderr, "orvex-recgen: cannot read the clip\n");
    return 1;
  }
  const std::vector<AccessUnit> clip = SplitAccessUnits(stream);
  const std::vector<AccessUnit> intra = SplitAccessUnits(intraStream);
  if (clip.empty() || !clip[0].key) {
    fprintf(stderr, "orvex-recgen: the clip must begin with a key frame\n");
    return 1;
  }
  CDateTime start;
  if (o.start.empty()) {
    start = CDateTime::GetCurrentTime();
    start.SetMillisecond(0);
    start -= COleDateTimeSpan(0, 0, o.minutes, start.GetSecond());
  } else if (!start.ParseDateTime(o.start.c_str())) {
    fprintf(stderr, "orvex-recgen: bad start time %s\n", o.start.c_str());
    return 2;
  }
  start.SetMillisecond(0);

  std::vector<int> versions{-6, -5, -4, -3, -2};
  // The unversioned generation keeps no frame kinds: only an all-intra clip plays from it.
  if (!intra.empty()) versions.push_back(-1);
  const int segments = (o.minutes * 60 + o.segmentSeconds - 1) / o.segmentSeconds;
  int made = 0;
  for (int camera : o.cameras) {
    char dir[64];
    snprintf(dir, sizeof dir, "/cam%02d/", camera);
    const std::string directory = o.out + dir;
    for (int s = 0; s < segments; ++s) {
      const CDateTime segmentStart = start + COleDateTimeSpan(0, 0, 0, s * o.segmentSeconds);
      const int version = versions[static_cast<size_t>(made) % versions.size()];
      const int mode = s % 3 == 1 ? 2 : s % 3 == 2 ? 4 : 1;
      const int frames = std::min(o.segmentSeconds * o.fps, version == -1 ? 5000 : o.segmentSeconds * o.fps);
      const std::string file = static_cast<const char*>(segmentStart.Format("%Y%m%d_%H%M%S")) + std::string(".mjp");
      if (!WriteRecording(o, version == -1 ? intra : clip, directory + file, segmentStart, frames, mode, version)) {
        fprintf(stderr, "orvex-recgen: cannot write %s%s\n", directory.c_str(), file.c_str());
        return 1;
      }
      const CDateTime end = segmentStart + static_cast<long>(static_cast<long long>(frames - 1) * 1000 / o.fps);
      printf("camera %d  %s%s  %d frames  %s .. %s  mode %d  index v%d\n", camera, directory.c_str(), file.c_str(),
             frames, static_cast<const char*>(segmentStart.FormatGeneric()), static_cast<const char*>(end.FormatGeneric()),
             mode, version);
      if (!o.seed.empty()) {
        std::vector<std::string> args{o.seed};
        if (!o.dataDir.empty()) args.insert(args.end(), {"--data-dir", o.dataDir});
        args.insert(args.end(), {"footage", std::to_string(camera - 1), directory, file, std::to_string(frames),
                                 static_cast<const char*>(segmentStart.FormatGeneric()),
                                 static_cast<const char*>(end.FormatGeneric()), std::to_string(mode),
                                 mode == 4 ? "1" : "0"});
        if (RunSeed(args) != 0) {
          fprintf(stderr, "orvex-recgen: the seed tool failed for %s\n", file.c_str());
          return 1;
        }
      }
      ++made;
    }
  }
  return 0;
}
