/*
 * Checks FindStringfromFile on a 70000-byte file opened through the VFS wrappers. The search
 * returns the offset of the first match at or after a start offset, and -1 for a miss, an empty or
 * overlong pattern, a null handle or null text.
 */
#include <gtest/gtest.h>

#include <string>

#include "TestKit.h"
#include "common/util/FindStringfromFile.h"
#include "compat/files/FileAccess.h"
#include "compat/files/VFSFunctions.h"

namespace {

// Closes the handle when the test ends. The handle is null if the open failed, and that is checked
// before use.
struct OpenFile {
  explicit OpenFile(const std::string& path)
      : handle(VFSCreateFile(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~OpenFile() { VFSCloseHandle(handle); }
  VFSHANDLE* handle;
};

}  // namespace

TEST(FindStringfromFile, OffsetsOfTheFirstMatchAtOrAfterTheStart) {
  testkit::TempDir dir;
  // A match that straddles the 64 KiB read boundary, and one near the end.
  std::string content(70000, '.');
  content.replace(10, 4, "MOOV");
  // The second match covers bytes 65534 to 65537, across offset 65536.
  content.replace(65534, 4, "MOOV");
  content.replace(69990, 5, "tail!");
  OpenFile file(testkit::WriteFile(dir / "data.bin", content));
  ASSERT_NE(file.handle, nullptr);

  const struct {
    const char* text;
    long start;
    long expected;
  } cases[] = {
      {"MOOV", 0, 10},      {"MOOV", 10, 10},  {"MOOV", 11, 65534}, {"tail!", 0, 69990},
      {"absent", 0, -1},    {"MOOV", 65535, -1}, {"", 0, -1},        {"MOOV", 80000, -1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FindStringfromFile(file.handle, c.text, c.start), c.expected) << c.text << " from " << c.start;

  const std::string tooLong(256, '.');
  // 256 characters is too long a pattern, and the answer is -1.
  EXPECT_EQ(FindStringfromFile(file.handle, tooLong.c_str(), 0), -1);
  EXPECT_EQ(FindStringfromFile(nullptr, "MOOV", 0), -1);
  EXPECT_EQ(FindStringfromFile(file.handle, nullptr, 0), -1);
}
