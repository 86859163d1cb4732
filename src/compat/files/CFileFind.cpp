/*
 * Lists the matches of a glob pattern as Win32 find data. FindFile runs the glob into the find
 * record and sets up a zeroed WIN32_FIND_DATA; each FindNextFile moves the record's current index
 * forward and fills that data from the matched path. Every accessor goes through Current, which
 * gives the data only while the index points inside the match list. So accessors return empty
 * values before the first FindNextFile and after the last one. Close frees the matches, the record
 * and the data, and a later FindFile makes new ones.
 */
#include "compat/files/CFileFind.h"

#include <cstring>
#include <new>

#include "compat/time/CTime.h"
#include "compat/files/FileAccess.h"
#include "compat/system/Logger.h"

using namespace directory_search;

namespace {

// Makes a find record with no open descriptor and a current index of -1, so the first FindNextFile
// moves to match 0.
HandleRecord* NewFindRecord() {
  HandleRecord* r = CreateHandleL(HANDLE_FIND);
  if (r) {
    r->file.fd = -1;
    r->find.current = -1;
  }
  return r;
}

// Stubs log at level 2 and then return an empty or FALSE result.
void NotImplemented(const char* text) { LogOutputLevel(2, __FILE__, __LINE__, "CFileFind", "%s", text); }

}  // namespace

CFileFind::CFileFind() : m_pFind(NewFindRecord()), m_pFoundInfo(nullptr) {}

CFileFind::~CFileFind() { Close(); }

void CFileFind::Close() {
  if (m_pFind) {
    ReleaseMatches(m_pFind);
    FreeHandleL(m_pFind);
    m_pFind = nullptr;
  }
  delete m_pFoundInfo;
  m_pFoundInfo = nullptr;
}

void CFileFind::CloseContext() {}

BOOL CFileFind::FindFile(const char* pattern, DWORD) {
  if (!pattern) {
    ORVEX_ASSERT_IGNORED();
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // A record freed by Close is made again, so one object can run several searches in turn.
  if (!m_pFind) m_pFind = NewFindRecord();
  if (!m_pFind) return FALSE;
  if (!m_pFoundInfo) {
    m_pFoundInfo = new (std::nothrow) WIN32_FIND_DATA;
    if (!m_pFoundInfo) {
      ORVEX_LOG_E("running out of memory");
      return FALSE;
    }
  }
  // Zeroed here so that no data from an earlier search shows through before FindNextFile fills it.
  memset(m_pFoundInfo, 0, sizeof *m_pFoundInfo);
  const GlobResult result = RunGlob(m_pFind, pattern);
  if (result != GlobResult::Matches) {
    // An empty result is logged at level 4; other glob failures are logged at level 3.
    LogOutputLevel(result == GlobResult::NoMatch ? 4 : 3, __FILE__, __LINE__, __func__, "%s",
                   GlobFailureText(result));
    // Out of memory is reported as such; any other failure, including no match, is reported as
    // file not found.
    SetLastError(result == GlobResult::NoMemory ? ERROR_NOT_ENOUGH_MEMORY : ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  return TRUE;
}

BOOL CFileFind::FindNextFile() {
  if (!m_pFind || !m_pFoundInfo) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  // With current at -1 (fresh) this gives 0. Once current is gl_pathc it stays past the end, so
  // every later call fails.
  const size_t next = (size_t)(m_pFind->find.current + 1);
  if (next >= m_pFind->find.matches.gl_pathc) {
    // Parking the index at gl_pathc makes Current reject the accessors until a new search.
    m_pFind->find.current = (int)m_pFind->find.matches.gl_pathc;  // past the end: no current match
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  m_pFind->find.current = (int)next;
  const char* path = m_pFind->find.matches.gl_pathv[next];
  if (!FillFindData(path, m_pFoundInfo, true)) {
    ORVEX_LOG_E("stat fail for %s", path);
    // The index still points at this match, so the accessors now read a zeroed entry (empty name,
    // size 0) instead of the previous file.
    memset(m_pFoundInfo, 0, sizeof *m_pFoundInfo);
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  return TRUE;
}

const WIN32_FIND_DATA* CFileFind::Current() const {
  // Rejects a missing record, missing data, the -1 start index and an index past the last match.
  if (!m_pFind || !m_pFoundInfo || m_pFind->find.current < 0 ||
      (size_t)m_pFind->find.current >= m_pFind->find.matches.gl_pathc) {
    ORVEX_ASSERT_IGNORED();
    return nullptr;
  }
  return m_pFoundInfo;
}

CString CFileFind::GetFileName() const {
  const WIN32_FIND_DATA* data = Current();
  return data ? CString(data->cFileName) : CString();
}

CString CFileFind::GetFilePath() const {
  if (!Current()) return CString();
  // Returns the full path as glob produced it, not the base name in cFileName.
  return CString(m_pFind->find.matches.gl_pathv[m_pFind->find.current]);
}

CString CFileFind::GetFileTitle() const {
  const WIN32_FIND_DATA* data = Current();
  if (!data) return CString();
  // The last dot is used: "clip.2024.mjpg" gives "clip.2024", and a name without a dot is returned
  // whole.
  const char* dot = strrchr(data->cFileName, '.');
  // A leading dot starts a hidden name, not an extension.
  if (!dot || dot == data->cFileName) return CString(data->cFileName);
  return CString(data->cFileName, (int)(dot - data->cFileName));
}

CString CFileFind::GetFileURL() const {
  NotImplemented("GetFileURL not implemented");
  return CString();
}

CString CFileFind::GetRoot() const {
  NotImplemented("GetRoot not implemented");
  return CString();
}

BOOL CFileFind::GetLastWriteTime(FILETIME*) const {
  NotImplemented("GetLastWriteTime not implemented");
  return FALSE;
}

BOOL CFileFind::GetLastAccessTime(FILETIME*) const {
  NotImplemented("GetLastAccessTime not implemented");
  return FALSE;
}

BOOL CFileFind::GetCreationTime(FILETIME*) const {
  NotImplemented("GetCreationTime not implemented");
  return FALSE;
}

BOOL CFileFind::GetLastWriteTime(CTime&) const {
  NotImplemented("GetLastWriteTime not implemented");
  return FALSE;
}

BOOL CFileFind::GetLastAccessTime(CTime&) const {
  NotImplemented("GetLastAccessTime not implemented");
  return FALSE;
}

BOOL CFileFind::GetCreationTime(CTime&) const {
  NotImplemented("GetCreationTime not implemented");
  return FALSE;
}

BOOL CFileFind::MatchesMask(DWORD) const {
  NotImplemented("MatchesMask not implemented");
  return FALSE;
}

BOOL CFileFind::IsDots() const {
  const WIN32_FIND_DATA* data = Current();
  // The dot names only count as dots when the entry is also a directory.
  if (!data || !(data->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return FALSE;
  return strcmp(data->cFileName, ".") == 0 || strcmp(data->cFileName, "..") == 0;
}

BOOL CFileFind::IsReadOnly() const {
  const WIN32_FIND_DATA* data = Current();
  return data && (data->dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? TRUE : FALSE;
}

BOOL CFileFind::IsDirectory() const {
  const WIN32_FIND_DATA* data = Current();
  return data && (data->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? TRUE : FALSE;
}

ULONGLONG CFileFind::GetLength() const {
  const WIN32_FIND_DATA* data = Current();
  if (!data) return 0;
  // Joins the two 32-bit halves: high 1 and low 5 give 4294967301.
  return ((ULONGLONG)data->nFileSizeHigh << 32) | data->nFileSizeLow;
}
