/*
 * Wraps a VFSHANDLE in a CFile-like object: each operation forwards to the matching VFS function
 * together with the object's socket pointer. Most failures become a thrown CFileException* built
 * from the last error and the stored name. m_hFile, m_bOpen and m_strFileName change together:
 * Open sets all three, and Close and Abort clear all three.
 */
#include "compat/files/CVFSFile.h"

#include "compat/files/FileAccess.h"
#include "compat/system/Logger.h"
#include "compat/files/VFSFunctions.h"

namespace {

// Wraps a 64-bit distance into the LARGE_INTEGER that the VFS seek call takes.
LARGE_INTEGER Distance(LONGLONG value) {
  LARGE_INTEGER d;
  d.QuadPart = value;
  return d;
}

}  // namespace

CVFSFile::CVFSFile(CSimpleSocket** socket)
    : m_ppSocket(socket), m_hFile(nullptr), m_bOpen(0) {}

CVFSFile::CVFSFile(void* handle, CSimpleSocket** socket)
    : m_ppSocket(socket),
      m_hFile(static_cast<VFSHANDLE*>(handle)),
      m_bOpen(handle ? 1 : 0) {
  // The name is copied only from a handle whose magic matches, so any other pointer leaves the
  // name empty.
  if (m_hFile && m_hFile->dwMagic == VFSHANDLE_MAGIC) m_strFileName = m_hFile->szFileName;
}

CVFSFile::CVFSFile(const char*, unsigned, CSimpleSocket** socket) : m_ppSocket(socket), m_hFile(nullptr), m_bOpen(0) {}

CVFSFile::~CVFSFile() {
  if (m_bOpen) {
    try {
      Close();
    } catch (CFileException* e) {
      ORVEX_LOG_E("close of %s failed: %ld", (const char*)e->m_strFileName, e->m_lOsError);
      delete e;
    } catch (...) {
      ORVEX_ASSERT_IGNORED();
    }
  }
  // Close nulls m_hFile even when it throws, so this step only closes a handle held while the
  // object was not marked open.
  if (m_hFile) {
    VFSCloseHandle(m_hFile, m_ppSocket);
    m_hFile = nullptr;
  }
}

void CVFSFile::Throw() const { CFileException::ThrowOsError((long)GetLastError(), m_strFileName); }

BOOL CVFSFile::Open(const char* name, unsigned flags, CFileException*) {
  if (m_hFile) VFSCloseHandle(m_hFile, m_ppSocket);
  m_hFile = nullptr;
  m_bOpen = 0;
  m_strFileName.Empty();
  if (!name) return FALSE;
  m_strFileName = name;

  // Example: modeReadWrite | modeCreate | modeNoTruncate is 0x1B. That gives access 3, share bits
  // 0x10 and so share 0, and disposition OPEN_ALWAYS. The bit 0x10 is read both as no-truncate and
  // as the exclusive share value.
  const DWORD access = flags & 0x3;
  if (access == 0) ORVEX_ASSERT_IGNORED();
  DWORD share;
  switch (flags & 0x70) {
    case 0x00:
    case 0x10:
      share = 0;
      break;
    case 0x20:
      share = 4;
      break;
    case 0x30:
      share = 2;
      break;
    case 0x40:
      share = 6;
      break;
    default:
      ORVEX_ASSERT_IGNORED();
      share = 0;
      break;
  }
  DWORD disposition = OPEN_EXISTING;
  if (flags & modeCreate) disposition = (flags & modeNoTruncate) ? OPEN_ALWAYS : CREATE_ALWAYS;

  m_hFile = VFSCreateFile(name, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr, 0, m_ppSocket);
  if (!m_hFile) return FALSE;
  m_bOpen = 1;
  return TRUE;
}

ULONGLONG CVFSFile::GetPosition() {
  LARGE_INTEGER pos;
  // Moving by zero from the current position reads the position without changing it.
  if (!VFSSetFilePointerEx(m_hFile, Distance(0), &pos, FILE_CURRENT, 0, m_ppSocket)) Throw();
  return (ULONGLONG)pos.QuadPart;
}

ULONGLONG CVFSFile::Seek(long offset, unsigned from) {
  if (from > 2) ORVEX_ASSERT_IGNORED();
  LARGE_INTEGER pos;
  if (!VFSSetFilePointerEx(m_hFile, Distance(offset), &pos, from, 0, m_ppSocket)) Throw();
  return (ULONGLONG)pos.QuadPart;
}

void CVFSFile::SetLength(unsigned long length) {
  // Lengths above 0x7FFFFFFF are refused with ERROR_INVALID_PARAMETER. Otherwise the pointer is
  // moved to the length and the file is cut or grown there, which leaves the pointer at the new
  // end.
  if (length > 0x7FFFFFFFul) {
    SetLastError(ERROR_INVALID_PARAMETER);
    Throw();
  }
  Seek((long)length, begin);
  if (!VFSSetEndOfFile(m_hFile, 0, m_ppSocket)) Throw();
}

ULONGLONG CVFSFile::GetLength() {
  LARGE_INTEGER size;
  if (!VFSGetFileSizeEx(m_hFile, &size, 0, m_ppSocket)) Throw();
  return (ULONGLONG)size.QuadPart;
}

UINT CVFSFile::Read(void* buffer, unsigned n) {
  // A zero count returns without a VFS call, so it never throws.
  if (n == 0) return 0;
  DWORD read = 0;
  if (!VFSReadFile(m_hFile, buffer, n, &read, nullptr, 0, m_ppSocket)) Throw();
  return read;
}

void CVFSFile::Write(const void* buffer, unsigned n) {
  if (n == 0) return;
  DWORD written = 0;
  if (!VFSWriteFile(m_hFile, buffer, n, &written, nullptr, 0, m_ppSocket)) Throw();
  // A short write counts as a failure even when the VFS call itself succeeded.
  if (written != n) {
    SetLastError(ERROR_WRITE_FAULT);
    Throw();
  }
}

void CVFSFile::LockRange(unsigned long position, unsigned long count) {
  VFSLockFile(m_hFile, (DWORD)position, (DWORD)(position >> 32), (DWORD)count, (DWORD)(count >> 32), 0, m_ppSocket);
  // This is reached whatever the VFS call returns, so the method always throws with the last error
  // the call left.
  Throw();
}

void CVFSFile::UnlockRange(unsigned long position, unsigned long count) {
  VFSUnlockFile(m_hFile, (DWORD)position, (DWORD)(position >> 32), (DWORD)count, (DWORD)(count >> 32), 0,
                m_ppSocket);
  Throw();
}

void CVFSFile::Abort() {
  if (m_hFile) VFSCloseHandle(m_hFile, m_ppSocket);
  m_hFile = nullptr;
  m_bOpen = 0;
  m_strFileName.Empty();
}

void CVFSFile::Flush() {
  if (!m_hFile) return;
  if (!VFSFlushFileBuffers(m_hFile, 0, m_ppSocket)) Throw();
}

void CVFSFile::Close() {
  BOOL ok = TRUE;
  if (m_hFile) ok = VFSCloseHandle(m_hFile, m_ppSocket);
  m_hFile = nullptr;
  m_bOpen = 0;
  if (!ok) {
    const DWORD error = GetLastError();
    // The name is copied before it is cleared, so the exception still carries it while the object
    // is already left closed and empty.
    const CString name = m_strFileName;
    m_strFileName.Empty();
    CFileException::ThrowOsError((long)error, name);
  }
  m_strFileName.Empty();
}

VFSHANDLE* CVFSFile::Handle() { return m_hFile; }

void CVFSFile::Rename(const char* from, const char* to) {
  if (!MoveFile(from, to)) CFileException::ThrowOsError((long)GetLastError(), CString(from));
}

void CVFSFile::Remove(const char* name) {
  if (!DeleteFile(name)) CFileException::ThrowOsError((long)GetLastError(), CString(name));
}
