/*
 * These tests check _splitpath on POSIX paths. The drive always comes back empty and the directory
 * keeps its trailing '/'. The extension starts at the last dot of the final component, so a
 * leading-dot name is all extension. Outputs may be null, and each part is cut to its Win32 _MAX_*
 * buffer size.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "compat/files/SplitPath.h"

TEST(SplitPath, PartsTable) {
  const struct {
    const char* path;
    const char* dir;
    const char* name;
    const char* ext;
  } cases[] = {
      {"/opt/a/file.tar.gz", "/opt/a/", "file.tar", ".gz"},
      {"file", "", "file", ""},
      {"/dir.d/name", "/dir.d/", "name", ""},  // a dot before the last '/' is not an extension
      {"/a/.hidden", "/a/", "", ".hidden"},
      {"/a/b/", "/a/b/", "", ""},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    // The drive starts as "x", so the check shows that _splitpath actively emptied it.
    char drive[_MAX_DRIVE] = "x", dir[_MAX_DIR], name[_MAX_FNAME], ext[_MAX_EXT];
    _splitpath(c.path, drive, dir, name, ext);
    EXPECT_STREQ(drive, "") << c.path;
    EXPECT_STREQ(dir, c.dir) << c.path;
    EXPECT_STREQ(name, c.name) << c.path;
    EXPECT_STREQ(ext, c.ext) << c.path;
  }
  char name[_MAX_FNAME];
  _splitpath("/x/y.z", nullptr, nullptr, name, nullptr);  // outputs are optional
  EXPECT_STREQ(name, "y");
}

// Parts longer than the Win32 sizes are cut at the buffer, never written past it.
TEST(SplitPath, LongPartsStayInsideTheirBuffers) {
  // The directory part is 602 characters, the name 700 and the extension 301, each more than its
  // _MAX_DIR, _MAX_FNAME or _MAX_EXT buffer holds.
  const std::string longDir = "/" + std::string(600, 'd') + "/";
  const std::string path = longDir + std::string(700, 'n') + "." + std::string(300, 'e');
  // The guard arrays sit between the buffers, so a write past any buffer lands in a guard.
  struct {
    char dir[_MAX_DIR];
    char guard1[8];
    char name[_MAX_FNAME];
    char guard2[8];
    char ext[_MAX_EXT];
    char guard3[8];
  } out;
  // 0x55 marks every byte, so a guard byte that changed was written.
  memset(&out, 0x55, sizeof out);
  _splitpath(path.c_str(), nullptr, out.dir, out.name, out.ext);
  // Each part is cut to its buffer size minus one, leaving room for the terminator.
  EXPECT_EQ(strlen(out.dir), (size_t)_MAX_DIR - 1);
  EXPECT_EQ(strlen(out.name), (size_t)_MAX_FNAME - 1);
  EXPECT_EQ(strlen(out.ext), (size_t)_MAX_EXT - 1);
  for (char c : out.guard1) EXPECT_EQ(c, 0x55);
  for (char c : out.guard2) EXPECT_EQ(c, 0x55);
  for (char c : out.guard3) EXPECT_EQ(c, 0x55);
}
