// Recording index files of every generation. The first byte chooses how the rest becomes a
// file: as it is, or as the block of a versioned file whose sums, digest and compression
// are made right, so that the records behind them are reached.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "common/crypto/CheckSum.h"
#include "common/crypto/MD5.h"
#include "compat/system/Redirect.h"
#include "recorder/recordings/CDvrFileIndex.h"

namespace {

// Inside the process's private root, which goes with the process.
std::string Path(const char* name) { return RedirectPath((std::string("/") + name).c_str()); }

void Write(const std::string& path, const std::vector<unsigned char>& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) abort();
  if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

template <class T>
void Put(std::vector<unsigned char>& out, T value) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(&value);
  out.insert(out.end(), p, p + sizeof value);
}

// A versioned file around the given block (its trailing sum appended here).
std::vector<unsigned char> Versioned(int32_t version, bool compress, std::vector<unsigned char> block) {
  const uint32_t sum = static_cast<uint32_t>(CheckSum(block.data(), static_cast<unsigned>(block.size())));
  Put(block, sum);
  std::vector<unsigned char> stored = block;
  uint32_t storedSize = 0;
  if (compress) {
    uLongf n = compressBound(block.size());
    stored.resize(n);
    if (compress2(stored.data(), &n, block.data(), block.size(), 1) != Z_OK) abort();
    stored.resize(n);
    storedSize = static_cast<uint32_t>(n);
  }
  std::vector<unsigned char> file;
  Put(file, version);
  Put(file, static_cast<uint32_t>(block.size()));
  Put(file, storedSize);
  file.insert(file.end(), stored.begin(), stored.end());
  if (version <= -4) {
    unsigned int digest[4];
    HashBuffer(stored.data(), static_cast<unsigned>(stored.size()), digest);
    unsigned char md5[16];
    MD5_Encode(digest, md5);
    file.insert(file.end(), md5, md5 + 16);
  }
  return file;
}

uint32_t RecordBytes(int32_t version) {
  switch (version) {
    case -6: return CDvrFrame::kSize;
    case -5: return 72 + CDvrFrame::kGrids * CDvrFrame::kGridCells;
    case -4:
    case -3: return 64 + CDvrFrame::kGrids * CDvrFrame::kGridCells;
    default: return 64 + CDvrFrame::kGridCells + 4;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Quiet();
  fuzz::Input in(data, size);
  const uint8_t mode = in.Byte();
  std::vector<unsigned char> file;
  if (mode & 1) {
    const int32_t version = -2 - static_cast<int32_t>((mode >> 1) % 5);
    std::vector<unsigned char> block(in.data(), in.data() + in.size());
    if (mode & 0x10 && block.size() >= 33) {
      // As many whole records as the bytes hold, announced in the block's header.
      const int32_t count = static_cast<int32_t>((block.size() - 33) / RecordBytes(version));
      block.resize(33 + static_cast<size_t>(count) * RecordBytes(version));
      memcpy(block.data() + 4, &count, 4);
    }
    file = Versioned(version, mode & 0x20, std::move(block));
  } else {
    file.assign(in.data(), in.data() + in.size());
  }
  const std::string path = Path("in.idx");
  Write(path, file);

  CDvrFileIndex index;
  index.Collapsed(mode & 0x40 ? 1 : 0);
  if (!index.Load(path.c_str(), 0, nullptr, mode & 0x80 ? 1 : 0)) return 0;
  index.GetAverageFPS();
  index.CheckVariableFPS();
  const int64_t frames = index.FrameCount();
  for (int64_t i = 0; i < frames; ++i) {
    CDvrFrame* frame = index.Frame(i);
    if (!frame) abort();
  }
  // What was loaded is written back as the newest generation and reads the same.
  const std::string saved = Path("out.idx");
  if (index.Save(saved.c_str(), 0, nullptr) <= 0) abort();
  CDvrFileIndex again;
  again.Collapsed(index.Collapsed());
  if (!again.Load(saved.c_str(), 0, nullptr, 0) || again.FrameCount() != frames) abort();
  return 0;
}
