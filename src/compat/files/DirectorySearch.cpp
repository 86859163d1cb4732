/*
 * Implements Win32 directory search over glob(). FindFirstFile runs the pattern into a find handle
 * record's match list, fills the data of the first match and leaves the record's index on it.
 * FindNextFile advances the index and fills the next match, and FindClose frees the list and the
 * record. ReleaseMatches, RunGlob and FillFindData are shared with CFileFind; ReleaseMatches puts
 * the index back to -1.
 */
#include "compat/files/DirectorySearch.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "compat/files/FileAccess.h"
#include "compat/system/Logger.h"
#include "compat/time/PosixTimeToWin.h"

namespace directory_search {

void ReleaseMatches(HandleRecord* record) {
  // The list is freed only when one is held and is then zeroed, so calling this twice or on a
  // fresh record does no harm.
  if (record->find.matches.gl_pathv) globfree(&record->find.matches);
  memset(&record->find.matches, 0, sizeof record->find.matches);
  record->find.current = -1;
}

GlobResult RunGlob(HandleRecord* record, const char* pattern) {
  ReleaseMatches(record);
  const int rc = glob(pattern, GLOB_TILDE, nullptr, &record->find.matches);
  GlobResult result;
  switch (rc) {
    case 0:
      // glob() returning 0 with no paths is treated as Unknown, so Matches always means at least
      // one path is in the list.
      result = record->find.matches.gl_pathc > 0 ? GlobResult::Matches : GlobResult::Unknown;
      break;
    case GLOB_NOMATCH:
      result = GlobResult::NoMatch;
      break;
    case GLOB_ABORTED:
      result = GlobResult::ReadError;
      break;
    case GLOB_NOSPACE:
      result = GlobResult::NoMemory;
      break;
    default:
      result = GlobResult::Unknown;
      break;
  }
  // Any other outcome releases the list, so a failed call never leaves a partial list in the
  // record.
  if (result != GlobResult::Matches) ReleaseMatches(record);
  return result;
}

const char* GlobFailureText(GlobResult result) {
  switch (result) {
    case GlobResult::NoMatch:
      return "no found matches.";
    case GlobResult::ReadError:
      return "a read error";
    case GlobResult::NoMemory:
      return "running out of memory";
    default:
      return "Unknown error";
  }
}

bool FillFindData(const char* path, WIN32_FIND_DATA* data, bool readOnly) {
  struct stat st;
  if (stat(path, &st) != 0) return false;
  const char* slash = strrchr(path, '/');
  // The base name is what follows the last slash, unless that slash ends the path; then the whole
  // path is used. For example, "/data/a.txt" gives "a.txt" and "/data/" gives "/data/".
  const char* base = slash && slash[1] ? slash + 1 : path;
  const size_t length = strlen(base);
  // The name must fit with its terminator: 4095 characters pass and 4096 fail.
  if (length >= kFindFileNameSize) return false;
  if (!data) return true;

  memset(data, 0, sizeof *data);
  // Types other than directory and regular file leave the attributes at 0.
  if (S_ISDIR(st.st_mode))
    data->dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY;
  else if (S_ISREG(st.st_mode))
    data->dwFileAttributes = FILE_ATTRIBUTE_NORMAL;
  if (readOnly && access(path, R_OK) == 0 && access(path, W_OK) != 0)
    data->dwFileAttributes |= FILE_ATTRIBUTE_READONLY;
  PosixTimeToWin(&st.st_mtim, &data->ftCreationTime);
  PosixTimeToWin(&st.st_atim, &data->ftLastAccessTime);
  PosixTimeToWin(&st.st_mtim, &data->ftLastWriteTime);
  const uint64_t size = (uint64_t)st.st_size;
  // Example: 5 GiB is 0x140000000, which gives high 1 and low 0x40000000.
  data->nFileSizeHigh = (DWORD)(size >> 32);
  data->nFileSizeLow = (DWORD)(size & 0xFFFFFFFFu);
  memcpy(data->cFileName, base, length + 1);
  return true;
}

}  // namespace directory_search

using namespace directory_search;

HANDLE FindFirstFile(const char* pattern, WIN32_FIND_DATA* data) {
  if (!pattern) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The descriptor is set to -1 so the find record does not look like it holds descriptor 0.
  HandleRecord* r = CreateHandleL(HANDLE_FIND);
  if (!r) return nullptr;
  r->file.fd = -1;
  r->find.current = -1;
  const GlobResult result = RunGlob(r, pattern);
  if (result != GlobResult::Matches) {
    ORVEX_LOG_E("%s", GlobFailureText(result));
    FreeHandleL(r);
    // Only NoMemory gets its own code; every other glob failure, no match included, reports
    // ERROR_FILE_NOT_FOUND.
    SetLastError(result == GlobResult::NoMemory ? ERROR_NOT_ENOUGH_MEMORY : ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  const char* first = r->find.matches.gl_pathv[0];
  if (!FillFindData(first, data, false)) {
    ORVEX_LOG_E("stat fail for %s", first);
    ReleaseMatches(r);
    FreeHandleL(r);
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  r->find.current = 0;
  return r;
}

BOOL FindNextFile(HANDLE h, WIN32_FIND_DATA* data) {
  HandleRecord* r = HandleOf(h, HANDLE_FIND);
  if (!r) {
    ORVEX_LOG_E("bad handle");
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // From the -1 that a fresh list starts at, next is 0. On the last of n matches next is n, which
  // ends the search.
  const size_t next = (size_t)(r->find.current + 1);
  if (r->find.current < -1 || next >= r->find.matches.gl_pathc) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  // The index advances before the match is examined, so a match that fails is skipped by the
  // following call.
  r->find.current = (int)next;
  const char* path = r->find.matches.gl_pathv[next];
  if (!FillFindData(path, data, false)) {
    ORVEX_LOG_E("stat fail for %s", path);
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  return TRUE;
}

BOOL FindClose(HANDLE h) {
  HandleRecord* r = HandleOf(h, HANDLE_FIND);
  if (!r) {
    ORVEX_LOG_E("bad handle");
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  ReleaseMatches(r);
  FreeHandleL(r);
  return TRUE;
}
