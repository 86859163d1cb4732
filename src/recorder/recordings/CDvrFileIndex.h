// The loaded index file of one recording: a header (first value, frame count, record-mode
// flags, frame rate, media type) and one CDvrFrame record per frame.
//
// Index files come in six generations: versions -6..-2 (a zlib-compressed block, -6..-4 with
// an MD5 digest of the stored bytes) and an older unversioned layout. Load accepts all of
// them; Save writes version -6. A file that fails a check is reported (log and audit entry)
// and leaves the index empty.
//
// Every member that reads or changes the records takes the index's recursive mutex. A
// pointer from Frame stays valid only until the array grows again.
#pragma once

#include <cstdint>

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

 private:
  int LoadVersioned(VFSHANDLE* file, const char* path, int32_t version, long location, CSimpleSocket** socket,
                    int acceptSize);
  int LoadUnversioned(VFSHANDLE* file, const char* path, int32_t first, long location, CSimpleSocket** socket);
  // Reallocates the records to the capacity, new bytes cleared unless zero is false (the
  // caller then writes every byte); false (index emptied) when that fails.
  bool Reallocate(bool zero = true);
  // Inflates a newest-version block of full records: its header into head, the records into
  // the record array (capacity set to their count), its byte sum into trailer. False when
  // the stream is not exactly such a block; the caller then takes the general way.
  bool InflateInPlace(const unsigned char* packed, uint32_t storedSize, uint32_t rawSize, unsigned char* head,
                      uint32_t& trailer);
  void FreeRecords();
  CDvrFrame* RecordAt(int64_t i) { return reinterpret_cast<CDvrFrame*>(m_pRecords + i * m_nStride); }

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
};
