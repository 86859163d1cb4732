#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "TestKit.h"
#include "compat/files/CRmDir.h"

namespace {

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

BOOL RemoveNow(const std::string& path, BOOL recursive, BOOL filesOnly, const char* keep = nullptr) {
  return CRmDir::RmDir(path.c_str(), recursive, filesOnly, 0, nullptr, nullptr, keep, FALSE);
}

// A tree: two files, a hidden file, a sub-directory with a file, and a link to a directory
// outside the tree whose file must survive every removal.
void MakeTree(const std::string& root, const std::string& outside) {
  testkit::WriteFile(root + "/a.mjpg", "a");
  testkit::WriteFile(root + "/b.mjpg", "b");
  testkit::WriteFile(root + "/.hidden", "h");
  testkit::WriteFile(root + "/Index/a.Idx", "i");
  testkit::WriteFile(outside + "/precious", "p");
  ASSERT_EQ(symlink(outside.c_str(), (root + "/link").c_str()), 0);
}

}  // namespace

TEST(CRmDir, PathsWithBlanksAndShellCharactersAreRemovedExactly) {
  testkit::TempDir dir;
  const std::string names[] = {"rec 1", "a;touch pwned", "$(touch pwned) *", "it's \"quoted\""};
  // Neighbours that a shell would have touched: the blank-separated words and a glob's matches.
  testkit::WriteFile(dir / "rec", "keep");
  testkit::WriteFile(dir / "1", "keep");
  testkit::WriteFile(dir / "a", "keep");
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    MakeTree(dir / name, dir / "outside");
    EXPECT_TRUE(RemoveNow(dir / name, TRUE, FALSE));
    EXPECT_FALSE(Exists(dir / name));
    EXPECT_EQ(testkit::ReadFile(dir / "outside/precious"), "p");
    unlink((dir / "outside/precious").c_str());
    rmdir((dir / "outside").c_str());
  }
  for (const char* n : {"rec", "1", "a"}) EXPECT_TRUE(Exists(dir / n)) << n;
  EXPECT_FALSE(Exists(dir / "pwned"));
  EXPECT_FALSE(Exists("pwned"));
}

TEST(CRmDir, ModesTable) {
  const struct {
    BOOL recursive;
    BOOL filesOnly;
    const char* keep;
    BOOL result;
    bool rootGone, aGone, hiddenGone, indexFileGone, linkGone;
  } cases[] = {
      // The whole tree.
      {TRUE, FALSE, nullptr, TRUE, true, true, true, true, true},
      // Regular files of the whole tree (links stay).
      {TRUE, TRUE, nullptr, TRUE, false, true, true, true, false},
      // Entries of the top directory that "*" names: not hidden ones, not directories.
      {FALSE, TRUE, nullptr, TRUE, false, true, false, false, true},
      // Only an empty directory: this one is not.
      {FALSE, FALSE, nullptr, FALSE, false, false, false, false, false},
      // Kept names stay, and so does the directory that holds them.
      {TRUE, FALSE, "b.mjpg;Index", TRUE, false, true, false, false, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(n);
    testkit::TempDir dir;
    const std::string root = dir / ("tree" + std::to_string(n++));
    MakeTree(root, dir / "outside");
    EXPECT_EQ(RemoveNow(root, c.recursive, c.filesOnly, c.keep), c.result);
    EXPECT_EQ(!Exists(root), c.rootGone);
    EXPECT_EQ(!Exists(root + "/a.mjpg"), c.aGone);
    EXPECT_EQ(!Exists(root + "/.hidden"), c.hiddenGone);
    EXPECT_EQ(!Exists(root + "/Index/a.Idx"), c.indexFileGone);
    EXPECT_EQ(!Exists(root + "/link"), c.linkGone);
    EXPECT_EQ(testkit::ReadFile(dir / "outside/precious"), "p");
    if (c.keep) {
      EXPECT_TRUE(Exists(root + "/b.mjpg"));
    }
  }
  testkit::TempDir dir;
  testkit::MakeDirs(dir / "empty");
  EXPECT_TRUE(RemoveNow(dir / "empty", FALSE, FALSE));
  EXPECT_FALSE(Exists(dir / "empty"));
  EXPECT_TRUE(RemoveNow(dir / "missing", TRUE, FALSE));  // nothing there is nothing to fail on
  EXPECT_EQ(CRmDir::PendingCount(), 0);
}

TEST(CRmDir, TheRootIsRefused) {
  testkit::JournalCapture journal;
  testkit::TempDir dir;
  for (std::string path : {std::string("/"), std::string("//"), dir.path() + "/../../../../../../../../.."}) {
    EXPECT_FALSE(RemoveNow(path, TRUE, FALSE)) << path;
  }
  EXPECT_EQ(journal.Matching("Error: Try to delete the / file system").size(), 3u);
  EXPECT_FALSE(RemoveNow("", TRUE, FALSE));
  void* thread = &journal;
  testkit::MakeDirs(dir / "d");
  EXPECT_TRUE(CRmDir::RmDir((dir / "d").c_str(), TRUE, FALSE, 0, nullptr, &thread, nullptr, FALSE));
  EXPECT_EQ(thread, nullptr);
  EXPECT_EQ(journal.Matching("phThread not supported yet").size(), 1u);
}
