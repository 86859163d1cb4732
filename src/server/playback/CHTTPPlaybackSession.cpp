/*
 * Implements one HTTP playback session. A footage search fills a list of spans, each mapping a
 * range of sequence frame numbers onto frames of one recording file. Later calls cue a sequence
 * frame to its span, open that span's recording and index, and read the frame's time, record mode
 * and delay to the next frame. GetImage then delivers the frame either decoded through CDecoder or
 * as the stored coded frame stamped with record mode and millisecond, pacing successive frames by
 * their recorded times divided by the step. The state lock serialises searches, lookups and image
 * reads, while the use lock and an atomic tick keep the last use readable during an operation.
 * Recordings whose index loads empty are remembered with their file sizes and times, so they are
 * not reopened until those change.
 */
#include "server/playback/CHTTPPlaybackSession.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "CDecoder.h"
#include "common/database/CDvrDatabase.h"
#include "common/util/CException.h"
#include "common/util/Conversions.h"
#include "common/util/GetIndexFileNameFromMJPGFileName.h"
#include "common/system/LogException.h"
#include "common/language/RecordModeNames.h"
#include "compat/system/CMemBuf.h"
#include "compat/time/Clocks.h"
#include "compat/system/Logger.h"
#include "compat/threads/ScopedLock.h"
#include "compat/files/VFSFunctions.h"
#include "compat/system/Win32Stubs.h"
#include "recorder/wire/CSimpleSocket.h"
#include "server/http/CHTTPRequest.h"
#include "server/http/CHTTPResponse.h"
#include "server/http/ConvertParam.h"
#include "server/local/SearchWindow.h"

namespace {

// Source name passed with every log line written by this file.
constexpr const char* kSource = "HTTPPlaybackSession";
// The smallest coded frame that holds the header word the record mode and millisecond go into.
constexpr unsigned kStampEnd = 28;
// Byte offset of that header word in the coded frame; the four-byte stamp written there ends at 24
// + 4 = 28.
constexpr unsigned kStampOffset = 24;

}  // namespace

// Every "last" position starts at NONE, so the first load counts as a change of footage entry and
// file frame. The record mode starts at 4, the same value UpdateFrameInfo passes to GetRecordMode,
// and the next-frame delay starts at its 33 ms minimum.
CHTTPPlaybackSession::CHTTPPlaybackSession(long id)
    : m_nKeyFrameInterval(0),
      m_pConnection(nullptr),
      m_pDecoder(nullptr),
      m_nLastUseTick(GetTickCount()),
      m_oTimer(2),
      m_nSessionId(id),
      m_nRefCount(0),
      m_nStep(0),
      m_bPlay(0),
      m_bDisableFpsControl(0),
      m_nCurrentIndex(0),
      m_nLastIndex(NONE),
      m_nCurrentFileFrame(0),
      m_nLastFileFrame(NONE),
      m_nCurrentFrame(0),
      m_nLastFrame(NONE),
      m_hFile(nullptr),
      m_nFrameMillisecond(0),
      m_nRecordMode(4),
      m_nNextFrameDelay(MIN_FRAME_DELAY_MS),
      m_nTotalFrames(0),
      m_nChannel(-1) {
  // Wall-clock last use for LastUpdateTime; staleness is judged on the tick m_nLastUseTick
  // instead.
  m_oLastUse = CDateTime::GetCurrentTime();
}

// The file is closed before the connection is deleted, because CloseVideoFile passes m_pConnection
// to VFSCloseHandle.
CHTTPPlaybackSession::~CHTTPPlaybackSession() {
  CloseVideoFile();
  delete m_pConnection;
  delete m_pDecoder;
  ClearIndexArray();
}

// Refreshes both last-use clocks before counting, so a session just taken by a request is not
// found stale. The wall time is guarded by the use lock; the tick is atomic.
long CHTTPPlaybackSession::AddRef() {
  {
    ScopedLock use(m_useLock);
    m_oLastUse = CDateTime::GetCurrentTime();
  }
  m_nLastUseTick = Now();
  return ++m_nRefCount;
}

// Only decrements: the session is not deleted here when the count reaches 0.
long CHTTPPlaybackSession::RemoveRef() { return --m_nRefCount; }

CDateTime CHTTPPlaybackSession::LastUpdateTime() {
  ScopedLock use(m_useLock);
  return m_oLastUse;
}

bool CHTTPPlaybackSession::IsStaleSession(unsigned int seconds) {
  const uint64_t used = m_nLastUseTick;
  const uint64_t now = Now();
  // Example: last use at tick 10000, now 75001, seconds 60 gives 65001 > 60000, so stale. A tick
  // that is not past the last use never counts as stale.
  return now > used && now - used > static_cast<uint64_t>(seconds) * 1000u;
}

// Logs at level 3, then passes the what text (or the function name when what is null) to
// LogException with no exception object.
void CHTTPPlaybackSession::IgnoredAssert(const char* function, const char* what) {
  LogOutputLevel(3, kSource, __LINE__, function, "ORVEX Ignored Assert");
  CString extra(what ? what : function);
  LogException(static_cast<CException*>(nullptr), EVENT_CATEGORY, EVENT_LOG_BACKOFF_TIME, &extra);
}

// Runs body; a failure thrown inside is logged and gives fallback.
#define PLAYBACK_GUARDED(fallback, ...)                                 \
  try {                                                                  \
    __VA_ARGS__                                                          \
  } catch (CException * e) {                                             \
    LogOutputLevel(3, kSource, __LINE__, __func__, "ORVEX Ignored Assert"); \
    LogException(e, EVENT_CATEGORY, EVENT_LOG_BACKOFF_TIME, nullptr);    \
    return fallback;                                                     \
  } catch (const std::exception& e) {                                    \
    LogOutputLevel(3, kSource, __LINE__, __func__, "ORVEX Ignored Assert"); \
    LogException(e, EVENT_CATEGORY, EVENT_LOG_BACKOFF_TIME, nullptr);    \
    return fallback;                                                     \
  }

// The array holds owning pointers: each entry is deleted before the array is emptied.
void CHTTPPlaybackSession::ClearIndexArray() {
  for (int i = 0; i < m_arFootage.GetSize(); ++i) delete m_arFootage[i];
  m_arFootage.RemoveAll();
}

// Forgets what was loaded last. The next load then sees a changed entry and is given NONE as the
// previous file frame.
void CHTTPPlaybackSession::ResetState() {
  m_nLastIndex = NONE;
  m_nLastFileFrame = NONE;
  m_nLastFrame = NONE;
}

// Frees the old block, then gives a zeroed block of size bytes, or null for size <= 0; Allocate(0,
// &p) is therefore the release call.
void CHTTPPlaybackSession::Allocate(int size, char** block) {
  free(*block);
  *block = size > 0 ? static_cast<char*>(calloc(static_cast<size_t>(size), 1)) : nullptr;
}

// Converts through SYSTEMTIME and FILETIME; if any step fails, the time is left unchanged. The
// millisecond is copied over from the input time.
void CHTTPPlaybackSession::UTCTimeToLocalTime(CDateTime& time) {
  SYSTEMTIME st{};
  FILETIME utc{}, local{};
  if (!time.GetAsSystemTime(st) || !SystemTimeToFileTime(&st, &utc) || !FileTimeToLocalFileTime(&utc, &local) ||
      !FileTimeToSystemTime(&local, &st))
    return;
  const int ms = time.GetMillisecond();
  time.SetDateTime(st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, ms);
}

// Replaces the footage list under the state lock, deleting the old entries first so nothing of an
// earlier search survives. The total is returned, not stored: m_nTotalFrames is set only through
// SetTotalFrames.
unsigned int CHTTPPlaybackSession::SearchFootage(long channel, CDateTime from, CDateTime to, int isUtc) {
  ScopedLock state(m_stateLock);
  ClearIndexArray();
  if (isUtc) {
    UTCTimeToLocalTime(from);
    UTCTimeToLocalTime(to);
  }
  // The database query takes the bounds as generic formatted text.
  const CString start = from.FormatGeneric(), end = to.FormatGeneric();
  CDvrDatabase database(0, eDatabaseLocationDVR, 0);
  unsigned int total = 0;
  CString path, sql;
  CDvrFootageBuilder(-1).BuildFootageArray(&database, m_arFootage, total, path, sql, channel, start, end,
                                           CDvrFootageBuilder::kAllModes, 0, nullptr, 0, 0, nullptr);
  return total;
}

// The camera parameter is 1-based in the request and is passed on as camera - 1; mode defaults to
// -1 when absent.
unsigned int CHTTPPlaybackSession::SearchFootage(CHTTPRequest& request) {
  ScopedLock state(m_stateLock);
  ClearIndexArray();
  const long camera = request.GetParamLong("camera=", 1, 0, PARAM_SEARCH_LIMIT);
  const long mode = request.GetParamLong("mode=", -1, 1, PARAM_SEARCH_LIMIT);
  // This read and the two others whose results are discarded only parse their parameters.
  request.GetParamLong("connectiontimeoutmins=", 5, 0, PARAM_SEARCH_LIMIT);
  // The threshold is stored as one byte per cell: a larger one matches nothing.
  long threshold = 0;
  // An out-of-range threshold ends the search with 0 frames, and the footage list stays empty
  // since it was cleared above.
  if (!request.GetParamLongInRange("smartsearchthreshold=", 0, 0, 255, 0, PARAM_SEARCH_LIMIT, threshold)) return 0;
  // Only the character '1' selects a cell, so with the default mask only the cell at index 1 is
  // selected.
  const CString mask = request.GetParamString("smartsearchmask=", "0123456789");
  const long alarmMask = request.GetParamLong("alarmmask=", 0, 0, PARAM_SEARCH_LIMIT);
  request.GetParamLong("totalframesrecordedinallmodes=", 0, 0, PARAM_SEARCH_LIMIT);
  request.GetParamLong("isutctime=", 0, 0, PARAM_SEARCH_LIMIT);
  const SearchWindow window = ReadSearchWindow(request);
  const int cells = mask.GetLength();
  char* bytes = nullptr;
  Allocate(cells, &bytes);
  // Example: mask "0110" with threshold 40 gives bytes {0, 40, 40, 0}, and 4 cells are passed on.
  for (int i = 0; bytes && i < cells; ++i) bytes[i] = mask[i] == '1' ? static_cast<char>(threshold) : 0;
  const CString start = window.from.FormatGeneric(), end = window.to.FormatGeneric();
  CDvrDatabase database(0, eDatabaseLocationDVR, 0);
  unsigned int total = 0;
  CString path, sql;
  // If the mask is empty or its allocation failed, the builder gets no mask and 0 cells.
  CDvrFootageBuilder(-1).BuildFootageArray(&database, m_arFootage, total, path, sql, camera - 1, start, end, mode,
                                           alarmMask, reinterpret_cast<unsigned char*>(bytes), bytes ? cells : 0, 0,
                                           nullptr);
  // Allocate(0) frees the mask block and nulls bytes.
  Allocate(0, &bytes);
  return total;
}

// Linear scan for the entry whose inclusive range [m_nFirstPosition, m_nLastPosition] holds the
// sequence frame; the first match wins, and -1 means none.
int64_t CHTTPPlaybackSession::FindArrayIndex(int64_t frame) {
  for (int i = 0; i < m_arFootage.GetSize(); ++i)
    if (frame >= m_arFootage[i]->m_nFirstPosition && frame <= m_arFootage[i]->m_nLastPosition) return i;
  return -1;
}

// First keeps a copy of the record of the file frame that was current before the move.
void CHTTPPlaybackSession::UpdateFrameIndex(CDvrFrameIndex* entry, int64_t frame) {
  if (m_nCurrentFileFrame >= 0 && m_nCurrentFileFrame < m_oIndex.FrameCount()) {
    if (CDvrFrame* record = m_oIndex.Frame(m_nCurrentFileFrame)) m_oFrame = *record;
  }
  // Example: an entry with positions from 100 and first file frame 40 maps sequence frame 105 to
  // file frame 45.
  m_nCurrentFileFrame = frame - entry->m_nFirstPosition + entry->m_nFirstFrame;
  m_nCurrentFrame = frame;
  // A file frame past the entry's last frame is only logged; the computed position is kept.
  if (m_nCurrentFileFrame > entry->m_nLastFrame) LogOutputLevel(3, kSource, __LINE__, __func__, "ORVEX Ignored Assert");
}

void CHTTPPlaybackSession::CheckAndChangeFile(const CString& name, CDvrFrameIndex*) {
  // Nothing is reopened when this exact name (an exact, case-sensitive text comparison) is already
  // open.
  if (m_hFile && std::strcmp(name, m_sFileName) == 0) return;
  CloseVideoFile();
  m_sFileName = name;
  // A recording whose index was refused stays unopened while its files are unchanged: its
  // frames fail at once instead of each reopening the file and re-reading (and reporting)
  // the damaged index again. A recording under way when the index was read may have its index
  // written (or replaced) since: then it is read again.
  const auto damaged = m_damagedIndexes.find(std::string(name.GetString()));
  if (damaged != m_damagedIndexes.end()) {
    if (damaged->second == StampOf(name)) {
      // As after the refused load: no index, so no other recording's frames are read for it.
      m_oIndex.Clear();
      ResetState();
      return;
    }
    // The files have changed since the refusal, so the entry is dropped and the recording is
    // opened again; that reopening records it anew if its index still loads empty.
    m_damagedIndexes.erase(damaged);
  }
  OpenVideoFile(m_sFileName);
}

// A file that VFSFileExists does not find keeps its fields at 0, so a recording or index that
// appears later differs from the stored stamp.
CHTTPPlaybackSession::FilesStamp CHTTPPlaybackSession::StampOf(const CString& name) {
  FilesStamp stamp;
  // Large (a whole path): not on the stack of a request thread.
  auto data = std::make_unique<WIN32_FIND_DATA>();
  auto read = [&](const char* path, uint64_t& size, uint64_t& time) {
    if (!VFSFileExists(path, data.get(), 0, &m_pConnection)) return;
    // The 64-bit size and write time are assembled from their high and low 32-bit halves.
    size = (static_cast<uint64_t>(data->nFileSizeHigh) << 32) | data->nFileSizeLow;
    time = (static_cast<uint64_t>(data->ftLastWriteTime.dwHighDateTime) << 32) | data->ftLastWriteTime.dwLowDateTime;
  };
  read(name, stamp.recordingSize, stamp.recordingTime);
  CString copy(name);
  const CString indexName = GetIndexFileNameFromMJPGFileName(&copy);
  read(indexName, stamp.indexSize, stamp.indexTime);
  return stamp;
}

// The handle is nulled after closing, so a repeated call does nothing.
void CHTTPPlaybackSession::CloseVideoFile() {
  if (m_hFile) VFSCloseHandle(m_hFile, &m_pConnection);
  m_hFile = nullptr;
}

// Opens the recording for reading, checks that its size can be read, and loads the matching index.
// It returns 1 only when the file stays open with a non-empty index. Anything thrown is logged and
// gives 0.
int CHTTPPlaybackSession::OpenVideoFile(const CString& name) {
  PLAYBACK_GUARDED(0, {
    CloseVideoFile();
    m_hFile = VFSCreateFile(name, GENERIC_READ, 4, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr, 0,
                            &m_pConnection);
    if (!m_hFile) return 0;
    DWORD high = 0;
    SetLastError(0);
    if (VFSGetFileSize(m_hFile, &high, 0, &m_pConnection) == 0xFFFFFFFF && GetLastError() != 0) {
      // A size word of 0xFFFFFFFF means failure only when GetLastError is set, since a file's low
      // size word can hold that value; the SetLastError(0) above makes the test meaningful.
      CloseVideoFile();
      return 0;
    }
    CString copy(name);
    const CString indexName = GetIndexFileNameFromMJPGFileName(&copy);
    // Taken before the read: a write during it counts as a change.
    const FilesStamp stamp = StampOf(name);
    m_oIndex.Load(indexName, 0, &m_pConnection, 0);
    if (m_oIndex.FrameCount() <= 0) {
      // The entry is keyed by the recording name, not the index name, because CheckAndChangeFile
      // looks it up by recording.
      m_damagedIndexes[std::string(name.GetString())] = stamp;
      CloseVideoFile();
    }
    ResetState();
    return m_hFile ? 1 : 0;
  })
}

// Reads the record mode, its name and the time of one file frame, then derives the delay to the
// next frame, clamped to 33..1000 ms. Frames 20 ms apart give 33; frames 2.5 s apart give 1000.
// For an out-of-range frame nothing changes, and for the file's last frame the previous delay is
// kept.
void CHTTPPlaybackSession::UpdateFrameInfo(int64_t fileFrame) {
  try {
    if (fileFrame < 0 || fileFrame >= m_oIndex.FrameCount()) return;
    const CDvrFrame* record = m_oIndex.Frame(fileFrame);
    if (!record) return;
    m_nRecordMode = record->GetRecordMode(4);
    m_sRecordMode = GetRecordModeName(m_nRecordMode, 0);
    m_oFrameTime = record->Time();
    m_nFrameMillisecond = m_oFrameTime.GetMillisecond();
    if (fileFrame + 1 < m_oIndex.FrameCount()) {
      const CDvrFrame* next = m_oIndex.Frame(fileFrame + 1);
      if (!next) return;
      long delay = next->Time().DifferenceInMillis(m_oFrameTime, 0);
      if (delay < MIN_FRAME_DELAY_MS) delay = MIN_FRAME_DELAY_MS;
      if (delay > MAX_FRAME_DELAY_MS) delay = MAX_FRAME_DELAY_MS;
      m_nNextFrameDelay = delay;
    }
  } catch (CException* e) {
    LogOutputLevel(3, kSource, __LINE__, __func__, "ORVEX Ignored Assert");
    LogException(e, EVENT_CATEGORY, EVENT_LOG_BACKOFF_TIME, nullptr);
  } catch (const std::exception& e) {
    LogOutputLevel(3, kSource, __LINE__, __func__, "ORVEX Ignored Assert");
    LogException(e, EVENT_CATEGORY, EVENT_LOG_BACKOFF_TIME, nullptr);
  }
}

// Order matters: the file position is computed from the entry, then the entry's file is opened
// (which reloads the index), and only then are the frame details read from that index. A frame
// outside every entry leaves position and file as they were; the result is 1 whenever a file is
// open.
int CHTTPPlaybackSession::CueToFrame(int64_t frame) {
  PLAYBACK_GUARDED(0, {
    const int64_t at = FindArrayIndex(frame);
    if (at >= 0) {
      m_nCurrentIndex = at;
      CDvrFrameIndex* entry = m_arFootage[static_cast<int>(at)];
      UpdateFrameIndex(entry, frame);
      CheckAndChangeFile(entry->m_sPath, entry);
    }
    UpdateFrameInfo(m_nCurrentFileFrame);
    return m_hFile ? 1 : 0;
  })
}

// Binary search over the footage list by start and end time. It uses the current entry as its
// first probe when that entry is valid, otherwise the middle.
long CHTTPPlaybackSession::FindFrameFromTime(CDateTime& time, CHTTPResponse* response, int isUtc) {
  ScopedLock state(m_stateLock);
  long answer = -1;
  try {
    const int64_t count = m_arFootage.GetSize();
    if (count > 0) {
      if (isUtc) UTCTimeToLocalTime(time);
      const int64_t total = m_nTotalFrames;
      int64_t low = 0, high = count - 1;
      int64_t mid = (m_nCurrentIndex >= 0 && m_nCurrentIndex < count) ? m_nCurrentIndex : (low + high) / 2;
      int64_t candidate = -1, found = -1;
      while (low <= high) {
        const CDvrFrameIndex* entry = m_arFootage[static_cast<int>(mid)];
        if (time < entry->m_oStart) {
          high = mid - 1;
          // Before this entry: the candidate becomes the frame just before it, not below 0.
          candidate = entry->m_nFirstPosition - 1 > 0 ? entry->m_nFirstPosition - 1 : 0;
        } else if (time > entry->m_oEnd) {
          low = mid + 1;
          // After this entry: the candidate becomes the frame just after it, capped at total - 1.
          candidate = entry->m_nLastPosition + 1 < total - 1 ? entry->m_nLastPosition + 1 : total - 1;
        } else {
          found = mid;
          break;
        }
        mid = (low + high) / 2;
      }
      // Example with spans 0..99 (10:00-10:05) and 100..199 (10:10-10:15), time 10:07 and first
      // probe 0: low becomes 1 with candidate 100, then high becomes 0 with candidate 99. The loop
      // ends unfound, and 99 is returned.
      if (found >= 0) {
        m_nCurrentIndex = found;
        CDvrFrameIndex* entry = m_arFootage[static_cast<int>(found)];
        CheckAndChangeFile(entry->m_sPath, entry);
        int64_t fileFrame = entry->m_nFirstFrame;
        // Steps through the entry's file frames to the first one not earlier than time. It stops
        // at the entry's last frame, at the end of the index or at a missing record.
        while (fileFrame < entry->m_nLastFrame && fileFrame < m_oIndex.FrameCount()) {
          const CDvrFrame* record = m_oIndex.Frame(fileFrame);
          if (!record || !(record->Time() < time)) break;
          ++fileFrame;
        }
        // Mapped back to the sequence: file frame 45 in an entry starting at file frame 40 and
        // position 100 gives 105.
        candidate = fileFrame - entry->m_nFirstFrame + entry->m_nFirstPosition;
      }
      answer = static_cast<long>(candidate);
    }
  } catch (CException* e) {
    LogOutputLevel(3, kSource, __LINE__, __func__, "ORVEX Ignored Assert");
    LogException(e, EVENT_CATEGORY, EVENT_LOG_BACKOFF_TIME, nullptr);
    answer = -1;
  } catch (const std::exception& e) {
    LogOutputLevel(3, kSource, __LINE__, __func__, "ORVEX Ignored Assert");
    LogException(e, EVENT_CATEGORY, EVENT_LOG_BACKOFF_TIME, nullptr);
    answer = -1;
  }
  // The frame is reported 1-based: answer 104 is sent as 105.
  if (response) {
    if (answer >= 0) {
      response->AddResponse("session", static_cast<unsigned int>(m_nSessionId));
      response->AddResponse("frame", static_cast<unsigned int>(answer + 1));
    } else {
      response->AddErrorDescription("Can not find frame.");
    }
  }
  return answer;
}

// Loads the current file frame, telling LoadFrame the previous file frame and whether the entry
// changed. The checksum is checked before the data itself. The last positions advance only after
// the decoder yields a 4:2:0 picture, so any failure leaves them as before.
int CHTTPPlaybackSession::DecodeFrame(CHTTPResponse* response) {
  unsigned int size = 0;
  unsigned char* data =
      m_oLoader.LoadFrame(static_cast<long>(m_nCurrentFileFrame), static_cast<long>(m_nLastFileFrame), &m_oIndex,
                          m_hFile, size, m_nCurrentIndex != m_nLastIndex, &m_pConnection);
  if (!m_oLoader.IsCheckSumOK()) {
    if (response) response->AddErrorDescription("Checksum error.");
    LogOutputLevel(3, kSource, __LINE__, __func__, "ORVEX Ignored Assert");
    return 0;
  }
  // In raw mode there is no decoder, so nothing is decoded here.
  if (!data || size == 0 || !m_pDecoder) return 0;
  m_pDecoder->Decode(data, static_cast<long>(size), nullptr, 0);
  tagBITMAPINFOHEADER* header = nullptr;
  if (!m_pDecoder->GetFrame(header, eFrameFormatYUV420)) return 0;
  m_nLastFrame = m_nCurrentFrame;
  m_nLastIndex = m_nCurrentIndex;
  m_nLastFileFrame = m_nCurrentFileFrame;
  return 1;
}

CMemBuf* CHTTPPlaybackSession::AssembleFrame(CHTTPResponse* response) {
  unsigned int size = 0;
  unsigned char* data = nullptr;
  const int changed = m_nCurrentIndex != m_nLastIndex;
  const long step = m_nStep;
  // Single step or paused gives the exact frame. When playing with step 2 or more, LoadKeyFrame
  // may move to a key frame and reports the move through fileFrame.
  if (step < 2 || !m_bPlay) {
    data = m_oLoader.LoadFrame(static_cast<long>(m_nCurrentFileFrame), static_cast<long>(m_nLastFileFrame),
                               &m_oIndex, m_hFile, size, changed, &m_pConnection);
  } else {
    long fileFrame = static_cast<long>(m_nCurrentFileFrame);
    data = m_oLoader.LoadKeyFrame(m_nKeyFrameInterval, fileFrame, static_cast<long>(m_nLastFileFrame), &m_oIndex,
                                  m_hFile, size, static_cast<int>(step), changed, &m_pConnection);
    if (fileFrame < 0) return nullptr;
    // The move is applied to the sequence frame too and the session recued, so a move into another
    // entry switches the file. Example: file frame 45 moved to 48 advances sequence frame 105 to
    // 108.
    const int64_t moved = fileFrame - m_nCurrentFileFrame;
    if (moved != 0) {
      m_nCurrentFileFrame = fileFrame;
      m_nCurrentFrame += moved;
      if (!CueToFrame(m_nCurrentFrame)) return nullptr;
    }
  }
  if (!m_oLoader.IsCheckSumOK()) {
    if (response) response->AddErrorDescription("Checksum error.");
    LogOutputLevel(3, kSource, __LINE__, __func__, "ORVEX Ignored Assert");
    return nullptr;
  }
  if (!data || size == 0) return nullptr;
  CMemBuf* image = nullptr;
  CMemBuf::GetInstance(image, size, nullptr);
  if (!image) return nullptr;
  image->SetBuffer(data, size);
  // The stamp goes into the frame's own header word; a frame too short to hold that word
  // goes out as it was recorded.
  if (size >= kStampEnd) {
    // Sets the top bit, puts the record mode's low byte in bits 16..23 and the millisecond's low
    // 16 bits in bits 0..15. Mode 2 at 500 ms gives 0x800201F4, written in host byte order.
    const uint32_t stamp = 0x80000000u | ((static_cast<uint32_t>(m_nRecordMode) & 0xFFu) << 16) |
                           static_cast<uint16_t>(static_cast<int16_t>(m_nFrameMillisecond));
    std::memcpy(image->GetBuffer() + kStampOffset, &stamp, sizeof stamp);
  }
  m_nLastFrame = m_nCurrentFrame;
  m_nLastIndex = m_nCurrentIndex;
  m_nLastFileFrame = m_nCurrentFileFrame;
  return image;
}

// The last use is refreshed before any check, so even a rejected request keeps the session from
// going stale.
CMemBuf* CHTTPPlaybackSession::GetImage(long& frame, CString& info, CHTTPResponse* response, int raw,
                                        int keepDecoder) {
  ScopedLock state(m_stateLock);
  {
    ScopedLock use(m_useLock);
    m_oLastUse = CDateTime::GetCurrentTime();
  }
  m_nLastUseTick = Now();
  const unsigned int total = m_nTotalFrames;
  // Compared unsigned: a negative frame is never in range.
  if (static_cast<unsigned long>(frame) >= total) {
    if (response) {
      CString text;
      text.Format("Invalid frame number, should be in range from 1 to %d", static_cast<int>(total));
      response->AddErrorDescription(text);
    }
    return nullptr;
  }
  // raw drops any decoder so that the coded frame is used, while decoded mode creates a decoder on
  // first need.
  if (raw) {
    delete m_pDecoder;
    m_pDecoder = nullptr;
  } else if (!m_pDecoder) {
    m_pDecoder = new CDecoder();
  }
  CMemBuf* image = nullptr;
  if (!CueToFrame(frame)) {
    if (response) response->AddErrorDescription("Failed on get image");
  } else if (raw) {
    image = AssembleFrame(response);
    // frame is written back because fast play may have moved to a key frame.
    frame = static_cast<long>(m_nCurrentFrame);
  } else if (DecodeFrame(response)) {
    tagBITMAPINFOHEADER* header = nullptr;
    // DecodeFrame already decoded the picture; GetFrame is asked again here for the picture and
    // its header.
    unsigned char* picture = m_pDecoder->GetFrame(header, eFrameFormatYUV420);
    if (picture && header) {
      CMemBuf::GetInstance(image, header->biSizeImage, nullptr);
      if (image) {
        image->SetBuffer(picture, header->biSizeImage);
        image->SetBih(header);
      }
    }
    if (!image && response) response->AddErrorDescription("Failed on get image");
  } else if (response) {
    response->AddErrorDescription("Failed on get image");
  }

  const long step = m_nStep;
  if (step != 0) {
    // Paced only against the previous frame of the same footage entry: the first frame of a
    // push, and a jump over a gap or to another recording, go out as soon as they are loaded.
    const bool paced = !m_oPreviousFrameTime.IsEmpty() && m_nPreviousFrameIndex == m_nCurrentIndex;
    // Example: with step 2 and frames recorded 400 ms apart, the wait is 200 ms. Waits are capped
    // at 1000 ms, and times out of order wait 0. With step 0 there is no pacing and the previous
    // frame is not updated.
    long wait = paced ? m_oFrameTime.DifferenceInMillis(m_oPreviousFrameTime, 0) / step : 0;
    if (wait < 0) wait = 0;
    if (wait > MAX_FRAME_DELAY_MS) wait = MAX_FRAME_DELAY_MS;
    if (!m_bDisableFpsControl && paced) PaceSleep(wait);
    m_oPreviousFrameTime = m_oFrameTime;
    m_nPreviousFrameIndex = m_nCurrentIndex;
  }
  // info holds the frame time to the second, then the 1-based sequence number padded to 10 digits.
  info.Format("%4d-%02d-%02d %02d:%02d:%02d %010d", m_oFrameTime.GetYear(), m_oFrameTime.GetMonth(),
              m_oFrameTime.GetDay(), m_oFrameTime.GetHour(), m_oFrameTime.GetMinute(), m_oFrameTime.GetSecond(),
              static_cast<int>(m_nCurrentFrame + 1));
  // Unless the decoder is kept, it is dropped and the previous file frame reset to NONE, so the
  // next LoadFrame is given no previous frame.
  if (!keepDecoder || raw) {
    delete m_pDecoder;
    m_pDecoder = nullptr;
    m_nLastFileFrame = NONE;
  }
  return image;
}

// Virtual, so a subclass can replace the sleep.
void CHTTPPlaybackSession::PaceSleep(long ms) { m_oTimer.mmSleep(ms, 1, 1); }

uint64_t CHTTPPlaybackSession::Now() { return GetTickCount(); }

// Clearing the previous time makes the next GetImage unpaced; the timer is reset as well.
void CHTTPPlaybackSession::ResetPacing() {
  ScopedLock state(m_stateLock);
  m_oPreviousFrameTime = CDateTime();
  m_nPreviousFrameIndex = -1;
  m_oTimer.ResetTimer();
}

// frame < 0 reports the current frame without cueing. An empty frame time (nothing read yet) gives
// "Invalid frame." after the frame number has been added.
void CHTTPPlaybackSession::GetMeta(long frame, CHTTPResponse* response) {
  ScopedLock state(m_stateLock);
  if (frame >= 0) CueToFrame(frame);
  if (!response) return;
  response->AddResponse("frame", static_cast<unsigned int>(m_nCurrentFrame + 1));
  if (m_oFrameTime.IsEmpty()) {
    response->AddErrorDescription("Invalid frame.");
    return;
  }
  response->AddResponse("timestamp", static_cast<const char*>(m_oFrameTime.FormatGeneric()));
  response->AddResponse("nextframeinms", static_cast<unsigned int>(m_nNextFrameDelay));
  response->AddResponse("recordmode", static_cast<const char*>(UTF8Conversion(m_sRecordMode)));
}

int CHTTPPlaybackSession::GetKeyFrameInterval(CHTTPResponse* response) {
  ScopedLock state(m_stateLock);
  // Cues sequence frame 1 so that its recording's index is loaded before the loader is asked; the
  // session's position moves there.
  CueToFrame(1);
  const int interval = m_oLoader.GetKeyFrameInterval(&m_oIndex);
  // 0 is the failure value.
  if (interval == 0 && response) response->AddErrorDescription("Failed on get key frame interval");
  return interval;
}
