/*
 * Tests path helpers, temporary files and the running module's location under the test root. All
 * the trailing-separator helpers use '/' except AppendRegistryBackslash, and each leaves an empty
 * string empty. GetTempPath makes its tmp directory on demand, and CreateTempFile and
 * GetTempFileName build names from a prefix, a number and ".$$$".
 */
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

#include "TestKit.h"
#include "common/system/CurrentModule.h"
#include "common/system/Paths.h"
#include "compat/files/TempFiles.h"

namespace {
std::string Str(const CString& s) { return std::string((const char*)s, (size_t)s.GetLength()); }

std::string Apply(void (*fn)(CString&), const char* text) {
  CString s = text;
  fn(s);
  return Str(s);
}
}  // namespace

TEST(Paths, TrailingSeparatorsTable) {
  const struct {
    void (*fn)(CString&);
    const char* in;
    const char* out;
  } cases[] = {
      {AppendTrailingSlash, "", ""},
      {AppendTrailingSlash, "C:\\dir\\", "C:\\dir/"},
      {AppendTrailingSlash, "/a/", "/a/"},
      {AppendTrailingSlash, "/a", "/a/"},
      {AppendTrailingBackslash, "", ""},
      {AppendTrailingBackslash, "/a", "/a/"},
      {AppendTrailingBackslash, "/a/", "/a/"},
      {AppendRegistryBackslash, "", ""},
      {AppendRegistryBackslash, "Software\\Key", "Software\\Key\\"},
      {AppendRegistryBackslash, "Software\\", "Software\\"},
      {RemoveTrailingBackslash, "/a/b/", "/a/b"},
      {RemoveTrailingBackslash, "/a/b", "/a/b"},
      {RemoveTrailingBackslash, "", ""},
  };
  // AppendTrailingSlash turns a final backslash into '/' and keeps earlier ones.
  // AppendTrailingBackslash appends '/', and RemoveTrailingBackslash strips a final '/' only when
  // one is present.
  for (const auto& c : cases) EXPECT_EQ(Apply(c.fn, c.in), c.out) << c.in;
}

TEST(Paths, FileExistsAndWindowsDir) {
  testkit::TempDir dir;
  const std::string file = testkit::WriteFile(dir / "f.txt", "x");
  EXPECT_EQ(FileExists(file.c_str()), 1);
  EXPECT_EQ(FileExists((dir / "missing").c_str()), 0);
  // A null path counts as absent.
  EXPECT_EQ(FileExists(nullptr), 0);
  EXPECT_EQ(Str(GetWindowsDir()), "");
}

TEST(TempFiles, TempPathNeedsRoomAndMakesAPrivateDirectory) {
  testkit::JournalCapture journal;
  const std::string expected = testkit::InRoot("/opt/Dunmere/ORVEX/tmp");
  testkit::MakeDirs(testkit::InRoot("/opt/Dunmere/ORVEX"));
  char buffer[512];
  // The size must exceed the path length by one for the terminator. A size equal to the length
  // returns 0 and logs "no room".
  EXPECT_EQ(GetTempPath((DWORD)expected.size(), buffer), 0u);
  EXPECT_EQ(journal.Matching("GetTempPath: no room").size(), 1u);

  // Success returns the length without the terminator and creates the directory with full owner
  // rights and no group or world write.
  ASSERT_EQ(GetTempPath((DWORD)expected.size() + 1, buffer), (DWORD)expected.size());
  EXPECT_EQ(std::string(buffer), expected);
  struct stat st{};
  ASSERT_EQ(stat(expected.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0022, 0u) << "neither group nor world writable";
  EXPECT_EQ(st.st_mode & 0700, 0700u);
  EXPECT_EQ(GetTempPath(sizeof buffer, buffer), (DWORD)expected.size());  // an existing one is fine
}

TEST(TempFiles, TempPathFailsWhenTheDirectoryCannotBeMade) {
  testkit::JournalCapture journal;
  // With /opt removed the directory cannot be made, so GetTempPath returns 0 and CreateTempFile
  // returns empty text.
  testkit::RemoveTree(testkit::InRoot("/opt"));
  char buffer[512];
  EXPECT_EQ(GetTempPath(sizeof buffer, buffer), 0u);
  EXPECT_EQ(journal.Matching("GetTempPath: fail to create dir").size(), 1u);
  EXPECT_EQ(Str(CreateTempFile()), "");
}

TEST(TempFiles, NamesFromNumbersAndTheClock) {
  char buffer[kTempFileNameSize];
  // A nonzero number is used and returned as given, giving "<dir>/<prefix><number>.$$$".
  EXPECT_EQ(GetTempFileName("/d", "pre", 42, buffer), 42u);
  EXPECT_STREQ(buffer, "/d/pre42.$$$");

  // With 0 the number comes from the clock; it is never 0, and two calls give different numbers.
  const UINT first = GetTempFileName("/d", "pre", 0, buffer);
  EXPECT_NE(first, 0u);  // never the failure value, even on the clock's first reading
  EXPECT_EQ(std::string(buffer), "/d/pre" + std::to_string(first) + ".$$$");
  EXPECT_NE(GetTempFileName("/d", "pre", 0, buffer), first);

  // The parent must exist for the tmp directory to be made, and the created file then carries a
  // "tmp_" prefix inside it.
  testkit::MakeDirs(testkit::InRoot("/opt/Dunmere/ORVEX"));
  const std::string name = Str(CreateTempFile());
  const std::string prefix = testkit::InRoot("/opt/Dunmere/ORVEX/tmp") + "/tmp_";
  ASSERT_EQ(name.compare(0, prefix.size(), prefix), 0) << name;
  EXPECT_EQ(name.substr(name.size() - 4), ".$$$");
}

TEST(CurrentModule, DirectoryAndNameOfThisExecutable) {
  const std::string dir = Str(GetCurrentModuleDirectory());
  const std::string name = Str(GetCurrentModuleName());
  // The directory ends in '/', so joining it with the name gives the path of this executable.
  EXPECT_EQ(name, "test_common");
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.back(), '/');
  EXPECT_EQ(FileExists((dir + name).c_str()), 1);
}
