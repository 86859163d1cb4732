/*
 * Checks that GetResourceImage returns a newly allocated copy of a file's bytes that follow a
 * 14-byte header. Short, header-only, empty, missing and unreadable paths must fail, set the
 * output pointer to null and leave exactly one matching journal entry.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "TestKit.h"
#include "compat/system/ResourceImage.h"

TEST(ResourceImage, ReadsThePictureBehindTheFileHeader) {
  testkit::TempDir dir;
  // The 14 bytes make up the header that the reader skips, so the returned data must begin with
  // "PIXELS".
  const std::string header(14, 'H');
  const std::string path = testkit::WriteFile(dir / "logo.bmp", header + "PIXELS");
  unsigned char* data = nullptr;
  ASSERT_TRUE(GetResourceImage(data, path.c_str()));
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::string((const char*)data, 6), "PIXELS");
  // The caller owns the returned buffer and releases it with free.
  free(data);
}

TEST(ResourceImage, ShortMissingOrUnreadableFilesFail) {
  testkit::JournalCapture journal;
  testkit::TempDir dir;
  const struct {
    std::string path;
    const char* message;
  } cases[] = {
      {testkit::WriteFile(dir / "short.bmp", "BM1234"), "empty file"},          // shorter than its header
      {testkit::WriteFile(dir / "header.bmp", std::string(14, 'H')), "empty file"},  // header only
      {testkit::WriteFile(dir / "empty.bmp", ""), "empty file"},
      {dir / "missing.bmp", "Could not open"},
      {dir.path(), "read error"},  // a directory opens but cannot be read
  };
  for (const auto& c : cases) {
    // The pointer starts non-null, so the check below proves that a failure writes null rather
    // than leaving it untouched.
    unsigned char* data = (unsigned char*)1;
    journal.Clear();
    EXPECT_FALSE(GetResourceImage(data, c.path.c_str())) << c.path;
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(journal.Matching(c.message).size(), 1u) << c.path;
  }
}
