// Directory enumeration by pattern, MFC style, over glob().
//
//   CFileFind find;
//   if (find.FindFile("/dir/*.mjpg"))
//     while (find.FindNextFile()) use(find.GetFilePath());
//
// FindFile only collects the matches; each FindNextFile moves to the next one and returns TRUE
// while there is one. The accessors need a current match (they log "ORVEX Ignored Assert" and
// give empty values otherwise).
#pragma once

#include "compat/strings/CString.h"
#include "compat/files/DirectorySearch.h"
#include "compat/system/Win32Types.h"

class CTime;

class CFileFind {
 public:
  CFileFind();
  virtual ~CFileFind();
  CFileFind(const CFileFind&) = delete;
  CFileFind& operator=(const CFileFind&) = delete;

  virtual CString GetFileName() const;
  // The matched path as glob() gave it.
  virtual CString GetFilePath() const;
  // The base name without its extension.
  virtual CString GetFileTitle() const;
  virtual CString GetFileURL() const;  // not implemented: ""
  virtual CString GetRoot() const;     // not implemented: ""
  // The time getters are not implemented: FALSE.
  virtual BOOL GetLastWriteTime(FILETIME* time) const;
  virtual BOOL GetLastAccessTime(FILETIME* time) const;
  virtual BOOL GetCreationTime(FILETIME* time) const;
  virtual BOOL GetLastWriteTime(CTime& time) const;
  virtual BOOL GetLastAccessTime(CTime& time) const;
  virtual BOOL GetCreationTime(CTime& time) const;
  virtual BOOL MatchesMask(DWORD mask) const;  // not implemented: FALSE
  // TRUE for a directory named "." or "..".
  virtual BOOL IsDots() const;
  // Collects the matches of the pattern (tilde expanded); FALSE when there are none.
  virtual BOOL FindFile(const char* pattern, DWORD flags = 0);
  // Moves to the next match: TRUE when there was one, else FALSE with last error 18.
  virtual BOOL FindNextFile();
  virtual void CloseContext();

  // Releases the matches, the find record and the find data.
  void Close();
  BOOL IsReadOnly() const;
  BOOL IsDirectory() const;
  // The size of the current match.
  ULONGLONG GetLength() const;

 private:
  // The current match's data, or null (after the failed expectation is logged).
  const WIN32_FIND_DATA* Current() const;

  HandleRecord* m_pFind;
  WIN32_FIND_DATA* m_pFoundInfo;
};
