/*
 * Keeps frame records in memory and loads and saves them as index files. Each record is split in
 * two: a fixed head, kept in m_pRecords at m_nStride bytes apiece, and a grid set, interned into a
 * shared pool and referred to by id through m_gridIds. A collapsed index keeps only a shorter head
 * and no grids. Frame hands out copies cached in a few round-robin slots, which reach the array
 * only on eviction or FlushSlots, so the methods that read the array as a whole flush them first.
 * Load accepts versions -6 to -2 and an unversioned layout, while Save always writes version -6.
 */
#include "recorder/recordings/CDvrFileIndex.h"

#include <zlib.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "common/audit/CAudit.h"
#include "common/crypto/CheckSum.h"
#include "common/crypto/MD5.h"
#include "common/crypto/SipHash.h"
#include "compat/files/FileAccess.h"
#include "compat/system/Logger.h"
#include "compat/system/Malloc.h"
#include "compat/files/VFSFunctions.h"
#include "compat/system/Win32Stubs.h"

namespace {

// Capacity of the first growth made by Frame, doubled from there until the requested record fits.
constexpr int64_t kInitialCapacity = 300;
// Header (33 bytes) and trailing byte sum (4 bytes) of a raw block.
constexpr uint32_t kRawHeader = 33;
constexpr uint32_t kRawTrailer = 4;
constexpr uint32_t kDigestSize = 16;
// Deflate never shrinks data by more than about 1032:1; a raw size beyond that bound cannot
// come from the stored bytes and would only make us allocate for nothing.
constexpr uint64_t kMaxDeflateRatio = 1032;
// Added to the ratio bound: 100 stored bytes allow at most 100 * 1032 + 64 = 103264 raw bytes.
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

// Zero bytes, or a size beyond 32 bits, gives an empty Block, which every caller treats as an
// allocation failure.
Block Allocate(uint64_t n) {
  if (n == 0 || n > 0xFFFFFFFFull) return Block();
  return Block(static_cast<unsigned char*>(Malloc(static_cast<unsigned long>(n), 0)));
}

// A short read counts as failure; sizes beyond a DWORD are refused before the cast could truncate
// them.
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
  // Copied rather than cast, so the offsets need not be aligned; the value is taken in host byte
  // order.
  T v;
  std::memcpy(&v, p + offset, sizeof v);
  return v;
}

// A zero size marks a record as damaged, as does any size above kMaxFrameSize.
bool FrameSizeValid(uint32_t size) { return size >= 1 && size <= CDvrFileIndex::kMaxFrameSize; }

// Bytes of one frame record in the raw block of a version.
uint32_t RecordSize(int32_t version) {
  // Version -2 falls to the default: one grid of cells after the 64-byte head, plus 4 bytes the
  // loader does not copy.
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
  // Paired with the CoUninitialize below, around the audit calls.
  CoInitializeEx(nullptr, 0);
  CString text;
  text.Format("%s.Filename = %s", reason, path);
  std::shared_ptr<CAudit> audit;
  CreateAuditLogObject(audit, "ORVEX Server");
  AddAuditLogEntry(audit, kDamagedIndexText, eErrorLevelWarning, "###f", text, 0, "", "", 0);
  CoUninitialize();
}


// The pool's hash of a grid set: keyed, so the slots a file's sets land on cannot be
// foreseen by whoever wrote it.
uint64_t KeyedGridHash(const unsigned char* p, size_t n) { return SipHash13(p, n, ProcessSipHashKey()); }

// Places a set in the first free slot within kMaxProbe of its own; false when there is none.
bool Place(std::vector<uint64_t>& hashes, std::vector<uint32_t>& ids, size_t maxProbe, uint64_t hash, uint32_t id) {
  // The mask needs a power-of-two table, and the lookup tables start at 64 and double. Probing
  // wraps: in 64 slots, hash 127 starts at slot 63 and goes on at slot 0.
  const size_t mask = ids.size() - 1;
  size_t at = hash & mask;
  for (size_t probe = 0; probe < maxProbe; ++probe, at = (at + 1) & mask) {
    if (ids[at] != ~0u) continue;
    hashes[at] = hash;
    ids[at] = id;
    return true;
  }
  return false;
}

}  // namespace

// The raw block of a versioned file, handed out in order and summed on the way: inflated in
// pieces from the stored bytes, or read from the raw bytes themselves.
class CDvrFileIndex::RawReader {
 public:
  // Uncompressed data is one chunk, handed out where it lies. Compressed data must start with a
  // two-byte zlib header (deflate method, window field at most 7, check a multiple of 31, no
  // preset dictionary); otherwise m_ok is false and every read fails.
  RawReader(const unsigned char* data, uint32_t size, bool packed) : m_data(data), m_size(size), m_packed(packed) {
    m_z.next_in = const_cast<unsigned char*>(data);
    m_z.avail_in = size;
    if (!m_packed) return;
    // The zlib wrapper is read here and the deflate data inflated bare: the stream's own
    // Adler-32 goes unchecked, as the block's byte sum is checked instead (and costs less).
    const bool wrapped = size >= 6 && (data[0] & 0x0F) == Z_DEFLATED && (data[0] >> 4) <= 7 &&
                         ((data[0] << 8) | data[1]) % 31 == 0 && !(data[1] & 0x20);
    // Window bits of -15 mean bare deflate data; m_inflating records that inflateEnd is owed.
    m_ok = wrapped && inflateInit2(&m_z, -15) == Z_OK;
    m_inflating = m_ok;
    // Skips the two header bytes; when the header was refused, nothing is left to read.
    m_z.next_in += 2;
    m_z.avail_in = wrapped ? size - 2 : 0;
  }
  ~RawReader() {
    if (m_inflating) inflateEnd(&m_z);
  }
  RawReader(const RawReader&) = delete;
  RawReader& operator=(const RawReader&) = delete;

  // The next n bytes into out (null: skipped), added to the sum when summed is set.
  bool Read(unsigned char* out, uint64_t n, bool summed = true) {
    // The sum is built piece by piece as chunks are crossed, so the pieces' sums must add up to
    // the whole block's sum; it wraps at 32 bits.
    while (n > 0 && m_ok) {
      if (m_at == m_have && !Refill()) return false;
      const uint64_t take = std::min<uint64_t>(n, m_have - m_at);
      const unsigned char* from = m_chunk + m_at;
      if (summed) m_sum += static_cast<uint32_t>(CheckSum(const_cast<unsigned char*>(from), static_cast<unsigned>(take)));
      if (out) {
        std::memcpy(out, from, take);
        out += take;
      }
      m_at += take;
      n -= take;
    }
    // False once a refill fails, even if part of the bytes already went out.
    return m_ok && n == 0;
  }
  // The next n bytes, summed, where they lie when they do in one piece (else gathered in a
  // buffer of the reader's); null when the stream ends short of them.
  const unsigned char* Next(uint32_t n) {
    // The returned pointer lies in the current chunk or in m_gather, so it holds only until the
    // next call on the reader.
    if (m_ok && m_at + n <= m_have) {
      const unsigned char* p = m_chunk + m_at;
      m_sum += static_cast<uint32_t>(CheckSum(const_cast<unsigned char*>(p), n));
      m_at += n;
      return p;
    }
    m_gather.resize(n);
    return Read(m_gather.data(), n) ? m_gather.data() : nullptr;
  }
  // Every byte was handed out and the stream ends exactly there.
  bool Finished() {
    // When packed, inflate is asked for one more byte: the deflate data must end exactly here and
    // yield nothing further.
    if (!m_ok || m_at != m_have) return false;
    if (!m_packed) return m_z.avail_in == 0;
    if (!m_ended) {
      unsigned char extra;
      m_z.next_out = &extra;
      m_z.avail_out = 1;
      m_ended = inflate(&m_z, Z_NO_FLUSH) == Z_STREAM_END && m_z.avail_out == 1;
    }
    // The Adler-32 of the wrapper follows the deflate data.
    return m_ended && m_z.avail_in >= 4;
  }
  uint32_t Sum() const { return m_sum; }

 private:
  // Unpacked, all remaining input becomes one chunk, so a second refill fails. Packed, up to 256
  // KiB is inflated into m_buffer. An error, or a pass that yields no bytes, stops the reader for
  // good.
  bool Refill() {
    m_at = 0;
    m_have = 0;
    if (!m_packed) {
      // The raw bytes are handed out where they lie.
      if (m_z.avail_in == 0) return m_ok = false;
      m_chunk = m_z.next_in;
      m_have = m_z.avail_in;
      m_z.next_in += m_z.avail_in;
      m_z.avail_in = 0;
      return true;
    }
    m_chunk = m_buffer;
    m_z.next_out = m_buffer;
    m_z.avail_out = sizeof m_buffer;
    // Once the deflate data has ended, nothing more can come.
    if (m_ended) return m_ok = false;
    const int r = inflate(&m_z, Z_NO_FLUSH);
    m_have = sizeof m_buffer - m_z.avail_out;
    if (r == Z_STREAM_END) m_ended = true;
    if ((r != Z_OK && r != Z_STREAM_END) || m_have == 0) return m_ok = false;
    return true;
  }

  const unsigned char* m_data;
  uint32_t m_size;
  bool m_packed;
  bool m_ok = true;
  bool m_inflating = false;
  bool m_ended = false;  // the deflate data ended
  z_stream m_z{};
  const unsigned char* m_chunk = nullptr;
  // Read position within the current chunk, and that chunk's length.
  uint64_t m_at = 0, m_have = 0;
  uint32_t m_sum = 0;
  std::vector<unsigned char> m_gather;
  unsigned char m_buffer[256 * 1024];
};

// The index starts uncollapsed, with full heads and no records; ResetGrids seeds the grid pool.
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
      m_nStride(kHeadSize),
      m_nMaxFramesPerFile(5000) {
  // A slot record of -1 means the slot holds nothing, so this must run before the first Frame.
  DropSlots();
  ResetGrids();
}

CDvrFileIndex::~CDvrFileIndex() { FreeRecords(); }

// Frees the records, grid ids and grid pool and unhooks the slots, but leaves m_nCapacity and
// m_nFrameCount for the caller to set.
void CDvrFileIndex::FreeRecords() {
  void* p = m_pRecords;
  MemFreeEx(p);
  m_pRecords = nullptr;
  std::vector<uint32_t>().swap(m_gridIds);
  DropSlots();
  ResetGrids();
}

// A hash set for tests replaces the keyed hash; null, the default, selects KeyedGridHash.
std::atomic<CDvrFileIndex::GridHash> CDvrFileIndex::s_gridHash{nullptr};

void CDvrFileIndex::SetGridHashForTest(GridHash hash) { s_gridHash.store(hash); }

// Afterwards the pool holds exactly one set, id 0: the grids of a new CDvrFrame. Zero-filled grid
// ids therefore mean default grids.
void CDvrFileIndex::ResetGrids() {
  std::vector<uint64_t>().swap(m_lookupHash);
  std::vector<uint32_t>().swap(m_lookupId);
  m_lookupUsed = 0;
  std::vector<std::unique_ptr<unsigned char[]>>().swap(m_grids);
  m_gridCount = 0;
  m_lastGrid = 0;
  CDvrFrame fresh;
  InternGrids(fresh.Bytes() + CDvrFrame::kGridOffset);
}

// Returns the id of an equal set already in the pool, adding a copy when none is found. Sets are
// never removed before ResetGrids, so ids handed out stay valid. A set the lookup cannot reach
// within kMaxProbe gets one more id holding the same bytes.
uint32_t CDvrFileIndex::InternGrids(const unsigned char* grids) {
  // Neighbouring frames mostly share their grids.
  if (m_lastGrid < m_gridCount && std::memcmp(GridSet(m_lastGrid), grids, kGridBytes) == 0) return m_lastGrid;
  const GridHash hash = s_gridHash.load(std::memory_order_relaxed);
  const uint64_t h = hash ? hash(grids, kGridBytes) : KeyedGridHash(grids, kGridBytes);
  if (!m_lookupId.empty()) {
    const size_t mask = m_lookupId.size() - 1;
    size_t at = h & mask;
    // The search ends at an empty slot or after kMaxProbe slots; the hash is compared first and
    // the bytes confirm the match.
    for (size_t probe = 0; probe < kMaxProbe && m_lookupId[at] != ~0u; ++probe, at = (at + 1) & mask) {
      if (m_lookupHash[at] == h && std::memcmp(GridSet(m_lookupId[at]), grids, kGridBytes) == 0)
        return m_lastGrid = m_lookupId[at];
    }
  }
  const uint32_t id = static_cast<uint32_t>(m_gridCount);
  // A new block of kGridBlock sets is added each time the count reaches a multiple of kGridBlock,
  // so existing sets never move.
  if (id % kGridBlock == 0) m_grids.emplace_back(new unsigned char[kGridBlock * kGridBytes]);
  ++m_gridCount;
  std::memcpy(GridSet(id), grids, kGridBytes);
  LookupInsert(h, id);
  return m_lastGrid = id;
}

void CDvrFileIndex::LookupInsert(uint64_t hash, uint32_t id) {
  // The table is kept at most a quarter full. With 64 slots and 16 used, the 17th insert gives 68
  // > 64 and doubles the table to 128.
  if ((m_lookupUsed + 1) * 4 > m_lookupId.size()) {
    // Doubled, and every set placed again (one that finds no room stays held, unshared).
    const size_t size = m_lookupId.empty() ? 64 : m_lookupId.size() * 2;
    std::vector<uint64_t> hashes(size);
    std::vector<uint32_t> ids(size, ~0u);
    size_t used = 0;
    for (size_t i = 0; i < m_lookupId.size(); ++i) {
      // m_lookupUsed counts only the sets that found a slot.
      if (m_lookupId[i] != ~0u && Place(hashes, ids, kMaxProbe, m_lookupHash[i], m_lookupId[i])) ++used;
    }
    m_lookupHash.swap(hashes);
    m_lookupId.swap(ids);
    m_lookupUsed = used;
  }
  if (Place(m_lookupHash, m_lookupId, kMaxProbe, hash, id)) ++m_lookupUsed;
}

// Builds a whole frame from the head and the pooled grids; when collapsed, the bytes past the head
// are zeroed. i must be below m_nCapacity.
void CDvrFileIndex::ReadRecord(int64_t i, CDvrFrame& out) {
  unsigned char* dst = out.Bytes();
  std::memcpy(dst, HeadAt(i), static_cast<size_t>(m_nStride));
  if (m_bCollapsed) {
    std::memset(dst + m_nStride, 0, CDvrFrame::kSize - m_nStride);
  } else {
    std::memcpy(dst + CDvrFrame::kGridOffset, GridSet(m_gridIds[i]), kGridBytes);
  }
}

// The old set stays in the pool; the record only takes the new id.
void CDvrFileIndex::WriteRecord(int64_t i, const CDvrFrame& in) {
  std::memcpy(HeadAt(i), in.Bytes(), static_cast<size_t>(m_nStride));
  if (!m_bCollapsed) m_gridIds[i] = InternGrids(in.Bytes() + CDvrFrame::kGridOffset);
}

void CDvrFileIndex::FlushSlots() {
  for (int k = 0; k < kSlots; ++k) {
    // Slots are written back but stay attached; records beyond a smaller capacity are skipped.
    if (m_slotRecord[k] >= 0 && m_slotRecord[k] < m_nCapacity) WriteRecord(m_slotRecord[k], m_slots[k]);
  }
}

void CDvrFileIndex::DropSlots() {
  for (int k = 0; k < kSlots; ++k) m_slotRecord[k] = -1;
}

void CDvrFileIndex::Collapsed(int flag) {
  Guard guard(*this);
  // The flag is compared as 0 or 1 but stored as given, so a flag of 2 on a collapsed index keeps
  // its records.
  const int collapsed = flag ? 1 : 0;
  if (collapsed == m_bCollapsed) {
    m_bCollapsed = flag;
    return;
  }
  // The records change their form: only an empty index does so without losing anything.
  FreeRecords();
  m_nCapacity = 0;
  m_nFrameCount = 0;
  m_bCollapsed = flag;
  // Collapsed heads are kCollapsedSize bytes, and no grids are kept at all.
  m_nStride = flag ? CDvrFrame::kCollapsedSize : kHeadSize;
}

long CDvrFileIndex::MigrateMode(long mode) {
  // The mode becomes the flag 1 << mode repeated in each byte, truncated to 32 bits. Mode 3 gives
  // 0x08080808, mode 25 only 0x02000000, and modes outside 0 to 31 give 0.
  if (mode < 0 || mode > 31) return 0;
  return static_cast<int32_t>(static_cast<uint32_t>(0x01010101ull << mode));
}

bool CDvrFileIndex::MD5HashIsValid(const unsigned char* a, const unsigned char* b, int64_t version) {
  // Versions -3 and -2 pass unchecked; a null digest fails.
  if (version >= -3) return true;
  return a && b && std::memcmp(a, b, kDigestSize) == 0;
}

// Sizes the record array to m_nCapacity strides and the grid ids with it, new ids being 0 (the
// default set). It does not initialise new heads. On failure the index is emptied: no records,
// with capacity and count at 0.
bool CDvrFileIndex::Reallocate() {
  if (m_nCapacity <= 0) {
    FreeRecords();
    m_nCapacity = 0;
    return true;
  }
  const uint64_t bytes = static_cast<uint64_t>(m_nCapacity) * m_nStride;
  void* p = m_pRecords;
  bool ok = MemReAllocEx(p, static_cast<unsigned long>(bytes), 1) != 0;
  if (ok) {
    m_pRecords = static_cast<unsigned char*>(p);
    // Growing m_gridIds can throw, and that too empties the index.
    try {
      if (!m_bCollapsed) m_gridIds.resize(static_cast<size_t>(m_nCapacity), 0);
    } catch (const std::bad_alloc&) {
      ok = false;
    }
  } else {
    // A failed growth has freed the old block.
    m_pRecords = nullptr;
  }
  if (!ok) {
    FreeRecords();
    m_nCapacity = 0;
    m_nFrameCount = 0;
  }
  return ok;
}

// Only grows, since a smaller n keeps the capacity, and is capped at kMaxFrames. Records from the
// old capacity up get a fresh frame's head and default grids.
void CDvrFileIndex::EnsureArraySize(int64_t n) {
  Guard guard(*this);
  const int64_t old = m_nCapacity;
  if (n > m_nCapacity) m_nCapacity = n;
  if (m_nCapacity > kMaxFrames) m_nCapacity = kMaxFrames;
  // A failed reallocation has already emptied the index, so nothing is initialised.
  if (!Reallocate()) return;
  CDvrFrame fresh;
  fresh.Initialize(m_bCollapsed);
  if (m_bCollapsed) std::memset(fresh.Bytes() + CDvrFrame::kGridOffset, 0, CDvrFrame::kSize - CDvrFrame::kGridOffset);
  for (int64_t i = old; i < m_nCapacity; ++i) {
    // Cleared bytes, then what initialisation sets.
    std::memcpy(HeadAt(i), fresh.Bytes(), static_cast<size_t>(m_nStride));
    if (!m_bCollapsed) m_gridIds[i] = 0;
  }
}

// A negative i reads record 0. Beyond the capacity the array doubles from its current size, or
// from 300: i = 1000 on an empty index gives 300, 600, then 1200. Returns null if growth fails; at
// the kMaxFrames cap, i becomes the last record.
CDvrFrame* CDvrFileIndex::Frame(int64_t i) {
  Guard guard(*this);
  if (i < 0) i = 0;
  if (i >= m_nCapacity) {
    int64_t capacity = m_nCapacity > 0 ? m_nCapacity : kInitialCapacity;
    while (capacity <= i && capacity < kMaxFrames) capacity *= 2;
    if (capacity > kMaxFrames) capacity = kMaxFrames;
    EnsureArraySize(capacity);
    if (m_nCapacity == 0) return nullptr;
    if (i >= m_nCapacity) i = m_nCapacity - 1;
  }
  // The returned pointer is a cached copy. Edits reach the array only at eviction or FlushSlots,
  // and within kSlots further misses its slot may hold another record, so callers must not keep
  // the pointer.
  for (int k = 0; k < kSlots; ++k) {
    if (m_slotRecord[k] == i) return &m_slots[k];
  }
  const int k = m_nextSlot;
  m_nextSlot = (m_nextSlot + 1) % kSlots;
  // The evicted record is written back before its slot is reused.
  if (m_slotRecord[k] >= 0 && m_slotRecord[k] < m_nCapacity) WriteRecord(m_slotRecord[k], m_slots[k]);
  ReadRecord(i, m_slots[k]);
  m_slotRecord[k] = i;
  return &m_slots[k];
}

// Returns the capacity, not the frame count.
int64_t CDvrFileIndex::GetArraySize() {
  Guard guard(*this);
  return m_nCapacity;
}

// Capacity and records stay: each head is reinitialised in place, and each grid set has its first
// grid cleared.
void CDvrFileIndex::Clear() {
  Guard guard(*this);
  m_dFrameRate10 = 0;
  m_dRateValue = 0;
  m_nFrameCount = 0;
  m_nTicks = 0;
  // Cached edits go to the array first so the loop sees them; the slots are then unhooked.
  FlushSlots();
  DropSlots();
  // Initialisation leaves some bytes as they were; grid 0 of each set becomes "no motion".
  std::unordered_map<uint32_t, uint32_t> cleared;
  for (int64_t i = 0; i < m_nCapacity; ++i) {
    CDvrFrame record;
    std::memcpy(record.Bytes(), HeadAt(i), static_cast<size_t>(m_nStride));
    record.Initialize(m_bCollapsed);
    std::memcpy(HeadAt(i), record.Bytes(), static_cast<size_t>(m_nStride));
    if (m_bCollapsed) continue;
    // cleared maps each old id to the id of its cleared set, so each distinct set is interned only
    // once.
    const uint32_t id = m_gridIds[i];
    auto found = cleared.find(id);
    if (found == cleared.end()) {
      unsigned char grids[kGridBytes];
      std::memcpy(grids, GridSet(id), kGridBytes);
      std::memset(grids, CDvrFrame::kNoMotion, CDvrFrame::kGridCells);
      found = cleared.emplace(id, InternGrids(grids)).first;
    }
    m_gridIds[i] = found->second;
  }
}

void CDvrFileIndex::AppendIndex(CDvrFileIndex& other) {
  // An index appended to itself is ignored.
  if (&other == this) return;
  Guard guard(*this);
  Guard otherGuard(other);
  const int64_t n = other.m_nFrameCount;
  if (n <= 0) return;
  // Nothing is appended when the total would pass kMaxFrames.
  if (m_nFrameCount + n > kMaxFrames) return;
  FlushSlots();
  other.FlushSlots();
  // Example: 10 frames in 300 records plus 400 frames in 600 needs 410 > 300, so the array grows
  // to 900.
  if (m_nFrameCount + n > m_nCapacity) EnsureArraySize(m_nCapacity + other.m_nCapacity);
  // A growth that fell short stops here; a failed one has already emptied this index.
  if (m_nFrameCount + n > m_nCapacity || n > other.m_nCapacity) return;
  DropSlots();
  // When either side is collapsed, only the head bytes are copied and the rest of each target
  // record is kept.
  const unsigned copied = m_bCollapsed || other.m_bCollapsed ? CDvrFrame::kCollapsedSize : CDvrFrame::kSize;
  CDvrFrame from, to;
  for (int64_t i = 0; i < n; ++i) {
    other.ReadRecord(i, from);
    ReadRecord(m_nFrameCount + i, to);
    std::memcpy(to.Bytes(), from.Bytes(), copied);
    WriteRecord(m_nFrameCount + i, to);
  }
  m_nFrameCount += n;
}

// The index is emptied under its guard; logging and the audit report run after the guard is
// released. A null path is reported as empty.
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

// The rate is stored in tenths: 250 gives 25.0, while zero, negative or not-a-number gives 0.
double CDvrFileIndex::GetAdjustedFPS() const { return m_dFrameRate10 > 0 ? m_dFrameRate10 / 10.0 : 0.0; }

bool CDvrFileIndex::CheckVariableFPS() const {
  // A rate that is no number or infinite (a damaged file) is no variable rate.
  if (!std::isfinite(m_dFrameRate10)) return false;
  double whole;
  const double fraction = std::modf(m_dFrameRate10, &whole);
  // Example: 1.2345 leaves about 234500 millionths, not a multiple of 10000, so with a whole part
  // of 1 the rate is variable; 1.5 gives 500000 and is not.
  const long long millionths = static_cast<long long>(fraction * 1e6);
  if (millionths % 10000 == 0) return false;
  return whole == 1.0;
}

double CDvrFileIndex::GetAverageFPS() {
  Guard guard(*this);
  const double base = GetAdjustedFPS();
  // The stored rate is returned for media type 2, for a rate value that is not positive, for fewer
  // than 10 frames, or for a variable rate.
  if (m_nMediaType == 2 || m_dRateValue <= 0 || m_nFrameCount < 10 || CheckVariableFPS()) return base;
  const int64_t window = m_nFrameCount < 100 ? m_nFrameCount : 100;
  // The window is read from the array directly, so it must lie within the capacity, and the slots
  // are flushed first.
  if (window > m_nCapacity) return base;
  FlushSlots();
  // Only the head bytes are copied for each record.
  auto record = [this](int64_t i) {
    CDvrFrame r;
    std::memcpy(r.Bytes(), HeadAt(i), kHeadSize);
    return r;
  };
  int64_t run = window;
  // run counts the leading records whose sequence numbers follow one another.
  for (int64_t i = 1; i < window; ++i) {
    if (record(i).Sequence() != record(i - 1).Sequence() + 1) {
      run = i;
      break;
    }
  }
  if (run < 10) return base;
  const long ms = record(run - 1).Time().DifferenceInMillis(record(0).Time(), 0);
  if (ms <= 0) return base;
  // Example: a run of 100 over 4900 ms gives 100 / (4900 / 98) = 2.0.
  return 100.0 / (static_cast<double>(ms) / static_cast<double>(run - 2));
}

int CDvrFileIndex::Load(const char* path, long location, CSimpleSocket** socket, int acceptSize) {
  // A null path opens nothing; the inner Load then clears the index and returns 0.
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
  // Cleared first, with the capacity kept, so a load that fails early leaves cleared records and a
  // count of 0.
  Clear();
  if (!file) return 0;
  if (!path) path = "";
  int32_t first = 0;
  if (!ReadValue(file, first, location, socket)) return 0;
  // The first word is either a version from -6 to -2, or the ticks of the unversioned layout,
  // taken as 1 to 64999. Anything else is reported without the path. Returns 1 only on a complete
  // load.
  if (first >= -6 && first <= -2) return LoadVersioned(file, path, first, location, socket, acceptSize);
  if (first >= 1 && first <= 64999) return LoadUnversioned(file, path, first, location, socket);
  HandleInvalidIndex("Pre-2.0 serialization. Invalid m_nTicks.", "Unknown Filename");
  return 0;
}

// After the version come the raw size and the stored size (0 means the raw block is stored
// uncompressed), then the stored bytes. Versions -4 to -6 add a 16-byte MD5 of those bytes, hence
// 12 or 28 bytes beside the stored ones.
int CDvrFileIndex::LoadVersioned(VFSHANDLE* file, const char* path, int32_t version, long location,
                                 CSimpleSocket** socket, int acceptSize) {
  uint32_t rawSize = 0, storedSize = 0;
  if (!ReadValue(file, rawSize, location, socket) || !ReadValue(file, storedSize, location, socket)) return 0;
  const bool digested = version <= -4;
  const uint64_t stored = storedSize ? storedSize : rawSize;
  LARGE_INTEGER size;
  const bool sized = VFSGetFileSizeEx(file, &size, location, socket);
  // Without acceptSize the file must be exactly that long: 1000 stored bytes with a digest need
  // 1028. With acceptSize, a longer file, or one whose size is unknown, passes.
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

  // The stored bytes: the compressed block, or the raw block itself.
  Block bytes = Allocate(stored);
  if (!bytes) {
    HandleInvalidIndex("Could not allocate memory for Frame.", path);
    return 0;
  }
  // A short read returns 0 without a report.
  if (!ReadExact(file, bytes.get(), stored, location, socket)) return 0;
  if (digested) {
    unsigned int digest[4] = {};
    HashBuffer(bytes.get(), static_cast<unsigned>(stored), digest);
    unsigned char storedDigest[kDigestSize], computed[kDigestSize];
    if (!ReadExact(file, storedDigest, kDigestSize, location, socket)) return 0;
    MD5_Encode(digest, computed);
    if (!MD5HashIsValid(storedDigest, computed, version)) {
      HandleInvalidIndex("MD5 Checksum Failed.", path);
      return 0;
    }
  }

  // A storedSize of 0 marks the stored bytes as the raw block itself.
  RawReader reader(bytes.get(), static_cast<uint32_t>(stored), storedSize != 0);
  unsigned char head[kRawHeader];
  if (!reader.Read(head, kRawHeader)) {
    HandleInvalidIndex("Checksum Error.", path);
    return 0;
  }
  // The raw header holds the ticks at 0, count at 4, mode at 8, header value at 12, rate value at
  // 16, frame rate in tenths at 24 and the media type byte at 32.
  const int32_t count = At<int32_t>(head, 4);
  const uint32_t recordSize = RecordSize(version);
  // The records are taken only from a block that holds exactly as many as its header says;
  // any other block is only summed, for the report below.
  const bool layout = count > 0 && count <= kMaxFrames &&
                      static_cast<uint64_t>(rawSize) ==
                          kRawHeader + static_cast<uint64_t>(count) * recordSize + kRawTrailer;
  const int32_t mode = At<int32_t>(head, 8);
  // Version -2 stores a mode number, which is turned into per-byte flags.
  const long flags = version == -2 ? MigrateMode(mode) : mode;
  // A bad size is only noted: the whole block is summed first, so a checksum error is reported in
  // preference to it.
  bool sizesValid = true;
  if (layout) {
    // Every record is written below: what the index held before goes first.
    FreeRecords();
    // m_nFrameCount stays 0 from Clear until every check has passed.
    m_nCapacity = count;
    if (!Reallocate()) {
      HandleInvalidIndex("Could not allocate memory for Frame.", path);
      return 0;
    }
    constexpr unsigned kAllGrids = CDvrFrame::kGrids * CDvrFrame::kGridCells;
    CDvrFrame fresh;
    // Records of older versions start from a zeroed, initialised frame and get only the fields
    // their version holds.
    std::memset(fresh.Bytes(), 0, CDvrFrame::kSize);
    fresh.Initialize(m_bCollapsed);
    CDvrFrame frame;
    for (int64_t i = 0; i < count; ++i) {
      const unsigned char* src = reader.Next(recordSize);
      if (!src) {
        HandleInvalidIndex("Checksum Error.", path);
        return 0;
      }
      if (version == -6 && !m_bCollapsed) {
        // The newest records are stored as they lie in the block.
        std::memcpy(HeadAt(i), src, kHeadSize);
        m_gridIds[i] = InternGrids(src + CDvrFrame::kGridOffset);
        // The size is read from the record bytes, as no frame is built on this path.
        uint32_t size;
        std::memcpy(&size, src + CDvrFrame::kOffSize, sizeof size);
        if (!FrameSizeValid(size)) sizesValid = false;
        continue;
      }
      unsigned char* dst = frame.Bytes();
      if (version == -6) {
        std::memcpy(dst, src, CDvrFrame::kSize);
      } else {
        std::memcpy(dst, fresh.Bytes(), CDvrFrame::kSize);
        switch (version) {
          case -5:
            std::memcpy(dst, src, 72);
            std::memcpy(dst + CDvrFrame::kGridOffset, src + 72, kAllGrids);
            break;
          case -4:
          case -3:
            std::memcpy(dst, src, 64);
            std::memcpy(dst + CDvrFrame::kGridOffset, src + 64, kAllGrids);
            break;
          default:
            std::memcpy(dst, src, 64);
            std::memcpy(dst + CDvrFrame::kGridOffset, src + 64, CDvrFrame::kGridCells);
            break;
        }
        // Versions -4 to -2 put the file's mode flags into every record and take the 64-bit offset
        // from the 32-bit one.
        if (version >= -4) {
          frame.SetRecordModeFlags(static_cast<uint32_t>(flags));
          frame.SetOffset64(frame.Offset32());
        }
      }
      // A collapsed record has room for the first 80 bytes only.
      if (m_bCollapsed) std::memset(dst + CDvrFrame::kGridOffset, 0, CDvrFrame::kSize - CDvrFrame::kGridOffset);
      if (!FrameSizeValid(frame.Size())) sizesValid = false;
      WriteRecord(i, frame);
    }
  } else if (!reader.Read(nullptr, static_cast<uint64_t>(rawSize) - kRawHeader - kRawTrailer)) {
    HandleInvalidIndex("Checksum Error.", path);
    return 0;
  }
  // The sum covers header and records; the trailer is read unsummed.
  const uint32_t sum = reader.Sum();
  unsigned char tail[kRawTrailer];
  // Only a complete stream of exactly the announced length is a raw block.
  if (!reader.Read(tail, kRawTrailer, false) || !reader.Finished() || sum != At<uint32_t>(tail, 0)) {
    HandleInvalidIndex("Checksum Error.", path);
    return 0;
  }
  if (count < 0 || count > kMaxFrames) {
    HandleInvalidIndex("Invalid Num Images.", path);
    return 0;
  }
  // An empty block is a valid empty index, so 0 is returned without a report.
  if (count == 0) return 0;
  if (!layout) {
    HandleInvalidIndex("Invalid Num Images.", path);
    return 0;
  }
  if (!sizesValid) {
    HandleInvalidIndex("Invalid Image Size.", path);
    return 0;
  }
  // Header fields are taken only now, so any failure above leaves the cleared values.
  m_nTicks = At<int32_t>(head, 0);
  m_nModeFlags = flags;
  m_nHeaderValue = At<int32_t>(head, 12);
  m_dRateValue = At<double>(head, 16);
  m_dFrameRate10 = At<double>(head, 24);
  m_nMediaType = head[32];
  m_nFrameCount = count;
  m_nVersion = version;
  return 1;
}

// After the ticks come the rate in tenths, the rate value and the count. Then a name length byte
// (0xFF means a 16-bit length follows), the name, the mode and the header value, and finally
// 24-byte records.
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
  // The name is read only to get past it.
  if (nameLength && !ReadExact(file, name, nameLength, location, socket)) return 0;
  uint32_t mode = 0, headerValue = 0;
  if (!ReadValue(file, mode, location, socket) || !ReadValue(file, headerValue, location, socket)) return 0;
  // Also limited by m_nMaxFramesPerFile, 5000 unless changed.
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
  // Records are taken only once all bytes are read; a size check below can still fail and empty
  // the index.
  FreeRecords();
  m_nCapacity = count;
  if (!Reallocate()) {
    HandleInvalidIndex("Could not allocate memory for Frame.", path);
    return 0;
  }
  const long flags = MigrateMode(static_cast<long>(mode));
  for (int64_t i = 0; i < count; ++i) {
    // Record layout: 32-bit offset at 0, size at 4, time status at 8, time at 12, checksum at 20.
    const unsigned char* src = records.get() + i * kOldRecord;
    const uint32_t size = At<uint32_t>(src, 4);
    if (!FrameSizeValid(size)) {
      HandleInvalidIndex("Invalid Image Size.", path);
      return 0;
    }
    CDvrFrame frame;
    std::memset(frame.Bytes(), 0, CDvrFrame::kSize);
    frame.Initialize(m_bCollapsed);
    frame.SetOffset32(At<uint32_t>(src, 0));
    frame.SetSize(size);
    CDateTime time(At<double>(src, 12));
    // A word beyond the known states (a damaged file) reads as invalid.
    const uint32_t status = At<uint32_t>(src, 8);
    time.SetStatus(status <= COleDateTime::null ? static_cast<COleDateTime::DateTimeStatus>(status)
                                                : COleDateTime::invalid);
    frame.SetTime(time);
    frame.SetCheckSum(At<uint32_t>(src, 20));
    frame.SetRecordModeFlags(static_cast<uint32_t>(flags));
    frame.SetRate(rate10);
    frame.SetHeaderValue(headerValue);
    // Sequences go 0, 2, 4 and so on, so GetAverageFPS finds no consecutive run and keeps the
    // stored rate.
    frame.SetSequence(static_cast<uint64_t>(i) * 2);
    frame.SetOffset64(frame.Offset32());
    WriteRecord(i, frame);
  }
  m_nTicks = first;
  m_dFrameRate10 = rate10;
  m_dRateValue = rateValue;
  m_nModeFlags = flags;
  m_nHeaderValue = headerValue;
  m_nFrameCount = count;
  // Version -1 for this layout; Save still writes version -6.
  m_nVersion = -1;
  return 1;
}

// Writes the whole index as version -6 and returns the bytes written, or 0 on any failure. An
// index whose count exceeds its capacity is refused.
long CDvrFileIndex::Save(const char* path, long location, CSimpleSocket** socket) {
  Guard guard(*this);
  if (!path || m_nFrameCount < 0 || m_nFrameCount > m_nCapacity) return 0;
  const uint64_t rawSize = static_cast<uint64_t>(m_nFrameCount) * CDvrFrame::kSize + kRawHeader + kRawTrailer;
  // A bound at least zlib's compressBound, plus 28 bytes for version, sizes and digest: rawSize
  // 1024 gives 1039 + 28 = 1067.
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
  // Cached edits are flushed so every record written is current.
  FlushSlots();
  CDvrFrame record;
  for (int64_t i = 0; i < m_nFrameCount; ++i) {
    unsigned char* dst = p + kRawHeader + i * CDvrFrame::kSize;
    ReadRecord(i, record);
    // The grids of a collapsed record are not in memory: written as "no motion".
    if (m_bCollapsed)
      std::memset(record.Bytes() + CDvrFrame::kGridOffset, CDvrFrame::kNoMotion, CDvrFrame::kSize - CDvrFrame::kGridOffset);
    std::memcpy(dst, record.Bytes(), CDvrFrame::kSize);
  }
  // The byte sum covers header and records, matching what LoadVersioned sums.
  const uint32_t sum = static_cast<uint32_t>(CheckSum(p, static_cast<unsigned>(rawSize - kRawTrailer)));
  std::memcpy(p + rawSize - kRawTrailer, &sum, 4);

  unsigned char* o = out.get();
  uLongf stored = static_cast<uLongf>(outSize - 28);
  // Compressed at level 1 behind the 12-byte header; stored receives the compressed length.
  if (compress2(o + 12, &stored, p, static_cast<uLong>(rawSize), 1) != Z_OK) return 0;
  const int32_t version = -6;
  const uint32_t sizes[2] = {static_cast<uint32_t>(rawSize), static_cast<uint32_t>(stored)};
  std::memcpy(o, &version, 4);
  std::memcpy(o + 4, sizes, 8);
  unsigned int digest[4];
  // The MD5 covers only the compressed bytes, as LoadVersioned checks.
  HashBuffer(o + 12, static_cast<unsigned>(stored), digest);
  MD5_Encode(digest, o + 12 + stored);
  const DWORD total = static_cast<DWORD>(stored + 28);

  // CREATE_ALWAYS replaces any existing file as soon as it opens.
  VFSHANDLE* file = VFSCreateFile(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr,
                                  location, socket);
  if (!file) return 0;
  DWORD written = 0;
  const BOOL ok = VFSWriteFile(file, o, total, &written, nullptr, location, socket);
  const BOOL closed = VFSCloseHandle(file, socket);
  // The count is returned only if the write and the close both succeeded and every byte was
  // written.
  return ok && closed && written == total ? static_cast<long>(written) : 0;
}
