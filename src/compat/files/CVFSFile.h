// An MFC-style file object over the VFS functions. Every failure after Open is thrown as a
// CFileException* carrying the last-error code and the file name; the catcher deletes it.
#pragma once

#include "compat/files/CFileException.h"
#include "compat/strings/CString.h"
#include "compat/files/VFSHANDLE.h"
#include "compat/system/Win32Types.h"

class CSimpleSocket;

class CVFSFile {
 public:
  // Open flags: bits 0-1 access (passed to CreateFile), 0x08 create, 0x10 with create keeps an
  // existing file; bits 0x70 share (0x00 and 0x10 none, 0x20 share 4, 0x30 share 2, 0x40
  // share 6; share is not used on this platform).
  enum OpenFlags : unsigned {
    modeRead = 0x01,
    modeWrite = 0x02,
    modeReadWrite = 0x03,
    modeCreate = 0x08,
    modeNoTruncate = 0x10,
    shareExclusive = 0x10,
    shareDenyWrite = 0x20,
    shareDenyRead = 0x30,
    shareDenyNone = 0x40,
  };
  enum SeekPosition : unsigned { begin = 0, current = 1, end = 2 };

  explicit CVFSFile(CSimpleSocket** socket = nullptr);
  // Takes over an open VFSHANDLE (closed with the object).
  CVFSFile(void* handle, CSimpleSocket** socket);
  // Opens nothing: Open takes the name and flags it uses.
  CVFSFile(const char* name, unsigned flags, CSimpleSocket** socket);
  // Closes the file; a failure there is logged, never thrown.
  virtual ~CVFSFile();
  CVFSFile(const CVFSFile&) = delete;
  CVFSFile& operator=(const CVFSFile&) = delete;

  virtual ULONGLONG GetPosition();
  // Closes any open file first. FALSE (no throw) when the file cannot be opened; the
  // exception argument is not used.
  virtual BOOL Open(const char* name, unsigned flags, CFileException* error = nullptr);
  // Returns the new position.
  virtual ULONGLONG Seek(long offset, unsigned from);
  virtual void SetLength(unsigned long length);
  virtual ULONGLONG GetLength();
  // Bytes read, 0 at the end of the file.
  virtual UINT Read(void* buffer, unsigned n);
  // Writes all n bytes.
  virtual void Write(const void* buffer, unsigned n);
  // Not available on this platform: always throw.
  virtual void LockRange(unsigned long position, unsigned long count);
  virtual void UnlockRange(unsigned long position, unsigned long count);
  // Closes without reporting anything and forgets the name.
  virtual void Abort();
  virtual void Flush();
  virtual void Close();
  virtual VFSHANDLE* Handle();

  static void Rename(const char* from, const char* to);
  static void Remove(const char* name);

  const CString& GetFilePath() const { return m_strFileName; }

 private:
  [[noreturn]] void Throw() const;

  CSimpleSocket** m_ppSocket;
  VFSHANDLE* m_hFile;
  int m_bOpen;
  CString m_strFileName;
};
