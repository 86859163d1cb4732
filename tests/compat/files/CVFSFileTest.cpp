/*
 * Tests CVFSFile: opening with create, truncate and read/write flags, reading, writing, seeking
 * and resizing, and closing. Failures are thrown as CFileException* carrying an OS error code and
 * the file name; the Thrown helper catches one, records both fields, deletes it and flags a test
 * failure when nothing is thrown. The last test shows a failed Close throws while destroying the
 * object does not.
 */
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

#include "TestKit.h"
#include "compat/files/CVFSFile.h"
#include "compat/files/VFSFunctions.h"

namespace {

// Uses the explicit length rather than searching for a terminator.
std::string Str(const CString& s) { return std::string((const char*)s, (size_t)s.GetLength()); }

// Runs fn, which must throw a CFileException*, and returns {code, file name}.
template <class Fn>
std::pair<long, std::string> Thrown(Fn fn) {
  try {
    fn();
  } catch (CFileException* e) {
    std::pair<long, std::string> what{e->m_lOsError, Str(e->m_strFileName)};
    EXPECT_STREQ(e->what(), "");
    delete e;
    return what;
  }
  // Reached only when fn returned normally; {-1, ""} then matches no expected code.
  ADD_FAILURE() << "no CFileException";
  return {-1, ""};
}

}  // namespace

TEST(CVFSFile, ReadsWritesAndMeasures) {
  testkit::TempDir dir;
  const std::string path = dir / "sub/file.bin";
  CVFSFile file;
  ASSERT_TRUE(file.Open(path.c_str(), CVFSFile::modeCreate | CVFSFile::modeReadWrite));
  EXPECT_EQ(Str(file.GetFilePath()), path);
  file.Write("hello world", 11);
  // A zero-length write leaves the position at 11.
  file.Write("", 0);
  EXPECT_EQ(file.GetPosition(), 11u);
  EXPECT_EQ(file.GetLength(), 11u);
  EXPECT_EQ(file.Seek(6, CVFSFile::begin), 6u);
  char buffer[16] = {};
  // From offset 6 only 5 bytes remain, so the 16-byte buffer is filled partly.
  EXPECT_EQ(file.Read(buffer, sizeof buffer), 5u);
  EXPECT_EQ(std::string(buffer, 5), "world");
  EXPECT_EQ(file.Read(buffer, sizeof buffer), 0u);
  EXPECT_EQ(file.Read(buffer, 0), 0u);
  // Cuts the file to "hello", which the read from disk after Close confirms.
  file.SetLength(5);
  EXPECT_EQ(file.GetLength(), 5u);
  file.Flush();
  file.Close();
  EXPECT_EQ(file.Handle(), nullptr);
  EXPECT_EQ(testkit::ReadFile(path), "hello");

  // Create always empties the file; with no-truncate it is kept.
  ASSERT_TRUE(file.Open(path.c_str(), CVFSFile::modeCreate | CVFSFile::modeNoTruncate | CVFSFile::modeWrite));
  EXPECT_EQ(file.GetLength(), 5u);
  ASSERT_TRUE(file.Open(path.c_str(), CVFSFile::modeCreate | CVFSFile::modeWrite));
  EXPECT_EQ(file.GetLength(), 0u);
  // Abort closes and also clears the stored path.
  file.Abort();
  EXPECT_EQ(Str(file.GetFilePath()), "");
}

TEST(CVFSFile, OpenFailsQuietlyAndOddFlagsAreLogged) {
  testkit::TempDir dir;
  testkit::JournalCapture journal;
  CVFSFile file;
  EXPECT_FALSE(file.Open(nullptr, CVFSFile::modeRead));
  EXPECT_FALSE(file.Open((dir / "missing").c_str(), CVFSFile::modeRead));
  // Failed opens return FALSE without logging an ignored assertion.
  EXPECT_TRUE(journal.Matching("ORVEX Ignored Assert").empty());
  testkit::WriteFile(dir / "f", "x");
  // Unknown flag bits still open the file but log one ignored assertion.
  EXPECT_TRUE(file.Open((dir / "f").c_str(), CVFSFile::modeRead | 0x50));
  EXPECT_EQ(journal.Matching("ORVEX Ignored Assert").size(), 1u);
}

TEST(CVFSFile, FailuresThrowTheLastErrorAndTheName) {
  testkit::TempDir dir;
  const std::string path = testkit::WriteFile(dir / "ro", "data");
  CVFSFile file;
  ASSERT_TRUE(file.Open(path.c_str(), CVFSFile::modeRead));

  // Writing to a file opened read-only fails with ERROR_WRITE_FAULT and the path.
  auto write = Thrown([&] { file.Write("x", 1); });
  EXPECT_EQ(write.first, ERROR_WRITE_FAULT);
  EXPECT_EQ(write.second, path);
  // Offset 0x80000000 is refused as an invalid parameter; -1 is a negative seek.
  EXPECT_EQ(Thrown([&] { file.Seek(0x80000000L, CVFSFile::begin); }).first, ERROR_INVALID_PARAMETER);
  EXPECT_EQ(Thrown([&] { file.Seek(-1, CVFSFile::begin); }).first, ERROR_NEGATIVE_SEEK);
  EXPECT_EQ(Thrown([&] { file.LockRange(0, 1); }).first, ERROR_CALL_NOT_IMPLEMENTED);
  EXPECT_EQ(Thrown([&] { file.UnlockRange(0, 1); }).first, ERROR_CALL_NOT_IMPLEMENTED);
  EXPECT_EQ(Thrown([&] { file.SetLength(0x80000000ul); }).first, ERROR_INVALID_PARAMETER);
  file.Close();

  // A closed file: every operation throws an invalid handle.
  EXPECT_EQ(Thrown([&] { file.Read(&write, 1); }).first, ERROR_INVALID_HANDLE);
  EXPECT_EQ(Thrown([&] { file.GetLength(); }).first, ERROR_INVALID_HANDLE);

  // Rename and Remove report the source name they failed on.
  auto rename = Thrown([&] { CVFSFile::Rename((dir / "none").c_str(), (dir / "other").c_str()); });
  EXPECT_EQ(rename.first, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(rename.second, dir / "none");
  EXPECT_EQ(Thrown([&] { CVFSFile::Remove((dir / "none").c_str()); }).second, dir / "none");
  CVFSFile::Rename(path.c_str(), (dir / "renamed").c_str());
  CVFSFile::Remove((dir / "renamed").c_str());
}

TEST(CVFSFile, AFailedCloseThrowsButNeverFromTheDestructor) {
  testkit::JournalCapture journal;
  auto stagedOnFullDisk = [] {
    VFSHANDLE* h = VFSCreateFile("/dev/full", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, VFS_ATTRIBUTE_STAGED, nullptr);
    DWORD n = 0;
    EXPECT_TRUE(VFSWriteFile(h, "abc", 3, &n, nullptr));  // staged; the disk refuses it at close
    return h;
  };
  {
    // The object takes over a handle whose staged write fails only when it is closed.
    CVFSFile file(stagedOnFullDisk(), nullptr);
    auto close = Thrown([&] { file.Close(); });
    EXPECT_EQ(close.first, ERROR_WRITE_FAULT);
    EXPECT_EQ(close.second, "/dev/full");
  }
  // Destroying an unclosed file must not throw; across both files the journal holds one
  // close-failure message.
  EXPECT_NO_THROW({ CVFSFile file(stagedOnFullDisk(), nullptr); });
  EXPECT_EQ(journal.Matching("close of /dev/full failed").size(), 1u);
}
