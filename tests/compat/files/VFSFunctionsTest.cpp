/*
 * These tests run the VFS file functions without a cache subscription. They cover creation with
 * missing parent directories, staged handles that write whole blocks, the 2 GiB limit on positions
 * and sizes, handle checks and the path helpers. VFSHANDLE pointers come from VFSCreateFile or
 * VFSFindFirstFile and are given back with VFSCloseHandle or VFSFindClose. A handle opened with
 * VFS_ATTRIBUTE_STAGED collects bytes in pStaging, counted by dwStagedBytes. It writes 65536-byte
 * blocks as they fill and pads the tail to 4096 with zeros on close.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "TestKit.h"
#include "compat/files/CVFSCacheManager.h"
#include "compat/files/VFSFunctions.h"

namespace {

long long SizeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (long long)st.st_size : -1;
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

LARGE_INTEGER Li(LONGLONG v) {
  LARGE_INTEGER li;
  li.QuadPart = v;
  return li;
}

// The defaults are read and write access, normal attributes and share mode 0.
VFSHANDLE* Create(const std::string& path, DWORD disposition, DWORD attributes = FILE_ATTRIBUTE_NORMAL,
                  DWORD access = GENERIC_READ | GENERIC_WRITE) {
  return VFSCreateFile(path.c_str(), access, 0, nullptr, disposition, attributes, nullptr);
}

}  // namespace

TEST(VFSFunctions, CreatingMakesParentsAndOpeningDoesNot) {
  testkit::TempDir dir;
  // Directories get their mode whatever the umask; files less the umask, as the system's do.
  const mode_t old = umask(0077);
  VFSHANDLE* h = Create(dir / "one/two/file.idx", CREATE_ALWAYS);
  umask(old);
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(VFSCloseHandle(h));
  struct stat st;
  ASSERT_EQ(stat((dir / "one").c_str(), &st), 0);
  // 0760 survives even though umask 0077 would have cleared the group bits.
  EXPECT_EQ(st.st_mode & 07777, 0760u);
  ASSERT_EQ(stat((dir / "one/two").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0760u);
  EXPECT_EQ(SizeOf(dir / "one/two/file.idx"), 0);

  // A missing file opened for reading: null, 2, and no directory appears.
  EXPECT_EQ(Create(dir / "three/four/missing.idx", OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, GENERIC_READ), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(Exists(dir / "three"));
  // TRUNCATE_EXISTING on a missing file also fails without creating a parent.
  EXPECT_EQ(Create(dir / "three/missing.idx", TRUNCATE_EXISTING), nullptr);
  EXPECT_FALSE(Exists(dir / "three"));

  // A name that does not fit the handle is refused, not cut.
  const std::string longName = dir / std::string(4200, 'n');
  // A 4200-character name gives ERROR_FILENAME_EXCED_RANGE.
  EXPECT_EQ(Create(longName, CREATE_ALWAYS), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILENAME_EXCED_RANGE);
}

TEST(VFSFunctions, StagingWritesWholeBlocksAndPadsTheTail) {
  testkit::TempDir dir;
  const struct {
    DWORD bytes;
    long long sizeBeforeClose;
    long long sizeAfterClose;
  } cases[] = {
      {100, 0, 4096},
      {4096, 0, 4096},
      {65536, 65536, 65536},
      {70000, 65536, 65536 + 8192},
  };
  // Worked rows: 100 or 4096 bytes fill no 65536 block, so nothing reaches the disk before close,
  // and close pads the file to 4096. For 70000 bytes, one 65536 block is written at once, and
  // close pads the other 4464 bytes up to 8192.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    const std::string path = dir / ("staged" + std::to_string(c.bytes));
    VFSHANDLE* h = Create(path, CREATE_ALWAYS, VFS_ATTRIBUTE_STAGED);
    ASSERT_NE(h, nullptr);
    ASSERT_NE(h->pStaging, nullptr);
    const std::string data(c.bytes, 'd');
    DWORD written = 0;
    // In two calls, so a block is completed across them.
    ASSERT_TRUE(VFSWriteFile(h, data.data(), c.bytes / 2, &written, nullptr));
    EXPECT_EQ(written, c.bytes / 2);
    ASSERT_TRUE(VFSWriteFile(h, data.data() + c.bytes / 2, c.bytes - c.bytes / 2, &written, nullptr));
    EXPECT_EQ(SizeOf(path), c.sizeBeforeClose);
    EXPECT_TRUE(VFSCloseHandle(h));
    const std::string content = testkit::ReadFile(path);
    ASSERT_EQ((long long)content.size(), c.sizeAfterClose);
    EXPECT_EQ(content.substr(0, c.bytes), data);
    // Everything after the data is zero padding.
    EXPECT_EQ(content.substr(c.bytes), std::string(content.size() - c.bytes, '\0'));
  }
}

TEST(VFSFunctions, StagedBytesLandWhereTheyWereWritten) {
  testkit::TempDir dir;
  const std::string path = dir / "header";
  VFSHANDLE* h = Create(path, CREATE_ALWAYS, VFS_ATTRIBUTE_STAGED);
  ASSERT_NE(h, nullptr);
  DWORD n = 0;
  const std::string body(100, 'b');
  ASSERT_TRUE(VFSWriteFile(h, body.data(), 100, &n, nullptr));
  // Positioning writes the staged bytes first, exactly where they belong.
  LARGE_INTEGER pos;
  ASSERT_TRUE(VFSSetFilePointerEx(h, Li(0), &pos, FILE_BEGIN));
  // Moving the pointer wrote the 100 staged bytes as they were, without padding.
  EXPECT_EQ(SizeOf(path), 100);
  ASSERT_TRUE(VFSWriteFile(h, "HEAD", 4, &n, nullptr));
  // Closing pads only where the zeros overwrite nothing.
  EXPECT_TRUE(VFSCloseHandle(h));
  // The file stays 100 bytes: "HEAD" over the start, followed by the other 96 'b'.
  EXPECT_EQ(testkit::ReadFile(path), "HEAD" + std::string(96, 'b'));

  // A staged block that the disk refuses is reported, with none of this call's bytes.
  h = VFSCreateFile("/dev/full", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, VFS_ATTRIBUTE_STAGED, nullptr);
  ASSERT_NE(h, nullptr);
  const std::string block(70000, 'x');
  n = 1;
  // 70000 bytes fill a 65536 block that /dev/full refuses. The call fails, reports 0 bytes written
  // and empties the staging buffer.
  EXPECT_FALSE(VFSWriteFile(h, block.data(), (DWORD)block.size(), &n, nullptr));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_WRITE_FAULT);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(h->dwStagedBytes, 0u);
  ASSERT_TRUE(VFSWriteFile(h, "abc", 3, &n, nullptr));  // staged only
  EXPECT_FALSE(VFSCloseHandle(h));                       // the padded tail cannot be written
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_WRITE_FAULT);
}

TEST(VFSFunctions, PositionsAndSizesStayBelowTwoGigabytes) {
  testkit::TempDir dir;
  testkit::JournalCapture journal;
  const std::string path = testkit::WriteFile(dir / "ten", "0123456789");
  VFSHANDLE* h = Create(path, OPEN_EXISTING);
  ASSERT_NE(h, nullptr);
  LARGE_INTEGER pos = Li(-1);
  // 0x80000000 (2^31) is refused and logged, and the output position stays untouched at -1.
  // 0x7FFFFFFF is allowed even far past the end of a 10-byte file.
  EXPECT_FALSE(VFSSetFilePointerEx(h, Li(0x80000000LL), &pos, FILE_BEGIN));
  EXPECT_EQ(journal.Matching("exceeds 2GBytes").size(), 1u);
  EXPECT_EQ(pos.QuadPart, -1);
  EXPECT_TRUE(VFSSetFilePointerEx(h, Li(0x7FFFFFFFLL), &pos, FILE_BEGIN));
  EXPECT_EQ(pos.QuadPart, 0x7FFFFFFFLL);
  // -4 from the end of 10 bytes lands at 6. A further -100 would be negative and is refused.
  EXPECT_TRUE(VFSSetFilePointerEx(h, Li(-4), &pos, FILE_END));
  EXPECT_EQ(pos.QuadPart, 6);
  EXPECT_FALSE(VFSSetFilePointerEx(h, Li(-100), &pos, FILE_CURRENT));
  LARGE_INTEGER size;
  EXPECT_TRUE(VFSGetFileSizeEx(h, &size));
  EXPECT_EQ(size.QuadPart, 10);
  DWORD high = 7;
  // The high part is overwritten with 0; the 7 does not survive.
  EXPECT_EQ(VFSGetFileSize(h, &high), 10u);
  EXPECT_EQ(high, 0u);
  ASSERT_TRUE(VFSSetFilePointerEx(h, Li(0), &pos, FILE_CURRENT));
  EXPECT_EQ(pos.QuadPart, 6);  // the size query kept the position

  char buffer[8] = {};
  DWORD read = 0;
  // Moves to offset 2, then reads 3 bytes from there.
  EXPECT_TRUE(VFSReadFileEx(h, Li(2), &pos, FILE_BEGIN, buffer, 3, &read, nullptr));
  EXPECT_EQ(read, 3u);
  EXPECT_EQ(std::string(buffer, 3), "234");
  EXPECT_TRUE(VFSCloseHandle(h));

  // A sparse 3 GiB file is beyond what the layer measures.
  const std::string big = dir / "big";
  // ftruncate to 3 GiB makes the file that large without writing any data.
  const int fd = open(big.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, 3LL << 30), 0);
  close(fd);
  h = Create(big, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, GENERIC_READ);
  ASSERT_NE(h, nullptr);
  journal.Clear();
  // At more than 2^31 bytes, measuring fails and logs "lseek fail". VFSGetFileSize returns
  // INVALID_FILE_SIZE.
  EXPECT_FALSE(VFSGetFileSizeEx(h, &size));
  EXPECT_EQ(journal.Matching("lseek fail").size(), 1u);
  EXPECT_EQ(VFSGetFileSize(h, &high), INVALID_FILE_SIZE);
  EXPECT_TRUE(VFSCloseHandle(h));
}

TEST(VFSFunctions, HandleChecksAndPlainPathFunctions) {
  testkit::TempDir dir;
  testkit::JournalCapture journal;
  // Closing null succeeds. A zeroed VFSHANDLE that did not come from VFSCreateFile is rejected,
  // with one "bad handle" log line.
  EXPECT_TRUE(VFSCloseHandle(nullptr));
  VFSHANDLE fake{};
  EXPECT_FALSE(VFSCloseHandle(&fake));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
  EXPECT_EQ(journal.Matching("bad handle").size(), 1u);
  DWORD n = 0;
  EXPECT_FALSE(VFSReadFile(&fake, &n, 1, &n, nullptr));
  EXPECT_FALSE(VFSWriteFile(nullptr, "x", 1, &n, nullptr));

  // A read of a file deleted underneath goes on from the open descriptor.
  const std::string path = testkit::WriteFile(dir / "gone", "still here");
  VFSHANDLE* h = Create(path, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, GENERIC_READ);
  ASSERT_NE(h, nullptr);
  // The name is removed while the descriptor stays open.
  unlink(path.c_str());
  char buffer[16] = {};
  EXPECT_TRUE(VFSReadFile(h, buffer, sizeof buffer, &n, nullptr));
  EXPECT_EQ(std::string(buffer, n), "still here");
  EXPECT_TRUE(VFSCloseHandle(h));

  EXPECT_TRUE(VFSInitialize(0));
  EXPECT_FALSE(CVFSCacheManager::IsSubscribed());  // 0: no subscription
  // The trailing '/' is accepted, and all three levels are made.
  EXPECT_TRUE(VFSCreateNestedDirectory((dir / "a/b/c/").c_str(), nullptr));
  EXPECT_TRUE(VFSDirExists((dir / "a/b/c").c_str()));
  EXPECT_FALSE(VFSDirExists((dir / "a/none").c_str()));
  // VFSFileExists also answers true for a directory. The optional find data gets the last path
  // component as its name.
  EXPECT_TRUE(VFSFileExists((dir / "a/b").c_str()));
  WIN32_FIND_DATA data;
  EXPECT_TRUE(VFSFileExists((dir / "a/b").c_str(), &data));
  EXPECT_STREQ(data.cFileName, "b");
  EXPECT_FALSE(VFSFileExists((dir / "a/x").c_str()));

  h = VFSFindFirstFile((dir / "a/*").c_str(), &data);
  ASSERT_NE(h, nullptr);
  EXPECT_STREQ(data.cFileName, "b");
  EXPECT_FALSE(VFSFindNextFile(h, &data));
  EXPECT_TRUE(VFSFindClose(h));

  char host[4096];
  // The returned copy equals the input and is released with free. The host is the part between
  // "||" and the next '/'.
  char* copy = VFSGetNormalizedFileName("||recorder7/d/f.mjpg", host);
  EXPECT_STREQ(copy, "||recorder7/d/f.mjpg");
  EXPECT_STREQ(host, "recorder7");
  free(copy);
  const std::string longHost = "||" + std::string(5000, 'h');
  // A 5000-character host does not fit the 4096-byte buffer, and host comes back empty.
  copy = VFSGetNormalizedFileName(longHost.c_str(), host);
  EXPECT_STREQ(host, "");
  free(copy);
}
