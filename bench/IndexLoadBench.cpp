// Loading a recording's index file against the floor under it: plain zlib inflate of the
// same stored block. Both report bytes of the file per second, so their ratio says what
// the checks (digest, byte sum) and the record copy cost on top of decompression.
//
// The file is a six-minute recording at 25 fps (9000 frames): a key frame every second,
// motion grids mostly quiet with a moving patch of motion, as the recorder writes them.
// With ORVEX_BENCH_INDEX naming an index file (bench.py makes a version -2 file of a million
// records with orvex-recgen), that file is loaded and inflated too, and the load reports the
// resident memory it added: its peak and what the loaded index keeps.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "recorder/recordings/CDvrFileIndex.h"

namespace {

constexpr int kFrames = 9000;

struct IndexFile {
  std::string path;
  std::vector<unsigned char> bytes;
  uint32_t rawSize = 0, storedSize = 0;
};

const IndexFile& TheFile() {
  static const IndexFile file = [] {
    IndexFile f;
    const auto dir = std::filesystem::temp_directory_path() / ("orvex-bench-index-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir / "Index");
    f.path = (dir / "Index" / "bench.Idx").string();
    CDvrFileIndex index;
    index.m_nTicks = 1;
    index.SetFrameRate10(250.0);
    index.SetModeFlags(0x01010101);
    index.SetMediaType(7);
    uint64_t offset = 40;
    uint32_t seed = 12345;
    for (int i = 0; i < kFrames; ++i) {
      CDvrFrame* r = index.Frame(i);
      const bool key = i % 25 == 0;
      seed = seed * 1103515245u + 12345u;
      const uint32_t size = (key ? 60000 : 9000) + (seed >> 20);
      r->SetKind(key ? 5 : 2);
      r->SetSize(size);
      r->SetOffset64(offset);
      r->SetSequence(static_cast<uint64_t>(i));
      r->SetTime(CDateTime(2026, 3, 1, 10, i / 1500, (i / 25) % 60, (i % 25) * 40));
      offset += size + 80;
      unsigned char* grid = r->GetMotionFlag(0);
      const int patch = (i / 10) % 396;
      for (int c = 0; c < 8; ++c) grid[(patch + c) % 396] = static_cast<unsigned char>((seed >> (c * 3)) & 0x7F);
    }
    index.SetFrameCount(kFrames);
    if (index.Save(f.path.c_str(), 0, nullptr) <= 0) std::abort();
    std::ifstream in(f.path, std::ios::binary);
    f.bytes.assign(std::istreambuf_iterator<char>(in), {});
    std::memcpy(&f.rawSize, f.bytes.data() + 4, 4);
    std::memcpy(&f.storedSize, f.bytes.data() + 8, 4);
    std::atexit([] { std::filesystem::remove_all(std::filesystem::path(TheFile().path).parent_path().parent_path()); });
    return f;
  }();
  return file;
}

void BM_IndexLoad(benchmark::State& state) {
  const IndexFile& f = TheFile();
  for (auto _ : state) {
    CDvrFileIndex index;
    if (index.Load(f.path.c_str(), 0, nullptr, 0) != 1 || index.FrameCount() != kFrames) {
      state.SkipWithError("the index did not load");
      break;
    }
    benchmark::DoNotOptimize(index.Frame(kFrames - 1));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(f.bytes.size()));
  state.counters["raw_bytes"] = f.rawSize;
  state.counters["file_bytes"] = static_cast<double>(f.bytes.size());
}
BENCHMARK(BM_IndexLoad)->Unit(benchmark::kMillisecond);

// The same stored block inflated from memory into a new buffer of the raw size: the least any
// loader of this file must do, since it hands out memory of its own (the file read is left
// out, in the inflate's favour).
void BM_ZlibInflate(benchmark::State& state) {
  const IndexFile& f = TheFile();
  for (auto _ : state) {
    std::unique_ptr<unsigned char[]> raw(new unsigned char[f.rawSize]);
    uLongf produced = f.rawSize;
    if (uncompress(raw.get(), &produced, f.bytes.data() + 12, f.storedSize) != Z_OK) {
      state.SkipWithError("inflate failed");
      break;
    }
    benchmark::DoNotOptimize(raw.get());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(f.bytes.size()));
}
BENCHMARK(BM_ZlibInflate)->Unit(benchmark::kMillisecond);

// Resident memory of this process in KiB: "VmHWM:" (peak) or "VmRSS:".
long StatusKB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const size_t n = std::strlen(field);
  while (std::getline(in, line))
    if (line.compare(0, n, field) == 0) return std::atol(line.c_str() + n);
  return -1;
}

const IndexFile* GivenFile() {
  static const IndexFile* file = [] () -> const IndexFile* {
    const char* path = std::getenv("ORVEX_BENCH_INDEX");
    if (!path || !*path) return nullptr;
    auto* f = new IndexFile;
    f->path = path;
    std::ifstream in(f->path, std::ios::binary);
    f->bytes.assign(std::istreambuf_iterator<char>(in), {});
    if (f->bytes.size() < 12) return nullptr;
    std::memcpy(&f->rawSize, f->bytes.data() + 4, 4);
    std::memcpy(&f->storedSize, f->bytes.data() + 8, 4);
    return f;
  }();
  return file;
}

void BM_IndexLoadGiven(benchmark::State& state) {
  const IndexFile* f = GivenFile();
  if (!f) {
    state.SkipWithError("no ORVEX_BENCH_INDEX");
    return;
  }
  double peakKB = 0, keptKB = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // The peak is reset (where the kernel allows) so that it is this load's own.
    if (FILE* c = fopen("/proc/self/clear_refs", "w")) {
      fputs("5", c);
      fclose(c);
    }
    const long before = StatusKB("VmRSS:");
    state.ResumeTiming();
    {
      CDvrFileIndex index;
      if (index.Load(f->path.c_str(), 0, nullptr, 0) != 1) {
        state.SkipWithError("the index did not load");
        break;
      }
      benchmark::DoNotOptimize(index.Frame(index.FrameCount() - 1));
      state.PauseTiming();
      keptKB = static_cast<double>(StatusKB("VmRSS:") - before);
      peakKB = static_cast<double>(StatusKB("VmHWM:") - before);
      state.counters["frames"] = static_cast<double>(index.FrameCount());
    }
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(f->bytes.size()));
  state.counters["rss_peak_growth_mb"] = peakKB / 1024;
  state.counters["rss_kept_mb"] = keptKB / 1024;
  state.counters["raw_bytes"] = f->rawSize;
  state.counters["file_bytes"] = static_cast<double>(f->bytes.size());
}
BENCHMARK(BM_IndexLoadGiven)->Unit(benchmark::kMillisecond);

void BM_ZlibInflateGiven(benchmark::State& state) {
  const IndexFile* f = GivenFile();
  if (!f || f->storedSize == 0) {
    state.SkipWithError("no compressed ORVEX_BENCH_INDEX");
    return;
  }
  for (auto _ : state) {
    std::unique_ptr<unsigned char[]> raw(new unsigned char[f->rawSize]);
    uLongf produced = f->rawSize;
    if (uncompress(raw.get(), &produced, f->bytes.data() + 12, f->storedSize) != Z_OK) {
      state.SkipWithError("inflate failed");
      break;
    }
    benchmark::DoNotOptimize(raw.get());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(f->bytes.size()));
}
BENCHMARK(BM_ZlibInflateGiven)->Unit(benchmark::kMillisecond);

}  // namespace
