// Win32 file access over POSIX descriptors: CreateFile and the calls on its handles, the
// path functions (attributes, move, copy, delete, directories) and disk space figures.
//
// A file is a handle record of type file (see Handles.h), closed with CloseHandle. Failures
// return FALSE, null or 0xFFFFFFFF and leave a Win32 code in GetLastError().
#pragma once

#include "compat/threads/Handles.h"
#include "compat/system/Win32Types.h"

// Access values of this layer's CreateFile (not Win32's bit positions).
#define GENERIC_READ 0x1u
#define GENERIC_WRITE 0x2u
#define FILE_APPEND_DATA 0x8u

// Share values: accepted and not used (every open is shared on this platform).
#define FILE_SHARE_READ 0x1u
#define FILE_SHARE_WRITE 0x2u
#define FILE_SHARE_DELETE 0x4u

// Dispositions.
#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define TRUNCATE_EXISTING 5u

// Attributes (results of GetFileAttributes and the find calls) and flags.
#define FILE_ATTRIBUTE_READONLY 0x1u
#define FILE_ATTRIBUTE_DIRECTORY 0x10u
#define FILE_ATTRIBUTE_NORMAL 0x80u
#define FILE_FLAG_OVERLAPPED 0x40000000u
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu

// Seek origins.
#define FILE_BEGIN 0u
#define FILE_CURRENT 1u
#define FILE_END 2u
#define INVALID_SET_FILE_POINTER 0xFFFFFFFFu
#define INVALID_FILE_SIZE 0xFFFFFFFFu

// Codes the file calls set beside those of Handles.h.
#ifndef ERROR_GEN_FAILURE
#define ERROR_GEN_FAILURE 31L
#endif
#ifndef ERROR_CALL_NOT_IMPLEMENTED
#define ERROR_CALL_NOT_IMPLEMENTED 120L
#endif
#ifndef ERROR_FILENAME_EXCED_RANGE
#define ERROR_FILENAME_EXCED_RANGE 206L
#endif
#ifndef ERROR_FILE_TOO_LARGE
#define ERROR_FILE_TOO_LARGE 223L
#endif

// Opens or creates a file (share, security and template are not used). Access 3 reads and
// writes, bit 2 alone writes, otherwise read-only; bit 8 appends. New files get the
// permission bits 0760 (less the umask). Dispositions:
//   1 create new:        an existing file fails with 80;
//   2 create always:     an existing file is truncated (last error 183), else created;
//   3 open existing:     a missing file fails with 2;
//   4 open always:       an existing file is opened unchanged (183), else created;
//   5 truncate existing: a missing file fails with 2; needs write access (else 87).
// A create-new open with FILE_FLAG_OVERLAPPED gives an overlapped handle. Any other failed
// open logs "Fail to create %s" and sets 6.
HANDLE CreateFile(const char* name, DWORD access, DWORD share, SECURITY_ATTRIBUTES* security, DWORD disposition,
                  DWORD attributes, HANDLE templateFile);

// One read of up to n bytes: TRUE with *read bytes (0 at end of file). A failed read sets 997
// (would block) or 30. An overlapped handle (an OVERLAPPED is then required) collects the n
// bytes over several calls, reporting 997 until all have come (or the file ends).
BOOL ReadFile(HANDLE h, void* buffer, DWORD n, DWORD* read, OVERLAPPED* overlapped);
// Writes all n bytes: TRUE with *written = n. A short or failed write sets 29 and reports in
// *written the bytes that did reach the file.
BOOL WriteFile(HANDLE h, const void* buffer, DWORD n, DWORD* written, OVERLAPPED* overlapped);

// Moves the file position (method 0 start, 1 current, 2 end). With high: the distance is the
// 64-bit value high:low (low taken as its 32 unsigned bits), the new position's upper half
// goes back through high and its low half is returned. Without high: the distance is low,
// and a position beyond 0xFFFFFFFF is refused with 132. Failure returns 0xFFFFFFFF with a
// non-zero last error; success sets the last error to 0.
DWORD SetFilePointer(HANDLE h, long low, long* high, DWORD method);
// Truncates or extends the file to the current position.
BOOL SetEndOfFile(HANDLE h);
// Flushes the file system holding the file (syncfs).
BOOL FlushFileBuffers(HANDLE h);
// Whole-second times from fstat: creation and write = modification time, access = access time.
BOOL GetFileTime(HANDLE h, FILETIME* creation, FILETIME* access, FILETIME* write);
// Stub locks: logged at level 2, FALSE with 120.
BOOL LockFile(HANDLE h, DWORD offsetLow, DWORD offsetHigh, DWORD lengthLow, DWORD lengthHigh);
BOOL UnlockFile(HANDLE h, DWORD offsetLow, DWORD offsetHigh, DWORD lengthLow, DWORD lengthHigh);

// 16 directory, 128 regular file, 0 anything else; 0xFFFFFFFF with 2 when the path cannot be
// examined.
DWORD GetFileAttributes(const char* path);
// Does nothing on this platform (logged); TRUE.
BOOL SetFileAttributes(const char* path, DWORD attributes);
BOOL MoveFile(const char* from, const char* to);
// Copies the whole content in 2048-byte blocks. A file is never copied onto itself.
BOOL CopyFile(const char* from, const char* to, BOOL failIfExists);
BOOL DeleteFile(const char* path);
// An existing directory sets 183, any other failure 3.
BOOL CreateDirectory(const char* path, SECURITY_ATTRIBUTES* security);
BOOL RemoveDirectory(const char* path);

// Space of the file system holding path (the installation root for null): free to the
// caller, total and free, in bytes. Failures set the codes of the errno table (330 for a
// path that is missing, not a directory or too long).
BOOL GetDiskFreeSpaceEx(const char* path, ULARGE_INTEGER* freeToCaller, ULARGE_INTEGER* total,
                        ULARGE_INTEGER* totalFree);

// "/" (there is no system directory): returns 1, or the size needed when the buffer is too small.
DWORD GetSystemDirectory(char* buffer, DWORD size);
// TRUE when s is null, max is 0, or no NUL lies within max characters.
BOOL IsBadStringPtr(const char* s, DWORD max);

// Sets the last error to code, then refines it from errno (131 for ENXIO and EINVAL, 5 for
// EACCES); with log set the errno's text is logged at level 3.
void SetWinErrorFromPosix(DWORD code, BOOL log);

// The descriptor of a live file record, or -1 (after "bad file handle" and last error 6).
int FileDescriptorOf(HANDLE h);
