// The loaded index file of one recording: a header (first value, frame count, record-mode
// flags, frame rate, media type) and one CDvrFrame record per frame.
//
// Index files come in six generations: versions -6..-2 (a zlib-compressed block, -6..-4 with
// an MD5 digest of the stored bytes) and an older unversioned layout. Load accepts all of
// them; Save writes version -6. A file that fails a check is reported (log and audit entry)
// and leaves the index empty.
//
// Memory follows what the file holds: a record keeps its first 80 bytes (88 collapsed) and
// the number of its four motion grids in a pool of grid sets, which recordings repeat from
// frame to frame (each distinct set is held once, but for the rare one the pool finds no room
// for near its hash). Frame hands out a full record in one of a few slots; what is
// written there is stored back when the slot is taken again or the index is read as a whole.
// Files are inflated record by record: no copy of the whole raw block is made.
//
// Every member that reads or changes the records takes the index's recursive mutex. A
// pointer from Frame stays valid for the next kSlots - 1 calls of Frame, and only until the
// index is loaded, cleared or emptied.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "compat/strings/CString.h"
#include "recorder/recordings/CDvrFrame.h"
#include "recorder/recordings/CFileIndex.h"

class CSimpleSocket;
struct VFSHANDLE;

class CDvrFileIndex : public CFileIndex {
 public:
  static constexpr int64_t kMaxFrames = 5000000;
  static constexpr uint32_t kMaxFrameSize = 31457280;
  static constexpr int kMaxNameLength = 4096;
  // Records handed out by Frame at one time.
  static constexpr int kSlots = 8;
  // Bytes kept per record besides its grid number.
  static constexpr unsigned kHeadSize = CDvrFrame::kGridOffset;

  CDvrFileIndex();
  ~CDvrFileIndex() override;

  // Opens path read-only through the VFS layer (location and socket handed on), loads it and
  // closes it: 1 on success, 0 on failure. acceptSize skips the file-size test.
  int Load(const char* path, long location, CSimpleSocket** socket, int acceptSize);
  // Loads from an open file; path is used only in reports.
  int Load(VFSHANDLE* file, const char* path, long location, CSimpleSocket** socket, int acceptSize);
  // Writes the index as version -6; the number of bytes written, 0 on failure.
  long Save(const char* path, long location, CSimpleSocket** socket);

  // Record i (a negative i counts as 0), growing the array when i lies beyond it: from 0 to
  // 300 records, then doubling until i is covered, at most kMaxFrames (the last record is
  // then returned). Null when the storage cannot be had (the index is then empty).
  CDvrFrame* Frame(int64_t i);
  int64_t GetArraySize();
  // Capacity at least n (at most kMaxFrames); new records are initialised. -1 reallocates
  // to the current capacity. A failed allocation empties the index.
  void EnsureArraySize(int64_t n);
  // Header values and frame count 0, every allocated record initialised; capacity kept.
  void Clear();
  // Appends the other index's frames after this one's.
  void AppendIndex(CDvrFileIndex& other);
  // Empties the index and reports the damaged file.
  void HandleInvalidIndex(const char* reason, const char* path);

  double GetAdjustedFPS() const;
  double GetAverageFPS();
  bool CheckVariableFPS() const;
  static long MigrateMode(long mode);
  static bool MD5HashIsValid(const unsigned char* a, const unsigned char* b, int64_t version);

  int Collapsed() const { return m_bCollapsed; }
  void Collapsed(int flag);
  void SetMaxFramesPerFile(int n) { m_nMaxFramesPerFile = n; }

  int64_t Version() const { return m_nVersion; }
  uint8_t MediaType() const { return m_nMediaType; }
  void SetMediaType(uint8_t type) { m_nMediaType = type; }
  int64_t FrameCount() const { return m_nFrameCount; }
  void SetFrameCount(int64_t n) { m_nFrameCount = n; }
  int64_t ModeFlags() const { return m_nModeFlags; }
  void SetModeFlags(int64_t flags) { m_nModeFlags = flags; }
  int64_t HeaderValue() const { return m_nHeaderValue; }
  void SetHeaderValue(int64_t v) { m_nHeaderValue = v; }
  double RateValue() const { return m_dRateValue; }
  void SetRateValue(double v) { m_dRateValue = v; }
  double FrameRate10() const { return m_dFrameRate10; }
  void SetFrameRate10(double v) { m_dFrameRate10 = v; }

  int64_t m_nTicks;

  // Grid sets held (tests and benchmarks look at the memory use).
  size_t GridSetCount() const { return m_gridCount; }

  // The hash the grid pool places sets by. By default SipHash under a key drawn per process,
  // so a file cannot carry sets aimed at one slot; tests put another in its place to drive
  // the pool into its worst case (null restores the default).
  using GridHash = uint64_t (*)(const unsigned char* grids, size_t n);
  static void SetGridHashForTest(GridHash hash);

 private:
  class RawReader;
  static constexpr unsigned kGridBytes = CDvrFrame::kSize - CDvrFrame::kGridOffset;

  int LoadVersioned(VFSHANDLE* file, const char* path, int32_t version, long location, CSimpleSocket** socket,
                    int acceptSize);
  int LoadUnversioned(VFSHANDLE* file, const char* path, int32_t first, long location, CSimpleSocket** socket);
  // Reallocates the records to the capacity, new ones cleared; false (index emptied) when that
  // fails.
  bool Reallocate();
  void FreeRecords();
  unsigned char* HeadAt(int64_t i) { return m_pRecords + i * m_nStride; }
  // Record i in full into out, and out stored as record i.
  void ReadRecord(int64_t i, CDvrFrame& out);
  void WriteRecord(int64_t i, const CDvrFrame& in);
  // The number of a grid set in the pool, added when new.
  uint32_t InternGrids(const unsigned char* grids);
  void ResetGrids();
  // Slots: stored back (kept), or forgotten.
  void FlushSlots();
  void DropSlots();

  int64_t m_nVersion;
  uint8_t m_nMediaType;
  int64_t m_nFrameCount;
  int64_t m_nModeFlags;
  int64_t m_nHeaderValue;
  double m_dRateValue;
  double m_dFrameRate10;
  int64_t m_nCapacity;
  unsigned char* m_pRecords;
  int m_bCollapsed;
  int m_nStride;
  int m_nMaxFramesPerFile;
  // Per record (not collapsed): its grid set.
  std::vector<uint32_t> m_gridIds;
  // Grid sets, kGridBytes each, in blocks of kGridBlock sets (never moved once written); set
  // 0 is that of a new record.
  static constexpr size_t kGridBlock = 64;
  std::vector<std::unique_ptr<unsigned char[]>> m_grids;
  unsigned char* GridSet(uint32_t id) { return m_grids[id / kGridBlock].get() + (id % kGridBlock) * kGridBytes; }
  size_t m_gridCount = 0;
  // Open addressing over the sets' hashes (a power of two of slots, at most a quarter used;
  // an id of ~0 marks a free slot). A set is looked for, and placed, within kMaxProbe slots
  // of its own: one that finds no room there is held unshared, so however its sets hash, a
  // file costs a bounded search per record. At a quarter's load a well-spread hash
  // practically never runs out of room (at half it would, about once in 10^5 sets).
  static constexpr size_t kMaxProbe = 32;
  std::vector<uint64_t> m_lookupHash;
  std::vector<uint32_t> m_lookupId;
  size_t m_lookupUsed = 0;
  void LookupInsert(uint64_t hash, uint32_t id);
  static std::atomic<GridHash> s_gridHash;
  uint32_t m_lastGrid = 0;
  CDvrFrame m_slots[kSlots];
  int64_t m_slotRecord[kSlots];
  int m_nextSlot = 0;
};
