/*
 * These tests cover the Win32 file API emulated over POSIX descriptors: CreateFile dispositions,
 * SetFilePointer in its 32-bit and high:low forms, short and overlapped WriteFile and ReadFile,
 * SetEndOfFile, file times and attributes, path helpers and free-space queries. Each call's Win32
 * error is read with GetLastError straight after the call, before another call can replace it.
 * Handles come from CreateFile and are given back with CloseHandle. FileDescriptorOf lets a test
 * check the real descriptor offset with lseek.
 */
#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "TestKit.h"
#include "compat/files/FileAccess.h"
#include "compat/time/PosixTimeToWin.h"

namespace {

// The size of a file, or -1 when it does not exist.
long long SizeOf(const std::string& path) {
  struct stat st;
  // -1 lets a test expect a file to be absent.
  return stat(path.c_str(), &st) == 0 ? (long long)st.st_size : -1;
}

// Reads the descriptor offset directly, independently of what SetFilePointer reported.
off_t PositionOf(HANDLE h) { return lseek(FileDescriptorOf(h), 0, SEEK_CUR); }

HANDLE OpenRW(const std::string& path, DWORD disposition) {
  // Read and write access together, which TRUNCATE_EXISTING requires.
  return CreateFile(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                    nullptr);
}

}  // namespace

TEST(FileAccess, DispositionTableByExistingFile) {
  // Each row gives a disposition, whether a 100-byte file exists beforehand, whether a handle
  // comes back, the error afterwards and the size after closing. Dispositions 0 and 6 fall outside
  // the Win32 range of 1 (CREATE_NEW) to 5 (TRUNCATE_EXISTING) and are refused. Success on an
  // existing file reports ERROR_ALREADY_EXISTS for CREATE_ALWAYS and OPEN_ALWAYS.
  const struct {
    DWORD disposition;
    bool exists;
    bool opens;
    DWORD lastError;
    long long sizeAfter;  // -1: no file
  } cases[] = {
      {0, false, false, ERROR_INVALID_PARAMETER, -1},
      {0, true, false, ERROR_INVALID_PARAMETER, 100},
      {CREATE_NEW, false, true, 0, 0},
      {CREATE_NEW, true, false, ERROR_FILE_EXISTS, 100},
      {CREATE_ALWAYS, false, true, 0, 0},
      // Replaces the content: a file rewritten shorter keeps no stale tail.
      {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, 0},
      {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, -1},
      {OPEN_EXISTING, true, true, 0, 100},
      {OPEN_ALWAYS, false, true, 0, 0},
      {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, 100},
      {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, -1},
      {TRUNCATE_EXISTING, true, true, 0, 0},
      {6, true, false, ERROR_INVALID_PARAMETER, 100},
  };
  testkit::TempDir dir;
  int n = 0;
  for (const auto& c : cases) {
    const std::string path = dir / ("f" + std::to_string(n++));
    if (c.exists) testkit::WriteFile(path, std::string(100, 'x'));
    // No call sets 12345, so the expected 0 proves that a successful open clears the error itself.
    SetLastError(12345);
    HANDLE h = OpenRW(path, c.disposition);
    const DWORD error = GetLastError();
    SCOPED_TRACE("disposition " + std::to_string(c.disposition) + (c.exists ? " existing" : " missing"));
    EXPECT_EQ(h != nullptr, c.opens);
    EXPECT_EQ(error, c.lastError);
    // CloseHandle is expected to return true even for the null handle of a refused open.
    EXPECT_TRUE(CloseHandle(h));
    // On the 100-byte file, CREATE_ALWAYS and TRUNCATE_EXISTING leave 0 bytes and the open
    // dispositions keep 100. Refused opens leave the file, or its absence, as it was.
    EXPECT_EQ(SizeOf(path), c.sizeAfter);
  }
}

TEST(FileAccess, RewritingShorterLeavesOnlyTheNewContent) {
  testkit::TempDir dir;
  const std::string path = dir / "index.idx";
  testkit::WriteFile(path, std::string(1000, 'o'));
  HANDLE h = OpenRW(path, CREATE_ALWAYS);
  ASSERT_NE(h, nullptr);
  DWORD written = 0;
  // A 3-byte write over 1000 bytes must leave exactly "new", with no 997 'o's after it.
  EXPECT_TRUE(WriteFile(h, "new", 3, &written, nullptr));
  EXPECT_EQ(written, 3u);
  CloseHandle(h);
  EXPECT_EQ(testkit::ReadFile(path), "new");
}

TEST(FileAccess, TruncateExistingNeedsWriteAccessAndNewFilesGet0760) {
  testkit::TempDir dir;
  const std::string path = dir / "f";
  testkit::WriteFile(path, "content");
  // TRUNCATE_EXISTING with GENERIC_READ alone is refused as an invalid parameter, and the 7 bytes
  // of "content" stay.
  EXPECT_EQ(CreateFile(path.c_str(), GENERIC_READ, 0, nullptr, TRUNCATE_EXISTING, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
  EXPECT_EQ(SizeOf(path), 7);

  // With umask 0, the mode seen is exactly the one the layer requests, not one reduced by the
  // process umask.
  const mode_t old = umask(0);
  HANDLE h = OpenRW(dir / "new", CREATE_NEW);
  umask(old);
  ASSERT_NE(h, nullptr);
  CloseHandle(h);
  struct stat st;
  ASSERT_EQ(stat((dir / "new").c_str(), &st), 0);
  // 0760 is read, write and execute for the owner, read and write for the group, and nothing for
  // others.
  EXPECT_EQ(st.st_mode & 07777, 0760u);
}

TEST(FileAccess, SetFilePointerRangesAndSigns) {
  testkit::TempDir dir;
  const std::string path = dir / "f";
  testkit::WriteFile(path, std::string(100, 'x'));
  HANDLE h = OpenRW(path, OPEN_EXISTING);
  ASSERT_NE(h, nullptr);

  // Without a high part positions stop at 32 bits.
  EXPECT_EQ(SetFilePointer(h, 0xFFFFFFF0L, nullptr, FILE_BEGIN), 0xFFFFFFF0u);
  EXPECT_EQ(GetLastError(), 0u);
  // From 0xFFFFFFF0, moving +0x20 would reach 0x100000010, which is past 32 bits. The move fails
  // with ERROR_SEEK_ON_DEVICE and the offset stays put, as the check on 0xFFFFFFF0 below confirms.
  EXPECT_EQ(SetFilePointer(h, 0x20, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_SEEK_ON_DEVICE);
  EXPECT_EQ(SetFilePointer(h, LONG_MAX, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_SEEK_ON_DEVICE);
  EXPECT_EQ(PositionOf(h), 0xFFFFFFF0);
  // A negative target from FILE_BEGIN gives ERROR_NEGATIVE_SEEK. Then -10 from the end of the
  // 100-byte file lands at 90.
  EXPECT_EQ(SetFilePointer(h, -1, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_NEGATIVE_SEEK);
  EXPECT_EQ(SetFilePointer(h, -10, nullptr, FILE_END), 90u);
  // Move method 7 is none of FILE_BEGIN, FILE_CURRENT or FILE_END (0, 1 and 2).
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, 7), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_SEEK_ON_DEVICE);

  // With a high part: high:low, the low half unsigned, the sign in the high half.
  const struct {
    long high;
    long low;
    DWORD method;
    long long position;
  } moves[] = {
      {1, 0x10, FILE_BEGIN, 0x100000010LL},
      {0, -16, FILE_BEGIN, 0xFFFFFFF0LL},  // low is 0xFFFFFFF0, not -16
      {0, (long)0xFFFFFFF0u, FILE_BEGIN, 0xFFFFFFF0LL},
      {-1, (long)0xFFFFFFF6u, FILE_END, 90},  // -10 from the end
      {-1, -16, FILE_CURRENT, 74},           // -16 from 90
  };
  // Worked row: high -1 with low 0xFFFFFFF6 is -10, so FILE_END on 100 bytes gives 90, and the
  // next row's -16 from 90 gives 74. The result is split back into parts: 0x100000010 returns low
  // 0x10 and sets high to 1.
  for (const auto& m : moves) {
    long high = m.high;
    const DWORD low = SetFilePointer(h, m.low, &high, m.method);
    SCOPED_TRACE(m.position);
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_EQ(low, (DWORD)(m.position & 0xFFFFFFFF));
    EXPECT_EQ(high, (long)(m.position >> 32));
    EXPECT_EQ(PositionOf(h), m.position);
  }
  // High -1 with low 0 means -4294967296 from the start, which is negative.
  long high = -1;
  EXPECT_EQ(SetFilePointer(h, 0, &high, FILE_BEGIN), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_NEGATIVE_SEEK);
  CloseHandle(h);
  // A null handle is rejected before any seek is attempted.
  EXPECT_EQ(SetFilePointer(nullptr, 0, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
}

TEST(FileAccess, ShortAndFailedWritesReportWhatReachedTheFile) {
  testkit::TempDir dir;
  HANDLE h = OpenRW(dir / "limited", CREATE_NEW);
  ASSERT_NE(h, nullptr);
  const std::string data(10000, 'd');

  // A file-size limit cuts the write short after 4096 bytes.
  struct sigaction ignore {}, saved{};
  // With SIGXFSZ ignored, going over RLIMIT_FSIZE makes write stop short instead of the signal
  // ending the process.
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &saved);
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit limited = old;
  limited.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  DWORD written = 1;
  const BOOL ok = WriteFile(h, data.data(), (DWORD)data.size(), &written, nullptr);
  const DWORD error = GetLastError();
  // The limit and the handler are restored straight after the write, so later writes in this
  // process are not capped.
  setrlimit(RLIMIT_FSIZE, &old);
  sigaction(SIGXFSZ, &saved, nullptr);
  EXPECT_FALSE(ok);
  EXPECT_EQ(error, (DWORD)ERROR_WRITE_FAULT);
  // The call fails, yet it still reports the 4096 bytes that reached the file rather than 0.
  EXPECT_EQ(written, 4096u);
  CloseHandle(h);
  EXPECT_EQ(SizeOf(dir / "limited"), 4096);

  // On Linux, /dev/full fails every non-empty write with ENOSPC. The layer reports this as
  // ERROR_WRITE_FAULT with 0 bytes written.
  HANDLE full = CreateFile("/dev/full", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(full, nullptr);
  written = 1;
  EXPECT_FALSE(WriteFile(full, "abc", 3, &written, nullptr));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_WRITE_FAULT);
  EXPECT_EQ(written, 0u);
  EXPECT_TRUE(WriteFile(full, "abc", 0, &written, nullptr));  // nothing to write
  EXPECT_EQ(written, 0u);
  CloseHandle(full);
}

TEST(FileAccess, ReadsAtEndOfFileAndOverlappedReads) {
  testkit::TempDir dir;
  const std::string path = dir / "f";
  HANDLE h = CreateFile(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
  ASSERT_NE(h, nullptr);
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(h, "0123456789", 10, &n, nullptr));
  SetFilePointer(h, 0, nullptr, FILE_BEGIN);
  char buffer[16] = {};
  // The handle was opened with FILE_FLAG_OVERLAPPED, so a read without an OVERLAPPED is refused as
  // an invalid parameter.
  EXPECT_FALSE(ReadFile(h, buffer, 4, &n, nullptr));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
  OVERLAPPED ov{};
  // The 10 bytes were written and the pointer rewound to 0, so the first overlapped read returns
  // all of them.
  EXPECT_TRUE(ReadFile(h, buffer, 10, &n, &ov));
  EXPECT_EQ(n, 10u);
  EXPECT_EQ(std::string(buffer, 10), "0123456789");
  // At the end the collected read completes with what came instead of waiting for ever.
  EXPECT_TRUE(ReadFile(h, buffer, 10, &n, &ov));
  EXPECT_EQ(n, 0u);
  CloseHandle(h);

  h = CreateFile(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, nullptr);
  // A 16-byte buffer over a 10-byte file returns 10. The next read returns 0 and still succeeds,
  // which is how Win32 signals end of file.
  EXPECT_TRUE(ReadFile(h, buffer, sizeof buffer, &n, nullptr));
  EXPECT_EQ(n, 10u);
  EXPECT_TRUE(ReadFile(h, buffer, sizeof buffer, &n, nullptr));
  EXPECT_EQ(n, 0u);
  EXPECT_FALSE(WriteFile(h, "x", 1, &n, nullptr));  // read-only
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_WRITE_FAULT);
  CloseHandle(h);
  EXPECT_FALSE(ReadFile(nullptr, buffer, 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
}

TEST(FileAccess, EndOfFileTimesAndAttributes) {
  testkit::TempDir dir;
  const std::string path = dir / "f";
  testkit::WriteFile(path, std::string(100, 'x'));
  HANDLE h = OpenRW(path, OPEN_EXISTING);
  ASSERT_NE(h, nullptr);
  // SetEndOfFile cuts at the current position (10) and also extends to it (200).
  SetFilePointer(h, 10, nullptr, FILE_BEGIN);
  EXPECT_TRUE(SetEndOfFile(h));
  EXPECT_EQ(SizeOf(path), 10);
  SetFilePointer(h, 200, nullptr, FILE_BEGIN);
  EXPECT_TRUE(SetEndOfFile(h));
  EXPECT_EQ(SizeOf(path), 200);

  // Access time is 1600000000 s. Modification time is 1700000000 s plus half a second.
  const timespec times[2] = {{1600000000, 0}, {1700000000, 500000000}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  FILETIME creation{}, access{}, write{};
  EXPECT_TRUE(GetFileTime(h, &creation, &access, &write));
  auto units = [](const FILETIME& ft) { return (ULONGLONG)ft.dwHighDateTime << 32 | ft.dwLowDateTime; };
  // FILETIME counts 100 ns units from 1601, and 11644473600 seconds separate 1601 from 1970. The
  // creation time is expected to equal the write time.
  EXPECT_EQ(units(write), (1700000000ull + 11644473600ull) * 10000000ull);  // whole seconds
  EXPECT_EQ(units(creation), units(write));
  EXPECT_EQ(units(access), (1600000000ull + 11644473600ull) * 10000000ull);
  CloseHandle(h);

  EXPECT_EQ(GetFileAttributes(path.c_str()), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(GetFileAttributes(dir.path().c_str()), FILE_ATTRIBUTE_DIRECTORY);
  // /dev/null is neither a regular file nor a directory, and gets attribute 0.
  EXPECT_EQ(GetFileAttributes("/dev/null"), 0u);
  EXPECT_EQ(GetFileAttributes((dir / "missing").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);

  FILETIME ft{};
  timeval tv{0, 1};
  // One microsecond is 10 units, so the result is the 1970 offset 116444736000000000 plus 10.
  // Below, 250 ns truncates to 2 units.
  PosixTimeToWin(&tv, &ft);
  EXPECT_EQ(units(ft), 116444736000000010ull);
  timespec ts{0, 250};
  PosixTimeToWin(&ts, &ft);
  EXPECT_EQ(units(ft), 116444736000000002ull);
}

TEST(FileAccess, PathFunctions) {
  testkit::TempDir dir;
  testkit::JournalCapture journal;
  const std::string source = testkit::WriteFile(dir / "src", std::string(5000, 's'));
  // With fail-if-exists TRUE, the first copy creates the file. The second is refused with
  // ERROR_FILE_EXISTS and one journal line.
  EXPECT_TRUE(CopyFile(source.c_str(), (dir / "copy").c_str(), TRUE));
  EXPECT_EQ(testkit::ReadFile(dir / "copy"), std::string(5000, 's'));
  EXPECT_FALSE(CopyFile(source.c_str(), (dir / "copy").c_str(), TRUE));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_EXISTS);
  EXPECT_EQ(journal.Matching("new file exist: ").size(), 1u);
  // A copy onto itself would empty the source.
  EXPECT_FALSE(CopyFile(source.c_str(), source.c_str(), FALSE));
  EXPECT_EQ(SizeOf(source), 5000);
  // A missing source fails and must leave no destination behind.
  EXPECT_FALSE(CopyFile((dir / "missing").c_str(), (dir / "x").c_str(), FALSE));
  EXPECT_EQ(SizeOf(dir / "x"), -1);

  EXPECT_TRUE(MoveFile((dir / "copy").c_str(), (dir / "moved").c_str()));
  EXPECT_EQ(SizeOf(dir / "moved"), 5000);
  // The source was already moved away, so a second move of it finds nothing.
  EXPECT_FALSE(MoveFile((dir / "copy").c_str(), (dir / "again").c_str()));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(DeleteFile((dir / "moved").c_str()));
  EXPECT_FALSE(DeleteFile((dir / "moved").c_str()));

  EXPECT_TRUE(CreateDirectory((dir / "d").c_str(), nullptr));
  EXPECT_FALSE(CreateDirectory((dir / "d").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ALREADY_EXISTS);
  // CreateDirectory makes no parents; a missing parent gives ERROR_PATH_NOT_FOUND.
  EXPECT_FALSE(CreateDirectory((dir / "no/d").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);
  EXPECT_TRUE(RemoveDirectory((dir / "d").c_str()));
  // Removing a directory that is already gone reports ERROR_PATH_NOT_FOUND.
  EXPECT_FALSE(RemoveDirectory((dir / "d").c_str()));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);

  // LockFile fails whatever its arguments and logs that it is not implemented.
  EXPECT_FALSE(LockFile(nullptr, 0, 0, 1, 0));
  EXPECT_EQ(journal.Matching("LockFile not implemented").size(), 1u);
  EXPECT_TRUE(SetFileAttributes(source.c_str(), FILE_ATTRIBUTE_READONLY));

  char buffer[8];
  // The system directory is "/". The return is its length without the terminator, 1. A 1-byte
  // buffer is too small, so the return is the size needed including the terminator, 2.
  EXPECT_EQ(GetSystemDirectory(buffer, sizeof buffer), 1u);
  EXPECT_STREQ(buffer, "/");
  EXPECT_EQ(GetSystemDirectory(buffer, 1), 2u);
  // The pointer counts as bad when it is null, or when no terminator lies within the first n
  // bytes. "abc" needs n of 4 to include its '\0', and n of 0 is always bad.
  EXPECT_TRUE(IsBadStringPtr(nullptr, 5));
  EXPECT_TRUE(IsBadStringPtr("abc", 0));
  EXPECT_TRUE(IsBadStringPtr("abc", 3));
  EXPECT_FALSE(IsBadStringPtr("abc", 4));
}

TEST(FileAccess, DiskFreeSpace) {
  testkit::TempDir dir;
  testkit::JournalCapture journal;
  ULARGE_INTEGER freeToCaller{}, total{}, totalFree{};
  EXPECT_TRUE(GetDiskFreeSpaceEx(dir.path().c_str(), &freeToCaller, &total, &totalFree));
  EXPECT_GT(total.QuadPart, 0u);
  EXPECT_LE(freeToCaller.QuadPart, totalFree.QuadPart);
  EXPECT_LE(totalFree.QuadPart, total.QuadPart);

  // A missing path gives ERROR_PATH_NOT_USABLE and writes nothing to the journal. A path that runs
  // through a regular file fails the same way.
  EXPECT_FALSE(GetDiskFreeSpaceEx((dir / "missing").c_str(), &freeToCaller, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_USABLE);
  EXPECT_TRUE(journal.Entries().empty());
  testkit::WriteFile(dir / "file", "x");
  EXPECT_FALSE(GetDiskFreeSpaceEx((dir / "file/below").c_str(), nullptr, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_USABLE);

  // Null: the installation root (inside the test's system root).
  testkit::MakeDirs(testkit::InRoot("/opt/Dunmere/ORVEX"));
  // Any output may be null; here only the total is asked for.
  EXPECT_TRUE(GetDiskFreeSpaceEx(nullptr, nullptr, &total, nullptr));
}
