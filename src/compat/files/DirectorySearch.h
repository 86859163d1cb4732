// Win32 directory search over glob(): FindFirstFile, FindNextFile and FindClose on a find
// handle record (type 3), and the WIN32_FIND_DATA they fill.
#pragma once

#include "compat/threads/Handles.h"
#include "compat/system/Win32Types.h"

constexpr size_t kFindFileNameSize = 4096;

struct WIN32_FIND_DATA {
  DWORD dwFileAttributes;  // 16 directory, 128 regular file, 1 read-only (CFileFind only)
  FILETIME ftCreationTime;  // the modification time: there is no creation time
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  char cFileName[kFindFileNameSize];  // base name of the match
};
typedef WIN32_FIND_DATA* LPWIN32_FIND_DATA;
typedef WIN32_FIND_DATA WIN32_FIND_DATAA;

// A find handle positioned on the first match of the pattern (tilde expanded, matches sorted),
// its data filled; null when nothing matches (last error 2) or on error.
HANDLE FindFirstFile(const char* pattern, WIN32_FIND_DATA* data);
// The next match: TRUE and its data; after the last match FALSE with 18. A match that cannot
// be examined logs "stat fail for %s" and gives FALSE.
BOOL FindNextFile(HANDLE h, WIN32_FIND_DATA* data);
// Releases the match list and the record. CloseHandle refuses find handles.
BOOL FindClose(HANDLE h);

// Shared with CFileFind.
namespace directory_search {

enum class GlobResult { Matches, NoMatch, ReadError, NoMemory, Unknown };

// Runs glob() with tilde expansion into the record's match list (released first) and sets
// the index to -1; the log text of a failure is the caller's to write.
GlobResult RunGlob(HandleRecord* record, const char* pattern);
const char* GlobFailureText(GlobResult result);
// Examines one path and fills data; with readOnly set, attribute 1 is added for a file that
// is readable but not writable. False (nothing filled) when the path cannot be examined or
// its base name does not fit the data's name buffer.
bool FillFindData(const char* path, WIN32_FIND_DATA* data, bool readOnly);
// Frees the match list.
void ReleaseMatches(HandleRecord* record);

}  // namespace directory_search
