// The VFS file functions: Win32-shaped file access for recordings, index files and other data
// files over VFSHANDLE records. Every file is local on this platform: the "remote" argument and
// the CSimpleSocket** slot of each function are carried and not used.
//
// Files through a VFSHANDLE are limited to 2 GiB less one byte. Failures return FALSE, null or
// 0xFFFFFFFF with the Win32 last-error code of the file calls underneath.
#pragma once

#include "compat/strings/CString.h"
#include "compat/files/DirectorySearch.h"
#include "compat/files/FileAccess.h"
#include "compat/files/VFSHANDLE.h"
#include "compat/system/Win32Types.h"

class CSimpleSocket;
class CStringArray;

// Reads the file-system settings (and does not keep them); with subscribe set, subscribes the
// calling thread to the write-behind cache.
BOOL VFSInitialize(int subscribe);
// Unsubscribes the calling thread (nothing when it never subscribed).
void VFSUninitialize();

// Opens or creates name through CreateFile. A disposition that creates (1, 2, 4) first makes
// the missing parent directories (permission bits 0760); opening never creates anything. With
// write access and attribute bit 0 the handle stages its writes in 64 KiB blocks. A name of
// 4096 characters or more is refused with 206. Handles made by a subscribed thread are cached.
VFSHANDLE* VFSCreateFile(const char* name, DWORD access, DWORD share, SECURITY_ATTRIBUTES* security,
                         DWORD disposition, DWORD attributes, void* templateFile, long remote = 0,
                         CSimpleSocket** socket = nullptr);
// Writes what is staged (padded with zeros to a multiple of 4096 bytes when that overwrites
// nothing) and closes; a cached handle with data waiting goes to the flusher. Null: TRUE.
BOOL VFSCloseHandle(VFSHANDLE* h, CSimpleSocket** socket = nullptr);

BOOL VFSReadFile(VFSHANDLE* h, void* buffer, DWORD n, DWORD* read, OVERLAPPED* overlapped, long remote = 0,
                 CSimpleSocket** socket = nullptr);
// Positions, then reads.
BOOL VFSReadFileEx(VFSHANDLE* h, LARGE_INTEGER offset, LARGE_INTEGER* newPosition, DWORD method, void* buffer,
                   DWORD n, DWORD* read, OVERLAPPED* overlapped, long remote = 0, CSimpleSocket** socket = nullptr);
// A distance above 0x7FFFFFFF is refused ("exceeds 2GBytes", 87); *newPosition gets the
// 32-bit position.
BOOL VFSSetFilePointerEx(VFSHANDLE* h, LARGE_INTEGER distance, LARGE_INTEGER* newPosition, DWORD method,
                         long remote = 0, CSimpleSocket** socket = nullptr);
// The size; files of 2 GiB and more are refused ("lseek fail", 223). The position stays.
BOOL VFSGetFileSizeEx(VFSHANDLE* h, LARGE_INTEGER* size, long remote = 0, CSimpleSocket** socket = nullptr);
DWORD VFSGetFileSize(VFSHANDLE* h, DWORD* high, long remote = 0, CSimpleSocket** socket = nullptr);
// A cached handle appends to the cache; any other writes directly.
BOOL VFSWriteFile(VFSHANDLE* h, const void* buffer, DWORD n, DWORD* written, OVERLAPPED* overlapped,
                  long remote = 0, CSimpleSocket** socket = nullptr);
// Through the staging buffer when the handle has one (reporting all n bytes taken), else
// WriteFile.
BOOL VFSWriteFileDirect(VFSHANDLE* h, const void* buffer, DWORD n, DWORD* written, OVERLAPPED* overlapped,
                        long remote = 0, CSimpleSocket** socket = nullptr);

VFSHANDLE* VFSFindFirstFile(const char* pattern, WIN32_FIND_DATA* data, long remote = 0,
                            CSimpleSocket** socket = nullptr);
BOOL VFSFindNextFile(VFSHANDLE* h, WIN32_FIND_DATA* data, long remote = 0, CSimpleSocket** socket = nullptr);
BOOL VFSFindClose(VFSHANDLE* h, long remote = 0, CSimpleSocket** socket = nullptr);

BOOL VFSCopyFile(const char* from, const char* to, BOOL failIfExists, long remote = 0,
                 CSimpleSocket** socket = nullptr);
BOOL VFSDeleteFile(const char* path, long remote = 0, CSimpleSocket** socket = nullptr);
BOOL VFSMoveFile(const char* from, const char* to, long remote = 0, CSimpleSocket** socket = nullptr);
DWORD VFSGetFileAttributes(const char* path, long remote = 0, CSimpleSocket** socket = nullptr);
BOOL VFSSetFileAttributes(const char* path, DWORD attributes, long remote = 0, CSimpleSocket** socket = nullptr);
BOOL VFSGetDiskFreeSpaceEx(const char* path, ULARGE_INTEGER* freeToCaller, ULARGE_INTEGER* total,
                           ULARGE_INTEGER* totalFree, long remote = 0, CSimpleSocket** socket = nullptr);
BOOL VFSFlushFileBuffers(VFSHANDLE* h, long remote = 0, CSimpleSocket** socket = nullptr);
BOOL VFSSetEndOfFile(VFSHANDLE* h, long remote = 0, CSimpleSocket** socket = nullptr);
BOOL VFSLockFile(VFSHANDLE* h, DWORD offsetLow, DWORD offsetHigh, DWORD lengthLow, DWORD lengthHigh,
                 long remote = 0, CSimpleSocket** socket = nullptr);
BOOL VFSUnlockFile(VFSHANDLE* h, DWORD offsetLow, DWORD offsetHigh, DWORD lengthLow, DWORD lengthHigh,
                   long remote = 0, CSimpleSocket** socket = nullptr);
BOOL VFSGetFileTime(VFSHANDLE* h, FILETIME* creation, FILETIME* access, FILETIME* write, long remote = 0,
                    CSimpleSocket** socket = nullptr);
DWORD VFSGetTempPath(DWORD size, char* buffer, long remote = 0, CSimpleSocket** socket = nullptr);
UINT VFSGetTempFileName(const char* directory, const char* prefix, UINT number, char* buffer, long remote = 0,
                        CSimpleSocket** socket = nullptr);

// TRUE when the path exists (its data filled when asked for).
BOOL VFSFileExists(const char* path, WIN32_FIND_DATA* data = nullptr, long remote = 0,
                   CSimpleSocket** socket = nullptr);
// TRUE when the directory can be opened.
BOOL VFSDirExists(const char* path);
// Creates the directory and every missing parent (permission bits 0760; a trailing '/' is
// ignored): TRUE when the directory exists afterwards.
BOOL VFSCreateNestedDirectory(const char* path, SECURITY_ATTRIBUTES* security = nullptr);
BOOL VFSCreateDirectory(const char* path, SECURITY_ATTRIBUTES* security = nullptr);

// Not implemented: logged at level 2, 0.
int VFSGetMountPoints(CStringArray* mountPoints = nullptr);
int VFSGetMountPointFromFileName(const char* name, char* mountPoint = nullptr);
// Not implemented: logged at level 4, TRUE.
BOOL VFSSubscribeForMountPoint(const char* mountPoint = nullptr);

// A heap copy of the name (release with free()); for a name beginning "||" the host part (up
// to '/') is copied into host, which holds 4096 bytes; a longer host part is refused (host "").
char* VFSGetNormalizedFileName(const char* name, char* host);

// On a thread of their own: remove the files directly in path (not directories, not names
// beginning with '.'), or the directory path itself (with its whole tree when recursive);
// names in the ";"-separated keep list stay. FALSE when the removal could not be started
// (the path "/", or 1024 removals already pending).
BOOL VFSDeleteFiles(const char* path, DWORD throttle, long remote = 0, CSimpleSocket** socket = nullptr,
                    void* cancelEvent = nullptr, const char* keep = nullptr);
BOOL VFSRemoveDirectory(const char* path, int recursive, DWORD throttle, long remote = 0,
                        CSimpleSocket** socket = nullptr, void* cancelEvent = nullptr, void** thread = nullptr,
                        const char* keep = nullptr);
