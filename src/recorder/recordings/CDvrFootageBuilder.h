// Footage lists: the recordings of one camera that overlap a time range (optionally only
// some record modes, alarm kinds, or frames with motion in some cells) as an ordered list
// of footage spans. The recorder database names the recordings; their index files trim
// the first and last one to the range and split recordings for a motion search.
#pragma once

#include <atomic>
#include <cstdint>

#include "compat/collections/CPtrArray.h"
#include "compat/strings/CString.h"
#include "compat/collections/CTypedPtrArray.h"
#include "recorder/recordings/CDvrFrameIndex.h"

class CDvrDatabase;
class CSimpleSocket;

using CDvrFrameIndexArray = CTypedPtrArray<CPtrArray, CDvrFrameIndex*>;

class CDvrFootageBuilder {
 public:
  // Record-mode filters.
  static constexpr long kAllModes = -1, kConstant = 0, kMotion = 1, kAlarm = 2;

  // mode 0 makes the total count every frame in range, matched by motion or not; the system
  // uses -1 (the total is the length of the list).
  explicit CDvrFootageBuilder(long mode);
  virtual ~CDvrFootageBuilder() = default;

  // Appends to list the spans of camera between start and end ("%Y-%m-%d %H:%M:%S" texts).
  // recordMode: kAllModes or one mode; alarmMask: 0, or bits that must all be set;
  // motionMask: null, or maskCells cells of a 396-cell mask. location and socket go to the
  // index loading. Out: the total frame count, the path of the last recording visited and
  // the query text. The spans are allocated with new; the caller deletes them.
  void BuildFootageArray(CDvrDatabase* database, CDvrFrameIndexArray& list, unsigned int& totalFrames,
                         CString& path, CString& sql, long camera, const char* start, const char* end,
                         long recordMode, long alarmMask, const unsigned char* motionMask, long maskCells,
                         long location, CSimpleSocket** socket);

  // Appends span to list, its frames set to first..last when last >= 0, its positions
  // chained after the list's last span.
  static void AddToFootageArray(CDvrFrameIndexArray& list, CDvrFrameIndex* span, int64_t first, int64_t last);

  // Ends a running motion search after the frame it is testing.
  void CancelSmartSearch() { m_bCancel = 1; }

  // The query text for a camera, a record-mode filter, an alarm mask and the two times.
  static CString FootageQuery(long camera, long recordMode, long alarmMask, const char* start, const char* end);

 private:
  long m_nMode;
  std::atomic<int32_t> m_bCancel;
};
