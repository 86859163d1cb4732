/*
 * Gathers into one loader-owned buffer, reused across calls, the bytes a decoder needs for a
 * target frame: the target and the frames it depends on, picked by a rule chosen from the media
 * type or the kinds of earlier frames. Each public load takes m_lock; Begin resets size and
 * checksum flag and records the sources, FrameSequence picks frames, Append reads each one from
 * the file at its 64-bit offset or from in-memory buffers, and Finish returns buffer and size.
 * Unless independent is set, frames already needed for m_nLast are not loaded again.
 */
#include "recorder/recordings/CFrameLoader.h"

#include <cstring>

#include "common/crypto/CheckSum.h"
#include "compat/system/CMemBuf.h"
#include "compat/files/FileAccess.h"
#include "compat/system/Logger.h"
#include "compat/system/Malloc.h"
#include "compat/threads/ScopedLock.h"
#include "compat/files/VFSFunctions.h"
#include "recorder/recordings/CDvrFileIndex.h"

namespace {

// Frame kinds and media types the rules tell apart.
constexpr int kIntra = 1, kPredicted = 2, kBidirectional = 3, kKeyNoLetter = 4, kKey = 5;
constexpr int kMediaMpeg2 = 2, kMediaSanyo = 10;
// Frames after the next key frame that an IPB window takes along.
constexpr long kIpbTail = 5;

bool IsKey(int kind) { return kind == kIntra || kind == kKeyNoLetter || kind == kKey; }

// Records beyond the allocated capacity are never visited, even when the header counts more
// frames.
long FrameCountOf(CDvrFileIndex* index) {
  if (!index) return 0;
  const int64_t n = index->FrameCount();
  const int64_t capacity = index->GetArraySize();
  return static_cast<long>(n < capacity ? n : capacity);
}

int KindOf(CDvrFileIndex* index, long n) {
  const CDvrFrame* f = index->Frame(n);
  return f ? f->Kind() : 0;
}

}  // namespace

CFrameLoader::CFrameLoader()
    : m_pBuffer(nullptr),
      m_nCapacity(0),
      m_bCheckSumOK(1),
      m_bIndependent(0),
      m_ppSocket(nullptr),
      m_nTarget(-1),
      m_nLast(-1),
      m_pIndex(nullptr),
      m_hFile(nullptr),
      m_nKind(1),
      m_ppFrames(nullptr),
      m_nSize(0) {}

CFrameLoader::~CFrameLoader() {
  void* p = m_pBuffer;
  MemFreeEx(p);
}

// Searches strictly before n; pass n + 1 to include n. With key frames 10 and 20, n = 20 gives 10
// and n = 21 gives 20.
long CFrameLoader::SearchPreviousKeyFrame(CDvrFileIndex* index, long n) {
  const long count = FrameCountOf(index);
  for (long i = (n < count ? n : count) - 1; i >= 0; --i)
    if (IsKey(KindOf(index, i))) return i;
  return -1;
}

// A key frame met first ends the search with -1: only a P frame after the latest key frame counts.
long CFrameLoader::SearchPreviousPFrame(CDvrFileIndex* index, long n) {
  const long count = FrameCountOf(index);
  for (long i = (n < count ? n : count) - 1; i >= 0; --i) {
    const int kind = KindOf(index, i);
    if (kind == kPredicted) return i;
    if (IsKey(kind)) return -1;
  }
  return -1;
}

long CFrameLoader::SearchPreviousFrame(CDvrFileIndex* index, int kind, long n) {
  const long count = FrameCountOf(index);
  for (long i = (n < count ? n : count) - 1; i >= 0; --i)
    if (KindOf(index, i) == kind) return i;
  return -1;
}

// Strictly after n, except that a negative n starts at frame 0.
long CFrameLoader::SearchNextFrame(CDvrFileIndex* index, int kind, long n) {
  const long count = FrameCountOf(index);
  for (long i = n < 0 ? 0 : n + 1; i < count; ++i)
    if (KindOf(index, i) == kind) return i;
  return -1;
}

long CFrameLoader::Count() const { return FrameCountOf(m_pIndex); }

int CFrameLoader::Kind(long n) const { return n >= 0 && n < Count() ? KindOf(m_pIndex, n) : 0; }

unsigned int CFrameLoader::FrameSize(long n) const {
  if (n < 0 || n >= Count()) return 0;
  const CDvrFrame* f = m_pIndex->Frame(n);
  return f ? f->Size() : 0;
}

int CFrameLoader::IsCheckSumOK() {
  ScopedLock hold(m_lock);
  return m_bCheckSumOK;
}

int CFrameLoader::FrameType() {
  ScopedLock hold(m_lock);
  return m_nKind;
}

// Grows only. On a failed reallocation the buffer and capacity read as empty.
bool CFrameLoader::Reserve(uint64_t bytes) {
  if (bytes > kMaxAssembly) {
    ORVEX_LOG_E("Frame group of %llu bytes refused", static_cast<unsigned long long>(bytes));
    return false;
  }
  if (bytes <= m_nCapacity) return true;
  void* p = m_pBuffer;
  if (!MemReAllocEx(p, static_cast<unsigned long>(bytes), 0)) {
    m_pBuffer = nullptr;
    m_nCapacity = 0;
    ORVEX_ASSERT_IGNORED();
    return false;
  }
  m_pBuffer = static_cast<unsigned char*>(p);
  m_nCapacity = bytes;
  return true;
}

// Runs on its own and through Append inside LoadFrame, where this thread already holds m_lock.
// In-memory frames must match the record's size and skip the checksum; a failed or short file
// read, or a differing byte sum, clears m_bCheckSumOK until the next Begin, though a mismatched
// frame is still returned.
unsigned int CFrameLoader::ReadFrame(unsigned char* buffer, long n, unsigned int capacity) {
  ScopedLock hold(m_lock);
  if (n < 0 || n >= Count() || !buffer) return 0;
  const CDvrFrame* record = m_pIndex->Frame(n);
  if (!record) return 0;
  const unsigned int size = record->Size();
  if (size > capacity) {
    ORVEX_ASSERT_IGNORED();
    return 0;
  }
  if (m_ppFrames) {
    CMemBuf* frame = m_ppFrames[n];
    if (!frame || frame->GetBufferSize() != size) {
      ORVEX_ASSERT_IGNORED();
      return 0;
    }
    std::memcpy(buffer, frame->GetBuffer(), size);
    return size;
  }
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(record->Offset64());
  DWORD read = 0;
  if (!m_hFile || !VFSReadFileEx(m_hFile, at, nullptr, FILE_BEGIN, buffer, size, &read, nullptr, 0, m_ppSocket) ||
      read != size) {
    m_bCheckSumOK = 0;
    ORVEX_ASSERT_IGNORED();
    return 0;
  }
  if (static_cast<uint32_t>(CheckSum(buffer, size)) != record->CheckSum()) m_bCheckSumOK = 0;
  return size;
}

bool CFrameLoader::Append(long n) {
  const unsigned int size = FrameSize(n);
  // m_nSize grows by what was read, 0 on failure, so later frames follow the bytes already held.
  if (m_nSize + size > m_nCapacity) {
    ORVEX_ASSERT_IGNORED();
    return false;
  }
  const unsigned int read = ReadFrame(m_pBuffer + m_nSize, n, static_cast<unsigned int>(m_nCapacity - m_nSize));
  m_nSize += read;
  return read == size;
}

void CFrameLoader::MpegIP() {
  const long target = m_nTarget;
  if (IsKey(Kind(target))) {
    if (Reserve(FrameSize(target))) Append(target);
    m_nKind = Kind(target);
    return;
  }
  const long key = SearchPreviousKeyFrame(m_pIndex, target);
  if (key < 0) return;
  long start = key;
  m_nKind = kKey;
  // Worked: key frame 10, last 13, target 15 loads 14..15 as kind 2; with last 8 or independent
  // set, 10..15 as kind 5.
  if (!m_bIndependent && m_nLast >= 0 && m_nLast < target && SearchPreviousKeyFrame(m_pIndex, m_nLast + 1) == key) {
    start = m_nLast + 1;
    m_nKind = kPredicted;
  }
  uint64_t total = 0;
  for (long i = start; i <= target; ++i) total += FrameSize(i);
  if (!Reserve(total)) return;
  for (long i = start; i <= target; ++i)
    if (FrameSize(i) != 0) Append(i);
}

void CFrameLoader::MpegIPB() {
  const long target = m_nTarget;
  // The frame right after the last one delivered, unless kind 5, loads nothing: size 0, kind 1.
  if (target == m_nLast + 1 && Kind(target) != kKey) {
    m_nKind = 1;
    return;
  }
  const long start = SearchPreviousFrame(m_pIndex, kKey, target + 1);
  long next = SearchNextFrame(m_pIndex, kKey, target);
  if (next < 1) next = Count() - 1;
  // The window is start..end-1. Worked, 100 frames, key frames 20 and 40, target 25: 20..44. With
  // no later key frame, next is 99 and end stays 99, giving 20..98.
  const long end = next + kIpbTail < Count() ? next + kIpbTail : next;
  if (start < 0 || end < 0) {
    ORVEX_ASSERT_IGNORED();
    return;
  }
  m_nKind = kKeyNoLetter;
  if (end <= start) return;
  uint64_t total = 0;
  for (long i = start; i < end; ++i) total += FrameSize(i);
  if (!Reserve(total)) return;
  for (long i = start; i < end; ++i) Append(i);
}

void CFrameLoader::JpegStyle() {
  const long target = m_nTarget;
  long intra = -1, predicted = -1, bidirectional = -1;
  const int kind = Kind(target);
  if (IsKey(kind)) {
    intra = target;
  } else {
    if (kind == kBidirectional) {
      bidirectional = target;
      predicted = SearchPreviousPFrame(m_pIndex, target);
      // The P frame is dropped when m_nLast is not a key frame and the same P frame precedes
      // m_nLast + 1; the key frame below is dropped likewise.
      if (!m_bIndependent && m_nLast >= 0 && m_nLast < Count() && !IsKey(Kind(m_nLast)) &&
          predicted == SearchPreviousPFrame(m_pIndex, m_nLast + 1))
        predicted = -1;
    } else {
      predicted = target;
    }
    intra = SearchPreviousKeyFrame(m_pIndex, target);
    if (intra < 0) ORVEX_ASSERT_IGNORED();
    if (!m_bIndependent && m_nLast >= 0 && intra == SearchPreviousKeyFrame(m_pIndex, m_nLast + 1)) intra = -1;
  }
  if (intra >= 0 && intra == predicted) predicted = -1;

  // Appended key, P, B in that order; the kind reported is that of the first one kept. Worked:
  // frames 0 key, 1 P, 2 B, last 1, target 2 load only frame 2, kind 3.
  const long parts[3] = {intra, predicted, bidirectional};
  uint64_t total = 0;
  for (long n : parts)
    if (n >= 0) total += FrameSize(n);
  if (intra >= 0) {
    m_nKind = kIntra;
  } else if (predicted >= 0) {
    m_nKind = kPredicted;
  } else if (bidirectional >= 0) {
    m_nKind = kBidirectional;
  } else {
    ORVEX_ASSERT_IGNORED();
    return;
  }
  if (!Reserve(total)) return;
  for (long n : parts)
    if (n >= 0) Append(n);
}

void CFrameLoader::FrameSequence() {
  if (!m_pIndex || m_nTarget < 0 || m_nTarget >= Count()) {
    ORVEX_ASSERT_IGNORED();
    return;
  }
  const int media = m_pIndex->MediaType();
  if (media == kMediaMpeg2) return MpegIP();
  if (media == kMediaSanyo) return MpegIPB();
  // Otherwise the nearest frame at or before the target of kind 1 or 4 picks the three-frame rule,
  // kind 5 the IP rule; other kinds are passed over. None found: nothing loads.
  for (long i = m_nTarget; i >= 0; --i) {
    const int kind = Kind(i);
    if (kind == kIntra || kind == kKeyNoLetter) return JpegStyle();
    if (kind == kKey) return MpegIP();
  }
  ORVEX_ASSERT_IGNORED();
}

void CFrameLoader::Begin(long last, CDvrFileIndex* index, VFSHANDLE* file, CMemBuf** frames, int independent,
                         CSimpleSocket** socket) {
  m_nLast = last;
  m_pIndex = index;
  m_hFile = file;
  m_ppFrames = frames;
  m_bIndependent = independent;
  m_ppSocket = socket;
  m_bCheckSumOK = 1;
  // m_nKind is not reset here; each rule sets it.
  m_nSize = 0;
}

unsigned char* CFrameLoader::Finish(unsigned int& size) {
  size = static_cast<unsigned int>(m_nSize);
  return m_pBuffer;
}

unsigned char* CFrameLoader::LoadFrame(long target, long last, CDvrFileIndex* index, VFSHANDLE* file,
                                       unsigned int& size, int independent, CSimpleSocket** socket) {
  ScopedLock hold(m_lock);
  m_nTarget = target;
  Begin(last, index, file, nullptr, independent, socket);
  FrameSequence();
  return Finish(size);
}

unsigned char* CFrameLoader::LoadFrame(long target, long last, CDvrFileIndex* index, CMemBuf** frames,
                                       unsigned int& size, int independent) {
  ScopedLock hold(m_lock);
  m_nTarget = target;
  Begin(last, index, nullptr, frames, independent, nullptr);
  if (!frames) {
    ORVEX_ASSERT_IGNORED();
    return Finish(size);
  }
  FrameSequence();
  return Finish(size);
}

int CFrameLoader::GetKeyFrameInterval(CDvrFileIndex* index) {
  ScopedLock hold(m_lock);
  const long count = FrameCountOf(index);
  const long last = SearchPreviousKeyFrame(index, count);
  if (last < 0) return 0;
  const long before = SearchPreviousKeyFrame(index, last);
  // Distance between the last two key frames, or the index + 1 of a single one: keys 0, 25, 50
  // give 25; a lone key at 12 gives 13.
  return static_cast<int>(before < 0 ? last + 1 : last - before);
}

unsigned char* CFrameLoader::LoadKeyFrame(int& interval, long& frame, long last, CDvrFileIndex* index,
                                          VFSHANDLE* file, unsigned int& size, int /*flag*/, int independent,
                                          CSimpleSocket** socket) {
  ScopedLock hold(m_lock);
  Begin(last, index, file, nullptr, independent, socket);
  if (interval == 0) interval = GetKeyFrameInterval(index);
  // frame moves to the key frame at or before it; with none, frame is -1 and size 0.
  frame = SearchPreviousKeyFrame(index, frame + 1);
  m_nTarget = frame;
  if (frame < 0) {
    Reserve(FrameSize(0));
    return Finish(size);
  }
  m_nKind = Kind(frame);
  if (Reserve(FrameSize(frame))) Append(frame);
  return Finish(size);
}
