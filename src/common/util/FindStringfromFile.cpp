#include "common/util/FindStringfromFile.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "compat/files/FileAccess.h"
#include "compat/files/VFSFunctions.h"

namespace {
constexpr size_t kMaxText = 255;
constexpr size_t kChunk = 64 * 1024;
}  // namespace

long FindStringfromFile(void* vfsHandle, const char* text, long start) {
  if (!vfsHandle || !text || start < 0) return -1;
  const size_t length = strlen(text);
  if (length == 0 || length > kMaxText) return -1;

  // Chunks overlap by length - 1 bytes so a text across a chunk boundary is still found.
  std::vector<char> buffer(kChunk + kMaxText);
  size_t kept = 0;      // bytes carried over from the previous chunk
  long bufferStart = start;
  long next = start;    // file offset of the next read
  for (;;) {
    LARGE_INTEGER offset;
    offset.QuadPart = next;
    DWORD read = 0;
    if (!VFSReadFileEx(static_cast<VFSHANDLE*>(vfsHandle), offset, nullptr, FILE_BEGIN, buffer.data() + kept,
                       kChunk, &read, nullptr))
      return -1;
    if (read == 0) return -1;
    const size_t have = kept + read;
    if (have >= length) {
      char* end = buffer.data() + have;
      const char* hit = std::search(buffer.data(), end, text, text + length);
      if (hit != end) return bufferStart + static_cast<long>(hit - buffer.data());
      kept = length - 1;
      memmove(buffer.data(), end - kept, kept);
      bufferStart += static_cast<long>(have - kept);
    } else {
      kept = have;
    }
    next += read;
  }
}
