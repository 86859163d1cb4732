/*
 * Builds footage lists: a query selects the camera's recordings that overlap a time range, and
 * each row becomes one or more spans appended to the caller's list. An index file is loaded only
 * when a row must be trimmed to the range or searched for motion; otherwise a span covers the
 * frame count the database gives. AddToFootageArray chains each span's list positions after the
 * one before it. CancelSmartSearch sets a flag that the motion loop tests after each frame.
 */
#include "recorder/recordings/CDvrFootageBuilder.h"

#include <memory>

#include "common/database/CDvrDatabase.h"
#include "common/database/FieldGetters.h"
#include "common/util/GetIndexFileNameFromMJPGFileName.h"
#include "compat/system/Logger.h"
#include "recorder/recordings/CDvrFileIndex.h"

namespace {

constexpr const char* kTimeFormat = "%Y-%m-%d %H:%M:%S";

// Any other mode asserts and adds no filter, so every record mode is selected.
const char* ModeFilter(long recordMode) {
  switch (recordMode) {
    case CDvrFootageBuilder::kAllModes:
      return "";
    case CDvrFootageBuilder::kMotion:
      return " AND record_motion = 1 ";
    case CDvrFootageBuilder::kAlarm:
      return " AND record_alarm = 1 ";
    case CDvrFootageBuilder::kConstant:
      return " AND record_constant = 1 ";
    default:
      ORVEX_ASSERT_IGNORED();
      return "";
  }
}

// A span of frames first..last of the recording, with the row's times.
CDvrFrameIndex* NewSpan(const CString& path, long camera, const CDateTime& start, const CDateTime& end, long mode) {
  auto* span = new CDvrFrameIndex;
  span->m_sPath = path;
  span->m_nCamera = camera;
  span->m_oStart = start;
  span->m_oEnd = end;
  span->m_nRecordMode = mode;
  return span;
}

}  // namespace

CDvrFootageBuilder::CDvrFootageBuilder(long mode) : m_nMode(mode), m_bCancel(0) {}

// The alarm clause keeps rows whose alarm_mask has every bit of alarmMask set (mask 5 needs bits 0
// and 2); the time test keeps rows that overlap start..end, not only those inside it.
CString CDvrFootageBuilder::FootageQuery(long camera, long recordMode, long alarmMask, const char* start,
                                         const char* end) {
  CString filter = ModeFilter(recordMode);
  if (alarmMask != 0) {
    CString mask;
    mask.Format(" %s alarm_mask & %ld = %ld ", "AND", alarmMask, alarmMask);
    filter += mask;
  }
  CString sql;
  sql.Format(
      "SELECT d.directory AS footage_directory, e.footage_filename AS footage_filename, e.footage_number_images AS "
      "footage_number_images, e.start_time as start_time, e.end_time as end_time, (record_constant + record_motion * "
      "2 + record_alarm * 4) as record_mode FROM [Orvex-DVR].[dbo].[events] e, [Orvex-DVR].[dbo].[directory] d WHERE "
      "e.camera_number=%ld %s  AND (e.end_time >= '%s' AND e.start_time <='%s')  AND (e.directory_id = d.idx) ORDER "
      "BY e.start_time, e.idx",
      camera, static_cast<const char*>(filter), start, end);
  return sql;
}

void CDvrFootageBuilder::AddToFootageArray(CDvrFrameIndexArray& list, CDvrFrameIndex* span, int64_t first,
                                           int64_t last) {
  if (!span) return;
  if (last >= 0) {
    span->m_nFirstFrame = first;
    span->m_nLastFrame = last;
  }
  const int size = list.GetSize();
  // Positions continue from the list's last span, whichever call appended it: after a span ending
  // at position 99, frames 10..19 take positions 100..109.
  span->m_nFirstPosition = size > 0 ? list.GetAt(size - 1)->m_nLastPosition + 1 : 0;
  span->m_nLastPosition = span->m_nFirstPosition + span->m_nLastFrame - span->m_nFirstFrame;
  list.Add(span);
}

void CDvrFootageBuilder::BuildFootageArray(CDvrDatabase* database, CDvrFrameIndexArray& list,
                                           unsigned int& totalFrames, CString& path, CString& sql, long camera,
                                           const char* start, const char* end, long recordMode, long alarmMask,
                                           const unsigned char* motionMask, long maskCells, long location,
                                           CSimpleSocket** socket) {
  totalFrames = 0;
  CDateTime from, to;
  // The times reach the query only as formatted from the parsed values, so nothing but a
  // date and time can ever be pasted into it.
  if (!start || !end || !from.ParseDateTime(start) || !to.ParseDateTime(end)) {
    ORVEX_LOG_E("Invalid footage range '%s' .. '%s'", start ? start : "", end ? end : "");
    sql = "";
    return;
  }
  // Whole seconds: the range runs from the first millisecond of the start second to the last of
  // the end second.
  from.SetMillisecond(0);
  to.SetMillisecond(999);
  sql = FootageQuery(camera, recordMode, alarmMask, from.Format(kTimeFormat), to.Format(kTimeFormat));
  if (!database) return;
  std::shared_ptr<CODBCRecordSet> rs = database->Execute(sql);
  if (!CODBCRecordSet::IsRSOpen(rs)) return;

  uint64_t total = 0;
  const int firstSpan = list.GetSize();
  bool cancelled = false;
  // The first row is read as Execute leaves the record set; a continue still runs MoveNext, and
  // the loop ends when MoveNext gives anything but 1.
  for (bool row = true; row && !cancelled; row = rs->MoveNext() == 1) {
    path = GetFieldString("footage_directory", rs) + GetFieldString("footage_filename", rs);
    const int64_t images = GetFieldLong("footage_number_images", rs);
    int64_t first = 0, last = images - 1;
    const CDateTime rowStart = GetFieldDateTime("start_time", rs);
    CDateTime rowEnd = GetFieldDateTime("end_time", rs);
    rowEnd.SetMillisecond(999);
    const long mode = GetFieldLong("record_mode", rs);

    CDvrFileIndex index;
    bool loaded = false;
    // A row inside the range is taken whole, 0..images-1, without loading its index. A failed load
    // keeps those database bounds and applies no motion filtering.
    if (motionMask || rowStart < from || rowEnd > to) {
      CString indexPath = GetIndexFileNameFromMJPGFileName(&path);
      loaded = index.Load(indexPath, location, socket, 0) == 1;
    }
    if (loaded) {
      // A span never runs past what the index holds, whatever the database says.
      const int64_t count = index.FrameCount();
      if (last > count - 1) last = count - 1;
      if (rowStart < from) {
        // If every frame precedes from, first becomes count, past last, and the row is skipped
        // below.
        first = count;
        for (int64_t i = 0; i < count; ++i)
          if (!(index.Frame(i)->Time() < from)) {
            first = i;
            break;
          }
      }
      if (rowEnd > to) {
        int64_t found = -1;
        for (int64_t i = last; i >= 0; --i)
          if (!(index.Frame(i)->Time() > to)) {
            found = i;
            break;
          }
        last = found;
      }
    }
    // Also drops rows with no images (last is -1).
    if (first > last) continue;
    if (m_nMode == 0) total += static_cast<uint64_t>(last - first + 1);

    if (!motionMask || !loaded) {
      AddToFootageArray(list, NewSpan(path, camera, rowStart, rowEnd, mode), first, last);
      continue;
    }
    // Matching frames form runs, each run one span timed by its own first and last frame: matches
    // T T F T T over frames 3..7 give spans 3..4 and 6..7. The flag is cleared for each searched
    // recording.
    m_bCancel = 0;
    int64_t runStart = -1;
    for (int64_t i = first; i <= last; ++i) {
      const CDvrFrame* frame = index.Frame(i);
      const bool match = frame->CheckForFrameMotion(motionMask, maskCells, 0);
      if (match && runStart < 0) runStart = i;
      const bool closes = runStart >= 0 && (!match || i == last);
      if (closes) {
        const int64_t runEnd = match ? i : i - 1;
        AddToFootageArray(
            list, NewSpan(path, camera, index.Frame(runStart)->Time(), index.Frame(runEnd)->Time(), mode), runStart,
            runEnd);
        runStart = -1;
      }
      // A cancel also ends the row loop.
      if (m_bCancel) {
        cancelled = true;
        break;
      }
    }
  }
  rs->Close();
  // Other modes total only the spans this call appended.
  if (m_nMode != 0)
    for (int i = firstSpan; i < list.GetSize(); ++i) total += static_cast<uint64_t>(list.GetAt(i)->Length());
  // Totals beyond 32 bits are clamped, not wrapped.
  totalFrames = total > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<unsigned int>(total);
}
