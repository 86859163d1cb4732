/*
 * Implements the Win32 file calls over POSIX descriptors held in file handle records. CreateFile
 * turns the access and disposition values into open() flags and stores the descriptor. The calls
 * that use a handle's descriptor go through LiveFile, which refuses anything but a file record
 * with an open descriptor. Errors are reported through SetLastError, often with
 * SetWinErrorFromPosix mapping errno. The copy, move, delete, directory and free-space calls act
 * on path names directly and need no handle.
 */
#include "compat/files/FileAccess.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "compat/system/Logger.h"
#include "compat/time/PosixTimeToWin.h"
#include "compat/system/Redirect.h"

namespace {

// Permissions of the files created here: owner all, group read and write, others none, narrowed
// further by the process umask.
constexpr mode_t kNewFileMode = 0760;
constexpr size_t kCopyBlock = 2048;
// The install root, which GetDiskFreeSpaceEx examines through RedirectPath when it is given no
// path.
const char* const kInstallRoot = "/opt/Dunmere/ORVEX";

// Returns the record only for a file handle with an open descriptor; otherwise it logs and sets
// ERROR_INVALID_HANDLE.
HandleRecord* LiveFile(HANDLE h) {
  HandleRecord* r = HandleOf(h, HANDLE_FILE);
  if (!r || r->file.fd < 0) {
    ORVEX_LOG_E("bad file handle");
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return r;
}

int OpenRetrying(const char* name, int flags, mode_t mode) {
  int fd;
  do {
    // O_CLOEXEC keeps every descriptor opened here from passing to programs the process executes.
    // An open interrupted by a signal is retried.
    fd = open(name, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Writes as much of the data as the file takes; the count that reached it.
size_t WriteAll(int fd, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  size_t done = 0;
  while (done < n) {
    // A partial write continues from where it stopped and a signal retries. Any other error, or a
    // zero-byte write, ends the loop with the count so far.
    ssize_t w = write(fd, p + done, n - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (w == 0) break;
    done += (size_t)w;
  }
  return done;
}

void FileTimeFromSeconds(time_t seconds, FILETIME* ft) {
  if (!ft) return;
  // Only whole seconds are known here, so the nanoseconds stay 0.
  timespec ts{};
  ts.tv_sec = seconds;
  PosixTimeToWin(&ts, ft);
}

}  // namespace

int FileDescriptorOf(HANDLE h) {
  HandleRecord* r = LiveFile(h);
  return r ? r->file.fd : -1;
}

void SetWinErrorFromPosix(DWORD code, BOOL log) {
  // errno is captured first, before SetLastError or logging can run. Only ENXIO, EACCES and EINVAL
  // replace the given code; every other errno keeps it and only changes the logged text.
  const int err = errno;
  SetLastError(code);
  const char* text;
  switch (err) {
    case ENXIO:
      SetLastError(ERROR_NEGATIVE_SEEK);
      text = "offset is beyond the end of the file";
      break;
    case EACCES:
      SetLastError(ERROR_ACCESS_DENIED);
      text = "Access denied";
      break;
    case EINVAL:
      SetLastError(ERROR_NEGATIVE_SEEK);
      text = "dwMoveMethod is not valid or beyond the end";
      break;
    case EBADF:
      text = "bad fd";
      break;
    case EFBIG:
    case EOVERFLOW:
      text = "too large";
      break;
    case ESPIPE:
      text = "fd is not a file";
      break;
    default:
      text = "unknown error";
      break;
  }
  if (log) ORVEX_LOG_E("%s", text);
}

HANDLE CreateFile(const char* name, DWORD access, DWORD, SECURITY_ATTRIBUTES*, DWORD disposition, DWORD attributes,
                  HANDLE) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  int flags;
  // Read and write together give O_RDWR and write alone gives O_WRONLY. Anything else, even no
  // access bits, gives O_RDONLY.
  if ((access & (GENERIC_READ | GENERIC_WRITE)) == (GENERIC_READ | GENERIC_WRITE))
    flags = O_RDWR;
  else if (access & GENERIC_WRITE)
    flags = O_WRONLY;
  else
    flags = O_RDONLY;
  if (access & FILE_APPEND_DATA) flags |= O_APPEND;

  struct stat st;
  // Existence is learnt before opening. CREATE_NEW uses it to refuse early, and the open-always
  // cases use it to report ERROR_ALREADY_EXISTS. A success on a new file leaves the last error at
  // ERROR_SUCCESS.
  const bool exists = stat(name, &st) == 0;
  SetLastError(ERROR_SUCCESS);
  HandleRecord* r = CreateHandleL(HANDLE_FILE);
  if (!r) return nullptr;
  r->file.fd = -1;  // a zeroed record would otherwise "own" descriptor 0

  // Every failure after the record is created goes through fail, so the record is freed before the
  // error is set.
  auto fail = [&](DWORD code) -> HANDLE {
    FreeHandleL(r);
    SetLastError(code);
    return nullptr;
  };
  auto openFailed = [&]() -> HANDLE {
    ORVEX_LOG_E("Fail to create %s", name);
    return fail(ERROR_INVALID_HANDLE);
  };

  int fd = -1;
  switch (disposition) {
    case CREATE_NEW:
      if (exists) return fail(ERROR_FILE_EXISTS);
      // O_EXCL also refuses a file created between the stat and the open, reported as
      // ERROR_FILE_EXISTS.
      fd = OpenRetrying(name, flags | O_CREAT | O_EXCL, kNewFileMode);
      if (fd < 0) {
        if (errno == EEXIST) {
          ORVEX_LOG_W("Fail to create %s as file exist and mode was CREATE_NEW", name);
          return fail(ERROR_FILE_EXISTS);
        }
        return openFailed();
      }
      // Only CREATE_NEW records the overlapped flag; the other dispositions do not set it.
      if (attributes & FILE_FLAG_OVERLAPPED) {
        r->file.overlapped = 1;
        ORVEX_LOG_W("For Serial Port you should use CSerialPost class");
      }
      break;
    case CREATE_ALWAYS:
    case OPEN_ALWAYS:
      // Create always replaces the content of an existing file, as on Windows: a file
      // rewritten shorter must not keep the tail of its earlier content.
      fd = OpenRetrying(name, flags | O_CREAT | (disposition == CREATE_ALWAYS ? O_TRUNC : 0), kNewFileMode);
      if (fd < 0) return openFailed();
      if (exists) SetLastError(ERROR_ALREADY_EXISTS);
      break;
    case OPEN_EXISTING:
    case TRUNCATE_EXISTING:
      if (!exists) return fail(ERROR_FILE_NOT_FOUND);
      // Truncating needs write access: without GENERIC_WRITE the call fails with
      // ERROR_INVALID_PARAMETER before anything is opened.
      if (disposition == TRUNCATE_EXISTING && !(access & GENERIC_WRITE)) {
        ORVEX_LOG_E("Fail to create %s", name);
        return fail(ERROR_INVALID_PARAMETER);
      }
      fd = OpenRetrying(name, flags | (disposition == TRUNCATE_EXISTING ? O_TRUNC : 0), 0);
      if (fd < 0) {
        if (errno == ENOENT) return fail(ERROR_FILE_NOT_FOUND);  // removed meanwhile
        return openFailed();
      }
      break;
    default:
      return fail(ERROR_INVALID_PARAMETER);
  }
  r->file.fd = fd;
  return r;
}

BOOL ReadFile(HANDLE h, void* buffer, DWORD n, DWORD* read, OVERLAPPED* overlapped) {
  if (read) *read = 0;
  HandleRecord* r = LiveFile(h);
  if (!r) return FALSE;
  // A zero count or a null buffer only triggers the assertion. A null buffer with a nonzero count
  // fails, while a zero count goes on to a zero-byte read.
  if (n == 0 || !buffer) {
    ORVEX_ASSERT_IGNORED();
    if (!buffer && n) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
  }
  const int fd = r->file.fd;

  if (!r->file.overlapped) {
    ssize_t got;
    do {
      // A plain handle reads once and may return fewer bytes than asked. A non-blocking descriptor
      // with nothing ready gives ERROR_IO_PENDING.
      got = ::read(fd, buffer, n);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
      SetLastError(errno == EAGAIN ? ERROR_IO_PENDING : ERROR_READ_FAULT);
      return FALSE;
    }
    if (read) *read = (DWORD)got;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
  }

  if (!overlapped) {
    ORVEX_LOG_E("lpOverlapped must be provided for overlapped mode");
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The first call of a transfer stores its buffer and count in the record. Calls after
  // ERROR_IO_PENDING keep filling that stored buffer and ignore their own. Example: 100 bytes are
  // wanted, 60 arrive, then EAGAIN gives FALSE with pending and 60 kept; the next call reads the
  // last 40 and returns TRUE with 100.
  if (!r->file.overlappedBuffer) {
    r->file.overlappedBuffer = buffer;
    r->file.overlappedWanted = n;
    r->file.overlappedDone = 0;
  }
  char* target = static_cast<char*>(r->file.overlappedBuffer);
  while (r->file.overlappedDone < r->file.overlappedWanted) {
    ssize_t got = ::read(fd, target + r->file.overlappedDone, r->file.overlappedWanted - r->file.overlappedDone);
    if (got < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        SetLastError(ERROR_IO_PENDING);
        return FALSE;
      }
      // A hard error drops the stored transfer, so the next call starts a new one.
      r->file.overlappedBuffer = nullptr;
      r->file.overlappedDone = r->file.overlappedWanted = 0;
      SetLastError(ERROR_READ_FAULT);
      return FALSE;
    }
    if (got == 0) {
      // The end of a file: what came is all that will come.
      break;
    }
    r->file.overlappedDone += (uint32_t)got;
  }
  if (read) *read = r->file.overlappedDone;
  r->file.overlappedBuffer = nullptr;
  r->file.overlappedDone = r->file.overlappedWanted = 0;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL WriteFile(HANDLE h, const void* buffer, DWORD n, DWORD* written, OVERLAPPED*) {
  if (written) *written = 0;
  HandleRecord* r = LiveFile(h);
  if (!r) return FALSE;
  // A zero count succeeds without looking at the buffer.
  if (n == 0) {
    SetLastError(ERROR_SUCCESS);
    return TRUE;
  }
  if (!buffer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const size_t done = WriteAll(r->file.fd, buffer, n);
  // On a short write the count that reached the file is still reported, along with
  // ERROR_WRITE_FAULT.
  if (written) *written = (DWORD)done;
  if (done != n) {
    SetLastError(ERROR_WRITE_FAULT);
    return FALSE;
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

DWORD SetFilePointer(HANDLE h, long low, long* high, DWORD method) {
  HandleRecord* r = LiveFile(h);
  if (!r) return INVALID_SET_FILE_POINTER;
  const int fd = r->file.fd;

  if (high) {
    // high:low as Windows combines them: the low half is unsigned, the high half carries the sign.
    const uint64_t bits = ((uint64_t)(uint32_t)*high << 32) | (uint64_t)(uint32_t)low;
    // Example: high -1 and low 0xFFFFFF00 combine to -256. The method is passed to lseek unchanged
    // as its whence.
    const off_t distance = (off_t)(int64_t)bits;
    const off_t pos = lseek(fd, distance, (int)method);
    if (pos < 0) {
      SetWinErrorFromPosix(ERROR_SEEK_ON_DEVICE, TRUE);
      return INVALID_SET_FILE_POINTER;
    }
    *high = (long)(int32_t)(uint32_t)((uint64_t)pos >> 32);
    SetLastError(ERROR_SUCCESS);
    return (DWORD)((uint64_t)pos & 0xFFFFFFFFu);
  }

  // Without a high part, low is a signed distance and the result must fit in 32 bits. The current
  // position is read first and is the origin for FILE_CURRENT.
  const off_t current = lseek(fd, 0, SEEK_CUR);
  if (current < 0) {
    ORVEX_LOG_E("lseek error while getting current position");
    SetWinErrorFromPosix(ERROR_SEEK_ON_DEVICE, FALSE);
    return INVALID_SET_FILE_POINTER;
  }
  off_t origin;
  switch (method) {
    case FILE_BEGIN:
      origin = 0;
      break;
    case FILE_CURRENT:
      origin = current;
      break;
    case FILE_END:
      origin = lseek(fd, 0, SEEK_END);
      if (origin < 0) {
        ORVEX_LOG_E("lseek error while getting end position");
        SetWinErrorFromPosix(ERROR_SEEK_ON_DEVICE, FALSE);
        return INVALID_SET_FILE_POINTER;
      }
      // Seeking to the end only measured the file. The pointer is put back so that a later refusal
      // leaves it where it was.
      if (lseek(fd, current, SEEK_SET) < 0) {
        SetWinErrorFromPosix(ERROR_SEEK_ON_DEVICE, TRUE);
        return INVALID_SET_FILE_POINTER;
      }
      break;
    default:
      ORVEX_LOG_E("bad dwMoveMethod");
      SetLastError(ERROR_SEEK_ON_DEVICE);
      return INVALID_SET_FILE_POINTER;
  }
  // Compared without forming the sum, which could overflow for a huge distance.
  if (low > 0 && (off_t)low > (off_t)0xFFFFFFFF - origin) {
    // This is reached, for example, with origin 0xFFFFFF00 and low 0x200, since 0x200 exceeds the
    // 0xFF left below 32 bits.
    ORVEX_LOG_E("result exceedes 32bits and lpDistanceToMoveHigh not provided");
    SetLastError(ERROR_SEEK_ON_DEVICE);
    return INVALID_SET_FILE_POINTER;
  }
  const off_t target = origin + (off_t)low;
  // A negative target is reported as EINVAL, which SetWinErrorFromPosix maps to
  // ERROR_NEGATIVE_SEEK.
  if (target < 0) {
    errno = EINVAL;
    SetWinErrorFromPosix(ERROR_SEEK_ON_DEVICE, TRUE);
    return INVALID_SET_FILE_POINTER;
  }
  if (target > (off_t)0xFFFFFFFF) {
    // The position already lies beyond 32 bits: it cannot be returned without a high part.
    ORVEX_LOG_E("result exceedes 32bits and lpDistanceToMoveHigh not provided");
    // For example, origin 0x100000100 with low -0x10 gives 0x1000000F0.
    SetLastError(ERROR_SEEK_ON_DEVICE);
    return INVALID_SET_FILE_POINTER;
  }
  const off_t pos = lseek(fd, target, SEEK_SET);
  if (pos < 0) {
    SetWinErrorFromPosix(ERROR_SEEK_ON_DEVICE, TRUE);
    return INVALID_SET_FILE_POINTER;
  }
  SetLastError(ERROR_SUCCESS);
  return (DWORD)pos;
}

BOOL SetEndOfFile(HANDLE h) {
  HandleRecord* r = LiveFile(h);
  if (!r) return FALSE;
  // The file is cut or extended to the current position; extending fills the new part with zeros.
  const off_t pos = lseek(r->file.fd, 0, SEEK_CUR);
  if (pos < 0) {
    ORVEX_LOG_E("seek fail");
    SetWinErrorFromPosix(ERROR_GEN_FAILURE, FALSE);
    return FALSE;
  }
  if (ftruncate(r->file.fd, pos) != 0) {
    SetWinErrorFromPosix(ERROR_GEN_FAILURE, TRUE);
    return FALSE;
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL FlushFileBuffers(HANDLE h) {
  HandleRecord* r = LiveFile(h);
  if (!r) return FALSE;
  // syncfs flushes the whole file system that holds the descriptor, not only this file.
  if (syncfs(r->file.fd) != 0) {
    SetWinErrorFromPosix(ERROR_WRITE_FAULT, TRUE);
    return FALSE;
  }
  return TRUE;
}

BOOL GetFileTime(HANDLE h, FILETIME* creation, FILETIME* access, FILETIME* write) {
  HandleRecord* r = LiveFile(h);
  if (!r) return FALSE;
  struct stat st;
  if (fstat(r->file.fd, &st) != 0) {
    ORVEX_LOG_E("fstat fail");
    SetLastError(ERROR_READ_FAULT);
    return FALSE;
  }
  // Only whole seconds are kept, and the creation time is the modification time; a null target is
  // skipped.
  FileTimeFromSeconds(st.st_mtime, creation);
  FileTimeFromSeconds(st.st_atime, access);
  FileTimeFromSeconds(st.st_mtime, write);
  return TRUE;
}

// Range locks are not supported: this call and UnlockFile always fail with
// ERROR_CALL_NOT_IMPLEMENTED after logging.
BOOL LockFile(HANDLE, DWORD, DWORD, DWORD, DWORD) {
  LogOutputLevel(2, __FILE__, __LINE__, __func__, "LockFile not implemented");
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return FALSE;
}

BOOL UnlockFile(HANDLE, DWORD, DWORD, DWORD, DWORD) {
  LogOutputLevel(2, __FILE__, __LINE__, __func__, "UnlockFile not implemented");
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return FALSE;
}

DWORD GetFileAttributes(const char* path) {
  struct stat st;
  if (!path || stat(path, &st) != 0) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_FILE_ATTRIBUTES;
  }
  if (S_ISDIR(st.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
  if (S_ISREG(st.st_mode)) return FILE_ATTRIBUTE_NORMAL;
  // Devices, pipes, sockets and other types give 0.
  return 0;
}

BOOL SetFileAttributes(const char*, DWORD) {
  ORVEX_LOG_W("SetFileAttributes does nothing for Linux.");
  return TRUE;
}

BOOL MoveFile(const char* from, const char* to) {
  // rename() replaces an existing target. Any failure, whatever its cause, is reported as
  // ERROR_FILE_NOT_FOUND.
  if (!from || !to || rename(from, to) != 0) {
    ORVEX_LOG_W("Fail rename:%s to %s", from ? from : "(null)", to ? to : "(null)");
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  return TRUE;
}

BOOL CopyFile(const char* from, const char* to, BOOL failIfExists) {
  if (!from || !to) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  struct stat target;
  const bool targetExists = stat(to, &target) == 0;
  if (failIfExists && targetExists) {
    ORVEX_LOG_E("new file exist: %s", to);
    SetLastError(ERROR_FILE_EXISTS);
    return FALSE;
  }
  const int in = OpenRetrying(from, O_RDONLY, 0);
  if (in < 0) {
    ORVEX_LOG_E("could not open to read: %s", from);
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  struct stat source;
  // Example: copying a file onto a hard link of itself matches both device and inode and is
  // refused with ERROR_ACCESS_DENIED.
  if (targetExists && fstat(in, &source) == 0 && source.st_dev == target.st_dev && source.st_ino == target.st_ino) {
    // Opening the target for writing would empty the source.
    close(in);
    ORVEX_LOG_E("could not open to write: %s", to);
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // O_EXCL keeps failIfExists in force against a target created after the stat; otherwise an
  // existing target is truncated.
  const int out = OpenRetrying(to, O_WRONLY | O_CREAT | (failIfExists ? O_EXCL : O_TRUNC), kNewFileMode);
  if (out < 0) {
    ORVEX_LOG_E("could not open to write: %s", to);
    SetLastError(errno == EEXIST ? ERROR_FILE_EXISTS : ERROR_ACCESS_DENIED);
    close(in);
    return FALSE;
  }
  char block[kCopyBlock];
  BOOL ok = TRUE;
  for (;;) {
    ssize_t got = read(in, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      ORVEX_LOG_E("could not open to read: %s", from);
      SetLastError(ERROR_READ_FAULT);
      ok = FALSE;
      break;
    }
    if (got == 0) break;
    if (WriteAll(out, block, (size_t)got) != (size_t)got) {
      ORVEX_LOG_E("could not write to: %s", to);
      SetLastError(ERROR_WRITE_FAULT);
      ok = FALSE;
      break;
    }
  }
  close(in);
  // close() can report a write error the kernel deferred, so its failure fails the copy unless an
  // earlier error already did.
  if (close(out) != 0 && ok) {
    ORVEX_LOG_E("could not write to: %s", to);
    SetLastError(ERROR_WRITE_FAULT);
    ok = FALSE;
  }
  return ok;
}

BOOL DeleteFile(const char* path) {
  // remove() deletes a file or an empty directory. ENOENT or a null path gives
  // ERROR_FILE_NOT_FOUND, and any other failure gives ERROR_ACCESS_DENIED.
  if (!path || remove(path) != 0) {
    const int err = errno;
    ORVEX_LOG_W("fail to delete: %s", path ? path : "(null)");
    SetLastError(!path || err == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return TRUE;
}

BOOL CreateDirectory(const char* path, SECURITY_ATTRIBUTES*) {
  // Conventional directory permissions; the process umask narrows them.
  if (!path || mkdir(path, 0777) != 0) {
    SetLastError(path && errno == EEXIST ? ERROR_ALREADY_EXISTS : ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  return TRUE;
}

BOOL RemoveDirectory(const char* path) {
  // Any failure, including a directory that is not empty, gives ERROR_PATH_NOT_FOUND.
  if (!path || rmdir(path) != 0) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  return TRUE;
}

BOOL GetDiskFreeSpaceEx(const char* path, ULARGE_INTEGER* freeToCaller, ULARGE_INTEGER* total,
                        ULARGE_INTEGER* totalFree) {
  const std::string where = path ? std::string(path) : RedirectPath(kInstallRoot);
  struct statvfs vfs;
  if (statvfs(where.c_str(), &vfs) == 0) {
    // Block counts are in fragment-size units.
    const ULONGLONG unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
    // f_bavail leaves out blocks reserved for the superuser, so the free-to-caller figure can be
    // below the total free figure. Example: a fragment size of 4096 and 1000 available blocks give
    // 4,096,000 bytes.
    if (freeToCaller) freeToCaller->QuadPart = unit * (ULONGLONG)vfs.f_bavail;
    if (total) total->QuadPart = unit * (ULONGLONG)vfs.f_blocks;
    if (totalFree) totalFree->QuadPart = unit * (ULONGLONG)vfs.f_bfree;
    return TRUE;
  }
  const int err = errno;
  SetLastError(ERROR_INVALID_DATA);
  const char* text = nullptr;
  DWORD code = ERROR_INVALID_DATA;
  // ENOENT maps to ERROR_PATH_NOT_USABLE without a log line. A cause with no code of its own keeps
  // ERROR_INVALID_DATA.
  switch (err) {
    case ENOENT:
      code = ERROR_PATH_NOT_USABLE;
      break;
    case EINTR:
      text = "This call was interrupted by a signal.";
      break;
    case EIO:
      text = "An I/O error.";
      break;
    case ENOMEM:
      text = "Insufficient kernel memory was available.";
      code = ERROR_NOT_ENOUGH_MEMORY;
      break;
    case EACCES:
      text = "Search permission is denied";
      code = ERROR_ACCESS_DENIED;
      break;
    case EFAULT:
      text = "Buf or path points to an invalid address.";
      code = ERROR_INVALID_PARAMETER;
      break;
    case ENOTDIR:
      text = "A component of the path prefix of path is not a directory.";
      code = ERROR_PATH_NOT_USABLE;
      break;
    case ENAMETOOLONG:
      text = "path is too long.";
      code = ERROR_PATH_NOT_USABLE;
      break;
    case ENOSYS:
      text = "The file system does not support this call.";
      break;
    case ELOOP:
      text = "Too many symbolic links.";
      break;
    case EOVERFLOW:
      text = "Values were too large .";
      break;
    default:
      text = "Unknown error.";
      break;
  }
  if (text) ORVEX_LOG_E("%s", text);
  SetLastError(code);
  return FALSE;
}

DWORD GetSystemDirectory(char* buffer, DWORD size) {
  // A buffer under two bytes gets nothing and the result 2, the size "/" needs with its
  // terminator. Otherwise "/" is written and its length 1 is returned.
  if (!buffer || size < 2) return 2;
  buffer[0] = '/';
  buffer[1] = '\0';
  return 1;
}

BOOL IsBadStringPtr(const char* s, DWORD max) {
  if (!s || max == 0) return TRUE;
  // TRUE when no terminator lies within the first max bytes: "abc" with max 3 gives TRUE, and with
  // max 4 gives FALSE.
  return strnlen(s, max) == max;
}
