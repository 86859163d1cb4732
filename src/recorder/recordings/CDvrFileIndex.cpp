#include "recorder/recordings/CDvrFileIndex.h"

#include <zlib.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "common/audit/CAudit.h"
#include "common/crypto/CheckSum.h"
#include "common/crypto/MD5.h"
#include "compat/files/FileAccess.h"
#include "compat/system/Logger.h"
#include "compat/system/Malloc.h"
#include "compat/files/VFSFunctions.h"
#include "compat/system/Win32Stubs.h"

namespace {

constexpr int64_t kInitialCapacity = 300;
// Header (33 bytes) and trailing byte sum (4 bytes) of a raw block.
constexpr uint32_t kRawHeader = 33;
constexpr uint32_t kRawTrailer = 4;
constexpr uint32_t kDigestSize = 16;
// Deflate never shrinks data by more than about 1032:1; a raw size beyond that bound cannot
// come from the stored bytes and would only make us allocate for nothing.
constexpr uint64_t kMaxDeflateRatio = 1032;
constexpr uint64_t kRatioSlack = 64;
// Bytes per frame of the unversioned layout.
constexpr uint32_t kOldRecord = 24;
constexpr unsigned int kDamagedIndexText = 11576;

// A block of the program's allocator, released with the scope.
struct BlockFree {
  void operator()(unsigned char* p) const {
    void* block = p;
    MemFreeEx(block);
  }
};
using Block = std::unique_ptr<unsigned char, BlockFree>;

Block Allocate(uint64_t n) {
  if (n == 0 || n > 0xFFFFFFFFull) return Block();
  return Block(static_cast<unsigned char*>(Malloc(static_cast<unsigned long>(n), 0)));
}

bool ReadExact(VFSHANDLE* file, void* buffer, uint64_t n, long location, CSimpleSocket** socket) {
  if (n > 0xFFFFFFFFull) return false;
  DWORD read = 0;
  return VFSReadFile(file, buffer, static_cast<DWORD>(n), &read, nullptr, location, socket) && read == n;
}

template <class T>
bool ReadValue(VFSHANDLE* file, T& value, long location, CSimpleSocket** socket) {
  return ReadExact(file, &value, sizeof value, location, socket);
}

template <class T>
T At(const unsigned char* p, size_t offset) {
  T v;
  std::memcpy(&v, p + offset, sizeof v);
  return v;
}

bool FrameSizeValid(uint32_t size) { return size >= 1 && size <= CDvrFileIndex::kMaxFrameSize; }

// Bytes of one frame record in the raw block of a version.
uint32_t RecordSize(int32_t version) {
  switch (version) {
    case -6:
      return CDvrFrame::kSize;
    case -5:
      return 72 + CDvrFrame::kGrids * CDvrFrame::kGridCells;
    case -4:
    case -3:
      return 64 + CDvrFrame::kGrids * CDvrFrame::kGridCells;
    default:
      return 64 + CDvrFrame::kGridCells + 4;
  }
}

// The damaged-index report: an entry of the system audit trail, text 11576 at the warning
// level, with the texts "###f" and "<reason>.Filename = <path>".
void ReportDamagedIndex(const char* reason, const char* path) {
  CoInitializeEx(nullptr, 0);
  CString text;
  text.Format("%s.Filename = %s", reason, path);
  std::shared_ptr<CAudit> audit;
  CreateAuditLogObject(audit, "ORVEX Server");
  AddAuditLogEntry(audit, kDamagedIndexText, eErrorLevelWarning, "###f", text, 0, "", "", 0);
  CoUninitialize();
}

}  // namespace

CDvrFileIndex::CDvrFileIndex()
    : m_nTicks(0),
      m_nVersion(-6),
      m_nMediaType(3),
      m_nFrameCount(0),
      m_nModeFlags(0),
      m_nHeaderValue(0),
      m_dRateValue(0),
      m_dFrameRate10(0),
      m_nCapacity(0),
      m_pRecords(nullptr),
      m_bCollapsed(0),
      m_nStride(CDvrFrame::kSize),
      m_nMaxFramesPerFile(5000) {}

CDvrFileIndex::~CDvrFileIndex() { FreeRecords(); }

void CDvrFileIndex::FreeRecords() {
  void* p = m_pRecords;
  MemFreeEx(p);
  m_pRecords = nullptr;
}

void CDvrFileIndex::Collapsed(int flag) {
  Guard guard(*this);
  m_bCollapsed = flag;
  m_nStride = flag ? CDvrFrame::kCollapsedSize : CDvrFrame::kSize;
}

long CDvrFileIndex::MigrateMode(long mode) {
  if (mode < 0 || mode > 31) return 0;
  return static_cast<int32_t>(static_cast<uint32_t>(0x01010101ull << mode));
}

bool CDvrFileIndex::MD5HashIsValid(const unsigned char* a, const unsigned char* b, int64_t version) {
  if (version >= -3) return true;
  return a && b && std::memcmp(a, b, kDigestSize) == 0;
}

bool CDvrFileIndex::Reallocate(bool zero) {
  if (m_nCapacity <= 0) {
    FreeRecords();
    m_nCapacity = 0;
    return true;
  }
  const uint64_t bytes = static_cast<uint64_t>(m_nCapacity - 1) * m_nStride + CDvrFrame::kSize;
  void* p = m_pRecords;
  if (!MemReAllocEx(p, static_cast<unsigned long>(bytes), zero ? 1 : 0)) {
    // A failed growth has freed the old block.
    m_pRecords = nullptr;
    m_nCapacity = 0;
    m_nFrameCount = 0;
    return false;
  }
  m_pRecords = static_cast<unsigned char*>(p);
  return true;
}

void CDvrFileIndex::EnsureArraySize(int64_t n) {
  Guard guard(*this);
  const int64_t old = m_nCapacity;
  if (n > m_nCapacity) m_nCapacity = n;
  if (m_nCapacity > kMaxFrames) m_nCapacity = kMaxFrames;
  if (!Reallocate()) return;
  for (int64_t i = old; i < m_nCapacity; ++i) RecordAt(i)->Initialize(m_bCollapsed);
}

CDvrFrame* CDvrFileIndex::Frame(int64_t i) {
  Guard guard(*this);
  if (i < 0) i = 0;
  if (i < m_nCapacity) return RecordAt(i);
  int64_t capacity = m_nCapacity > 0 ? m_nCapacity : kInitialCapacity;
  while (capacity <= i && capacity < kMaxFrames) capacity *= 2;
  if (capacity > kMaxFrames) capacity = kMaxFrames;
  EnsureArraySize(capacity);
  if (m_nCapacity == 0) return nullptr;
  return RecordAt(i < m_nCapacity ? i : m_nCapacity - 1);
}

int64_t CDvrFileIndex::GetArraySize() {
  Guard guard(*this);
  return m_nCapacity;
}

void CDvrFileIndex::Clear() {
  Guard guard(*this);
  m_dFrameRate10 = 0;
  m_dRateValue = 0;
  m_nFrameCount = 0;
  m_nTicks = 0;
  for (int64_t i = 0; i < m_nCapacity; ++i) RecordAt(i)->Initialize(m_bCollapsed);
}

void CDvrFileIndex::AppendIndex(CDvrFileIndex& other) {
  if (&other == this) return;
  Guard guard(*this);
  Guard otherGuard(other);
  const int64_t n = other.m_nFrameCount;
  if (n <= 0) return;
  if (m_nFrameCount + n > kMaxFrames) return;
  if (m_nFrameCount + n > m_nCapacity) EnsureArraySize(m_nCapacity + other.m_nCapacity);
  if (m_nFrameCount + n > m_nCapacity) return;
  const unsigned copied = m_bCollapsed || other.m_bCollapsed ? CDvrFrame::kCollapsedSize : CDvrFrame::kSize;
  for (int64_t i = 0; i < n; ++i) std::memcpy(RecordAt(m_nFrameCount + i)->Bytes(), other.RecordAt(i)->Bytes(), copied);
  m_nFrameCount += n;
}

void CDvrFileIndex::HandleInvalidIndex(const char* reason, const char* path) {
  {
    Guard guard(*this);
    FreeRecords();
    m_nCapacity = 0;
    m_nFrameCount = 0;
  }
  ORVEX_LOG_E("%s %s", reason, path ? path : "");
  ReportDamagedIndex(reason, path ? path : "");
}

double CDvrFileIndex::GetAdjustedFPS() const { return m_dFrameRate10 > 0 ? m_dFrameRate10 / 10.0 : 0.0; }

bool CDvrFileIndex::CheckVariableFPS() const {
  // A rate that is no number or infinite (a damaged file) is no variable rate.
  if (!std::isfinite(m_dFrameRate10)) return false;
  double whole;
  const double fraction = std::modf(m_dFrameRate10, &whole);
  const long long millionths = static_cast<long long>(fraction * 1e6);
  if (millionths % 10000 == 0) return false;
  return whole == 1.0;
}

double CDvrFileIndex::GetAverageFPS() {
  Guard guard(*this);
  const double base = GetAdjustedFPS();
  if (m_nMediaType == 2 || m_dRateValue <= 0 || m_nFrameCount < 10 || CheckVariableFPS()) return base;
  const int64_t window = m_nFrameCount < 100 ? m_nFrameCount : 100;
  if (window > m_nCapacity) return base;
  int64_t run = window;
  for (int64_t i = 1; i < window; ++i) {
    if (RecordAt(i)->Sequence() != RecordAt(i - 1)->Sequence() + 1) {
      run = i;
      break;
    }
  }
  if (run < 10) return base;
  const long ms = RecordAt(run - 1)->Time().DifferenceInMillis(RecordAt(0)->Time(), 0);
  if (ms <= 0) return base;
  return 100.0 / (static_cast<double>(ms) / static_cast<double>(run - 2));
}

int CDvrFileIndex::Load(const char* path, long location, CSimpleSocket** socket, int acceptSize) {
  VFSHANDLE* file = path ? VFSCreateFile(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                         FILE_ATTRIBUTE_NORMAL, nullptr, location, socket)
                         : nullptr;
  const int result = Load(file, path, location, socket, acceptSize);
  if (file) VFSCloseHandle(file, socket);
  return result;
}

int CDvrFileIndex::Load(VFSHANDLE* file, const char* path, long location, CSimpleSocket** socket, int acceptSize) {
  Guard guard(*this);
  if (m_bCollapsed) ORVEX_ASSERT_IGNORED();
  Clear();
  if (!file) return 0;
  if (!path) path = "";
  int32_t first = 0;
  if (!ReadValue(file, first, location, socket)) return 0;
  if (first >= -6 && first <= -2) return LoadVersioned(file, path, first, location, socket, acceptSize);
  if (first >= 1 && first <= 64999) return LoadUnversioned(file, path, first, location, socket);
  HandleInvalidIndex("Pre-2.0 serialization. Invalid m_nTicks.", "Unknown Filename");
  return 0;
}

int CDvrFileIndex::LoadVersioned(VFSHANDLE* file, const char* path, int32_t version, long location,
                                 CSimpleSocket** socket, int acceptSize) {
  uint32_t rawSize = 0, storedSize = 0;
  if (!ReadValue(file, rawSize, location, socket) || !ReadValue(file, storedSize, location, socket)) return 0;
  const bool digested = version <= -4;
  const uint64_t stored = storedSize ? storedSize : rawSize;
  LARGE_INTEGER size;
  const bool sized = VFSGetFileSizeEx(file, &size, location, socket);
  if (!acceptSize) {
    if (!sized) return 0;
    if (static_cast<uint64_t>(size.QuadPart) != stored + (digested ? 28 : 12)) {
      HandleInvalidIndex("File size is invalid.", path);
      return 0;
    }
  } else if (sized && static_cast<uint64_t>(size.QuadPart) < stored + (digested ? 28 : 12)) {
    // Without the exact test the stored bytes must still be in the file: a header that
    // announces more is refused before anything is allocated for it.
    HandleInvalidIndex("File size is invalid.", path);
    return 0;
  }
  // The raw block must at least hold its header and trailer before anything is summed, and
  // a compressed block cannot announce more than deflate can produce from it.
  if (rawSize < kRawHeader + kRawTrailer ||
      (storedSize && rawSize > static_cast<uint64_t>(storedSize) * kMaxDeflateRatio + kRatioSlack)) {
    HandleInvalidIndex("File size is invalid.", path);
    return 0;
  }

  // The raw block; not needed when the records are inflated in place.
  Block raw;
  auto allocateRaw = [&] {
    raw = Allocate(rawSize);
    if (!raw) HandleInvalidIndex("Could not allocate memory for Frame.", path);
    return static_cast<bool>(raw);
  };
  unsigned int digest[4] = {};
  // Full records of the newest version are inflated straight into the record array; the
  // header and trailer of the raw block then land here.
  bool inPlace = false;
  unsigned char head[kRawHeader];
  uint32_t trailer = 0;
  if (storedSize) {
    Block packed = Allocate(storedSize);
    if (!packed) {
      HandleInvalidIndex("Could not allocate memory for Frame.", path);
      return 0;
    }
    if (!ReadExact(file, packed.get(), storedSize, location, socket)) return 0;
    if (digested) HashBuffer(packed.get(), storedSize, digest);
    inPlace = version == -6 && !m_bCollapsed && InflateInPlace(packed.get(), storedSize, rawSize, head, trailer);
    if (!inPlace) {
      if (!allocateRaw()) return 0;
      uLongf produced = rawSize;
      // Only a complete stream of exactly the announced length is a raw block.
      if (uncompress(raw.get(), &produced, packed.get(), storedSize) != Z_OK || produced != rawSize) {
        HandleInvalidIndex("Checksum Error.", path);
        return 0;
      }
    }
  } else {
    if (!allocateRaw()) return 0;
    if (!ReadExact(file, raw.get(), rawSize, location, socket)) return 0;
    if (digested) HashBuffer(raw.get(), rawSize, digest);
  }
  if (digested) {
    unsigned char storedDigest[kDigestSize], computed[kDigestSize];
    if (!ReadExact(file, storedDigest, kDigestSize, location, socket)) return 0;
    MD5_Encode(digest, computed);
    if (!MD5HashIsValid(storedDigest, computed, version)) {
      HandleInvalidIndex("MD5 Checksum Failed.", path);
      return 0;
    }
  }
  const unsigned char* block = inPlace ? head : raw.get();
  const uint32_t sum =
      inPlace ? static_cast<uint32_t>(CheckSum(head, kRawHeader)) +
                    static_cast<uint32_t>(CheckSum(m_pRecords, rawSize - kRawHeader - kRawTrailer))
              : static_cast<uint32_t>(CheckSum(raw.get(), rawSize - kRawTrailer));
  if (sum != (inPlace ? trailer : At<uint32_t>(block, rawSize - kRawTrailer))) {
    HandleInvalidIndex("Checksum Error.", path);
    return 0;
  }

  const int32_t count = At<int32_t>(block, 4);
  if (count < 0 || count > kMaxFrames) {
    HandleInvalidIndex("Invalid Num Images.", path);
    return 0;
  }
  if (count == 0) return 0;
  const uint32_t recordSize = RecordSize(version);
  // The block must hold exactly the records its header announces.
  if (static_cast<uint64_t>(rawSize) != kRawHeader + static_cast<uint64_t>(count) * recordSize + kRawTrailer) {
    HandleInvalidIndex("Invalid Num Images.", path);
    return 0;
  }
  const int32_t mode = At<int32_t>(block, 8);
  m_nTicks = At<int32_t>(block, 0);
  m_nModeFlags = version == -2 ? MigrateMode(mode) : mode;
  m_nHeaderValue = At<int32_t>(block, 12);
  m_dRateValue = At<double>(block, 16);
  m_dFrameRate10 = At<double>(block, 24);
  m_nMediaType = block[32];
  m_nCapacity = count;
  // Full records of the newest version are copied whole: clearing them first is wasted.
  const bool whole = version == -6 && !m_bCollapsed;
  if (!Reallocate(!whole)) {
    HandleInvalidIndex("Could not allocate memory for Frame.", path);
    return 0;
  }

  constexpr unsigned kGridBytes = CDvrFrame::kGrids * CDvrFrame::kGridCells;
  const unsigned char* src = block + kRawHeader;
  for (int64_t i = 0; i < count; ++i, src += recordSize) {
    CDvrFrame* frame = RecordAt(i);
    if (inPlace) {
      if (!FrameSizeValid(frame->Size())) {
        HandleInvalidIndex("Invalid Image Size.", path);
        return 0;
      }
      continue;
    }
    if (!whole) frame->Initialize(m_bCollapsed);
    unsigned char* dst = frame->Bytes();
    // A collapsed record has room for the first 80 bytes only.
    const unsigned limit = m_bCollapsed ? CDvrFrame::kGridOffset : CDvrFrame::kSize;
    switch (version) {
      case -6:
        std::memcpy(dst, src, limit);
        break;
      case -5:
        std::memcpy(dst, src, 72);
        if (!m_bCollapsed) std::memcpy(dst + CDvrFrame::kGridOffset, src + 72, kGridBytes);
        break;
      case -4:
      case -3:
        std::memcpy(dst, src, 64);
        if (!m_bCollapsed) std::memcpy(dst + CDvrFrame::kGridOffset, src + 64, kGridBytes);
        break;
      default:
        std::memcpy(dst, src, 64);
        if (!m_bCollapsed) std::memcpy(dst + CDvrFrame::kGridOffset, src + 64, CDvrFrame::kGridCells);
        break;
    }
    if (version >= -4) {
      frame->SetRecordModeFlags(static_cast<uint32_t>(m_nModeFlags));
      frame->SetOffset64(frame->Offset32());
    }
    if (!FrameSizeValid(frame->Size())) {
      HandleInvalidIndex("Invalid Image Size.", path);
      return 0;
    }
  }
  m_nFrameCount = count;
  m_nVersion = version;
  return 1;
}

bool CDvrFileIndex::InflateInPlace(const unsigned char* packed, uint32_t storedSize, uint32_t rawSize,
                                   unsigned char* head, uint32_t& trailer) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = const_cast<unsigned char*>(packed);
  z.avail_in = storedSize;
  // Fills [out, out + n) completely; false when the stream errs or ends short of it.
  auto fill = [&z](unsigned char* out, uint64_t n) {
    while (n > 0) {
      const uInt chunk = n > (1u << 30) ? (1u << 30) : static_cast<uInt>(n);
      z.next_out = out;
      z.avail_out = chunk;
      while (z.avail_out > 0) {
        const int r = inflate(&z, Z_NO_FLUSH);
        if (r == Z_STREAM_END && z.avail_out == 0) break;
        if (r != Z_OK) return false;
      }
      out += chunk;
      n -= chunk;
    }
    return true;
  };
  bool ok = fill(head, kRawHeader);
  const int32_t count = ok ? At<int32_t>(head, 4) : 0;
  // Only a block that holds exactly the full records its header announces goes this way.
  ok = ok && count > 0 && count <= kMaxFrames &&
       static_cast<uint64_t>(rawSize) ==
           kRawHeader + static_cast<uint64_t>(count) * CDvrFrame::kSize + kRawTrailer;
  if (ok) {
    m_nCapacity = count;
    ok = Reallocate(false) && fill(m_pRecords, static_cast<uint64_t>(count) * CDvrFrame::kSize);
  }
  unsigned char tail[kRawTrailer];
  // The stream must end exactly at the announced length, as uncompress demands.
  ok = ok && fill(tail, kRawTrailer) && inflate(&z, Z_NO_FLUSH) == Z_STREAM_END && z.total_out == rawSize;
  inflateEnd(&z);
  if (ok) std::memcpy(&trailer, tail, sizeof trailer);
  return ok;
}

int CDvrFileIndex::LoadUnversioned(VFSHANDLE* file, const char* path, int32_t first, long location,
                                   CSimpleSocket** socket) {
  double rate10 = 0, rateValue = 0;
  int32_t count = 0;
  uint8_t shortLength = 0;
  if (!ReadValue(file, rate10, location, socket) || !ReadValue(file, rateValue, location, socket) ||
      !ReadValue(file, count, location, socket) || !ReadValue(file, shortLength, location, socket))
    return 0;
  uint32_t nameLength = shortLength;
  if (shortLength == 0xFF) {
    uint16_t longLength = 0;
    if (!ReadValue(file, longLength, location, socket)) return 0;
    nameLength = longLength;
  }
  if (nameLength > static_cast<uint32_t>(kMaxNameLength)) {
    HandleInvalidIndex("Pre-2.0 serialization. Filename is greater than MAX_PATH.", "Unknown Filename");
    return 0;
  }
  char name[kMaxNameLength];
  if (nameLength && !ReadExact(file, name, nameLength, location, socket)) return 0;
  uint32_t mode = 0, headerValue = 0;
  if (!ReadValue(file, mode, location, socket) || !ReadValue(file, headerValue, location, socket)) return 0;
  if (count < 0 || count > m_nMaxFramesPerFile || count > kMaxFrames) {
    HandleInvalidIndex("Invalid Num Images.", path);
    return 0;
  }
  if (count == 0) return 0;

  const uint64_t bytes = static_cast<uint64_t>(count) * kOldRecord;
  Block records = Allocate(bytes);
  if (!records) {
    HandleInvalidIndex("Could not allocate memory for Frame.", path);
    return 0;
  }
  if (!ReadExact(file, records.get(), bytes, location, socket)) return 0;
  m_nCapacity = count;
  if (!Reallocate()) {
    HandleInvalidIndex("Could not allocate memory for Frame.", path);
    return 0;
  }
  const long flags = MigrateMode(static_cast<long>(mode));
  for (int64_t i = 0; i < count; ++i) {
    const unsigned char* src = records.get() + i * kOldRecord;
    const uint32_t size = At<uint32_t>(src, 4);
    if (!FrameSizeValid(size)) {
      HandleInvalidIndex("Invalid Image Size.", path);
      return 0;
    }
    CDvrFrame* frame = RecordAt(i);
    frame->Initialize(m_bCollapsed);
    frame->SetOffset32(At<uint32_t>(src, 0));
    frame->SetSize(size);
    CDateTime time(At<double>(src, 12));
    // A word beyond the known states (a damaged file) reads as invalid.
    const uint32_t status = At<uint32_t>(src, 8);
    time.SetStatus(status <= COleDateTime::null ? static_cast<COleDateTime::DateTimeStatus>(status)
                                                : COleDateTime::invalid);
    frame->SetTime(time);
    frame->SetCheckSum(At<uint32_t>(src, 20));
    frame->SetRecordModeFlags(static_cast<uint32_t>(flags));
    frame->SetRate(rate10);
    frame->SetHeaderValue(headerValue);
    frame->SetSequence(static_cast<uint64_t>(i) * 2);
    frame->SetOffset64(frame->Offset32());
  }
  m_nTicks = first;
  m_dFrameRate10 = rate10;
  m_dRateValue = rateValue;
  m_nModeFlags = flags;
  m_nHeaderValue = headerValue;
  m_nFrameCount = count;
  m_nVersion = -1;
  return 1;
}

long CDvrFileIndex::Save(const char* path, long location, CSimpleSocket** socket) {
  Guard guard(*this);
  if (!path || m_nFrameCount < 0 || m_nFrameCount > m_nCapacity) return 0;
  const uint64_t rawSize = static_cast<uint64_t>(m_nFrameCount) * CDvrFrame::kSize + kRawHeader + kRawTrailer;
  const uint64_t outSize = ((rawSize * 1026 + 13335) >> 10) + 28;
  if (outSize > 0x7FFFFFFFull) return 0;
  Block raw = Allocate(rawSize);
  Block out = Allocate(outSize);
  if (!raw || !out) return 0;

  unsigned char* p = raw.get();
  const int32_t header[4] = {static_cast<int32_t>(m_nTicks), static_cast<int32_t>(m_nFrameCount),
                             static_cast<int32_t>(m_nModeFlags), static_cast<int32_t>(m_nHeaderValue)};
  std::memcpy(p, header, sizeof header);
  std::memcpy(p + 16, &m_dRateValue, 8);
  std::memcpy(p + 24, &m_dFrameRate10, 8);
  p[32] = m_nMediaType;
  for (int64_t i = 0; i < m_nFrameCount; ++i) {
    unsigned char* dst = p + kRawHeader + i * CDvrFrame::kSize;
    if (m_bCollapsed) {
      // The grids of a collapsed record are not in memory: written as "no motion".
      CDvrFrame full;
      std::memcpy(full.Bytes(), RecordAt(i)->Bytes(), CDvrFrame::kGridOffset);
      std::memset(full.Bytes() + CDvrFrame::kGridOffset, CDvrFrame::kNoMotion, CDvrFrame::kSize - CDvrFrame::kGridOffset);
      std::memcpy(dst, full.Bytes(), CDvrFrame::kSize);
    } else {
      std::memcpy(dst, RecordAt(i)->Bytes(), CDvrFrame::kSize);
    }
  }
  const uint32_t sum = static_cast<uint32_t>(CheckSum(p, static_cast<unsigned>(rawSize - kRawTrailer)));
  std::memcpy(p + rawSize - kRawTrailer, &sum, 4);

  unsigned char* o = out.get();
  uLongf stored = static_cast<uLongf>(outSize - 28);
  if (compress2(o + 12, &stored, p, static_cast<uLong>(rawSize), 1) != Z_OK) return 0;
  const int32_t version = -6;
  const uint32_t sizes[2] = {static_cast<uint32_t>(rawSize), static_cast<uint32_t>(stored)};
  std::memcpy(o, &version, 4);
  std::memcpy(o + 4, sizes, 8);
  unsigned int digest[4];
  HashBuffer(o + 12, static_cast<unsigned>(stored), digest);
  MD5_Encode(digest, o + 12 + stored);
  const DWORD total = static_cast<DWORD>(stored + 28);

  VFSHANDLE* file = VFSCreateFile(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr,
                                  location, socket);
  if (!file) return 0;
  DWORD written = 0;
  const BOOL ok = VFSWriteFile(file, o, total, &written, nullptr, location, socket);
  const BOOL closed = VFSCloseHandle(file, socket);
  return ok && closed && written == total ? static_cast<long>(written) : 0;
}
