/*
 * These tests exercise the Win32-style directory search over a fixture directory, through both the
 * FindFirstFile/FindNextFile/FindClose handle functions and the CFileFind class. Matches come back
 * sorted by name. Folders carry FILE_ATTRIBUTE_DIRECTORY and files carry FILE_ATTRIBUTE_NORMAL.
 * The end of a walk is signalled by ERROR_NO_MORE_FILES. CFileFind needs FindFile to start a
 * search and then FindNextFile before each match can be queried. Queries made without a current
 * match return empty values and add an ignored-assert entry to the journal. A search with no match
 * logs "no found matches.".
 */
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <vector>

#include "TestKit.h"
#include "compat/files/CFileFind.h"
#include "compat/files/DirectorySearch.h"
#include "compat/files/FileAccess.h"

namespace {

// Copies exactly GetLength() bytes, so the comparison does not rely on a terminator.
std::string Str(const CString& s) { return std::string((const char*)s, (size_t)s.GetLength()); }

// A directory with two recordings, a sub-directory, a dotted directory and a hidden file.
struct FindFixture : ::testing::Test {
  void SetUp() override {
    // 300 bytes lets a size check tell b.mjpg apart from the one-byte a.mjpg.
    testkit::WriteFile(dir / "b.mjpg", std::string(300, 'b'));
    testkit::WriteFile(dir / "a.mjpg", "a");
    testkit::WriteFile(dir / ".hidden", "h");
    testkit::MakeDirs(dir / "Index");
    testkit::MakeDirs(dir / ".x");
  }
  testkit::TempDir dir;
};

}  // namespace

TEST_F(FindFixture, FindFirstAndNextWalkSortedMatches) {
  WIN32_FIND_DATA data;
  // With "*" the hidden entries ".hidden" and ".x", and also "." and "..", are not returned; only
  // three names are expected.
  HANDLE h = FindFirstFile((dir / "*").c_str(), &data);
  ASSERT_NE(h, nullptr);
  std::vector<std::string> names{data.cFileName};
  std::vector<DWORD> attributes{data.dwFileAttributes};
  while (FindNextFile(h, &data)) {
    names.push_back(data.cFileName);
    attributes.push_back(data.dwFileAttributes);
  }
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_NO_MORE_FILES);
  EXPECT_EQ(names, (std::vector<std::string>{"Index", "a.mjpg", "b.mjpg"}));
  EXPECT_EQ(attributes, (std::vector<DWORD>{FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_NORMAL, FILE_ATTRIBUTE_NORMAL}));
  // A find handle is not a file handle: CloseHandle refuses it. FindClose succeeds once, and a
  // second FindClose reports ERROR_INVALID_HANDLE.
  EXPECT_FALSE(CloseHandle(h));  // find handles are closed with FindClose
  EXPECT_TRUE(FindClose(h));
  EXPECT_FALSE(FindClose(h));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);

  h = FindFirstFile((dir / "b.*").c_str(), &data);
  ASSERT_NE(h, nullptr);
  // 300 fits in the low 32 bits, so the high part is 0.
  EXPECT_EQ(data.nFileSizeLow, 300u);
  EXPECT_EQ(data.nFileSizeHigh, 0u);
  EXPECT_EQ(data.ftCreationTime.dwLowDateTime, data.ftLastWriteTime.dwLowDateTime);
  EXPECT_FALSE(FindNextFile(h, &data));
  FindClose(h);

  testkit::JournalCapture journal;
  // A pattern with no match returns null rather than a handle, and writes exactly one journal
  // line.
  EXPECT_EQ(FindFirstFile((dir / "*.none").c_str(), &data), nullptr);
  EXPECT_EQ(journal.Matching("no found matches.").size(), 1u);
}

TEST_F(FindFixture, CFileFindEnumeratesAndNamesMatches) {
  CFileFind find;
  ASSERT_TRUE(find.FindFile((dir / "*.mjpg").c_str()));
  std::vector<std::string> paths, titles;
  while (find.FindNextFile()) {
    paths.push_back(Str(find.GetFilePath()));
    titles.push_back(Str(find.GetFileTitle()));
    EXPECT_FALSE(find.IsDirectory());
    EXPECT_FALSE(find.IsDots());
  }
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_NO_MORE_FILES);
  EXPECT_EQ(paths, (std::vector<std::string>{dir / "a.mjpg", dir / "b.mjpg"}));
  EXPECT_EQ(titles, (std::vector<std::string>{"a", "b"}));

  // Dots: "." and ".." are, ".x" is not.
  ASSERT_TRUE(find.FindFile((dir / ".*").c_str()));
  // A pattern that starts with a dot does reach the dotted entries that "*" skipped.
  std::vector<std::string> dots;
  while (find.FindNextFile()) {
    if (find.IsDots()) dots.push_back(Str(find.GetFileName()));
    if (Str(find.GetFileName()) == ".x") {
      EXPECT_TRUE(find.IsDirectory());
    }
  }
  EXPECT_EQ(dots, (std::vector<std::string>{".", ".."}));

  ASSERT_TRUE(find.FindFile((dir / "b.mjpg").c_str()));
  ASSERT_TRUE(find.FindNextFile());
  EXPECT_EQ(find.GetLength(), 300u);
  EXPECT_EQ(Str(find.GetFileName()), "b.mjpg");
  // Clearing the write bits should make IsReadOnly true. It is asserted only when the process is
  // not running as root.
  chmod((dir / "b.mjpg").c_str(), 0444);
  // The search is run again after chmod, so the match is taken with the new mode.
  ASSERT_TRUE(find.FindFile((dir / "b.mjpg").c_str()));
  ASSERT_TRUE(find.FindNextFile());
  if (geteuid() != 0) {
    EXPECT_TRUE(find.IsReadOnly());
  }
}

TEST_F(FindFixture, CFileFindWithoutACurrentMatchIsHarmless) {
  testkit::JournalCapture journal;
  CFileFind find;
  EXPECT_EQ(Str(find.GetFilePath()), "");  // before any FindFile
  EXPECT_FALSE(find.FindNextFile());
  ASSERT_TRUE(find.FindFile((dir / "a.mjpg").c_str()));
  EXPECT_EQ(Str(find.GetFilePath()), "");  // FindFile alone names no current match
  ASSERT_TRUE(find.FindNextFile());
  EXPECT_FALSE(find.FindNextFile());
  EXPECT_EQ(Str(find.GetFileName()), "");  // past the last one
  // The three cases commented above each log an ignored assert. FindNextFile before any FindFile
  // may add more, hence "at least".
  EXPECT_GE(journal.Matching("ORVEX Ignored Assert").size(), 3u);

  // A failed FindFile logs once. After Close, the same object can start a new search.
  EXPECT_FALSE(find.FindFile((dir / "nothing*").c_str()));
  EXPECT_EQ(journal.Matching("no found matches.").size(), 1u);
  find.Close();
  EXPECT_TRUE(find.FindFile((dir / "a.mjpg").c_str()));  // usable again after Close
  EXPECT_TRUE(find.FindNextFile());
}
