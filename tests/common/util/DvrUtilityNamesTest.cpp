/*
 * Checks three small helpers used with recorded files: deriving an index file path from a
 * recording path, the idle message text, and sorting a CStringList in place, compared with
 * std::sort on the same strings.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/language/GetIdleMessage.h"
#include "common/util/GetIndexFileNameFromMJPGFileName.h"
#include "common/util/SortList.h"

namespace {
std::string Str(const CString& s) { return std::string((const char*)s, (size_t)s.GetLength()); }
}  // namespace

TEST(GetIndexFileNameFromMJPGFileName, Table) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"/media/cam01/2024.mjp", "/media/cam01/Index/2024.Idx"},
      {"/media/cam01/a.b.mjp", "/media/cam01/Index/a.b.Idx"},
      {"/media/cam01/noext", "/media/cam01/Index/noext"},
      {"/media/cam.01/noext", "/media/cam.01/Index/noext"},  // a dot in a directory is no extension
      {"/media/cam.01/f.mjp", "/media/cam.01/Index/f.Idx"},
      {"/d/", "/d/Index/"},
      {"a/b.mjp", "a/Index/b.Idx"},
      {"/file.mjp", ""},  // the only '/' is the first character
      {"file.mjp", ""},
      {"", ""},
  };
  // From the rows, "Index/" goes in before the last path component and a trailing ".mjp" becomes
  // ".Idx". A name without a '/' after the first character gives empty text.
  for (const auto& c : cases) {
    CString name = c.in;
    EXPECT_EQ(Str(GetIndexFileNameFromMJPGFileName(&name)), c.out) << c.in;
  }
  // A null name pointer also gives empty text.
  EXPECT_EQ(Str(GetIndexFileNameFromMJPGFileName(nullptr)), "");
}

TEST(GetIdleMessage, IsIdle) { EXPECT_EQ(Str(GetIdleMessage()), "Idle"); }

TEST(SortList, SortsInStrcmpOrder) {
  const std::vector<std::vector<std::string>> cases = {
      {}, {"one"}, {"b", "a"}, {"b", "B", "a", "", "ab", "a"}, {"1", "2", "3"}, {"3", "2", "1"}};
  for (const auto& input : cases) {
    CStringList list;
    for (const auto& s : input) list.AddTail(CString(s.c_str()));
    SortList(&list);
    std::vector<std::string> expected = input;
    // std::sort on std::string orders bytes as strcmp does, so "" < "B" < "a" < "ab", and
    // duplicates are kept.
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> got;
    for (POSITION pos = list.GetHeadPosition(); pos;) got.push_back(Str(list.GetNext(pos)));
    EXPECT_EQ(got, expected);
  }
  // A null list is accepted.
  SortList(nullptr);
}
