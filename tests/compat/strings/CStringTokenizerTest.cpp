/*
 * Tests a tokenizer that splits text on a set of single-byte delimiters, and its static Explode
 * and Implode helpers that turn text into a CStringList and back. Tokens drains a tokenizer
 * through HasMoreTokens and NextToken, and Items walks a list from its head. Each table row checks
 * CountTokens both before and after draining, so counting must not move the read position.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compat/strings/CStringTokenizer.h"

namespace {

// Drains the tokenizer, so any CountTokens check on it must come before this call; afterwards the
// count is 0.
std::vector<std::string> Tokens(CStringTokenizer& t) {
  std::vector<std::string> out;
  while (t.HasMoreTokens()) out.emplace_back(t.NextToken());
  return out;
}

std::vector<std::string> Items(const CStringList& list) {
  std::vector<std::string> out;
  // GetNext returns the current item and advances pos; the walk ends when pos becomes null.
  for (POSITION pos = list.GetHeadPosition(); pos != nullptr;) out.emplace_back(list.GetNext(pos));
  return out;
}

}  // namespace

TEST(CStringTokenizer, TokenTable) {
  struct Case {
    const char* text;
    const char* delimiters;
    int returnDelimiters;
    std::vector<std::string> tokens;
  };
  // With returnDelimiters 1, each delimiter byte is a one-character token of its own, so "a,,b"
  // gives four tokens where 0 gives two. Null delimiters mean whitespace, and bytes above 127 work
  // on either side.
  const Case cases[] = {
      {"a,,b", ",", 0, {"a", "b"}},
      {"a,,b", ",", 1, {"a", ",", ",", "b"}},
      {",a,", ",", 1, {",", "a", ","}},
      {",,a,,", ",", 0, {"a"}},
      {"  hello world\t\r\n\f\v", nullptr, 0, {"hello", "world"}},
      {"a b", "", 0, {"a b"}},  // an empty set: the whole text is one token
      {"", ",", 0, {}},
      {nullptr, ",", 0, {}},
      {",,,", ",", 0, {}},
      {"x", ",", 0, {"x"}},
      {"k=v;k2=v2", ";=", 0, {"k", "v", "k2", "v2"}},
      {"x\xA7y\xA7", "\xA7", 0, {"x", "y"}},        // a delimiter above 127
      {"\xE9,\xE9z", ",", 0, {"\xE9", "\xE9z"}},    // text above 127, delimiters below
      {"a|b", "|,", 1, {"a", "|", "b"}},
  };
  for (const Case& c : cases) {
    CStringTokenizer t(c.text, c.delimiters, c.returnDelimiters);
    EXPECT_EQ(t.CountTokens(), static_cast<int>(c.tokens.size())) << (c.text ? c.text : "(null)");
    EXPECT_EQ(Tokens(t), c.tokens) << (c.text ? c.text : "(null)");
    // Past the end, NextToken returns an empty string rather than failing.
    EXPECT_TRUE(t.NextToken().IsEmpty());
    EXPECT_EQ(t.CountTokens(), 0);
  }
}

TEST(CStringTokenizer, NextTokenWithoutHasMoreTokensAndNewDelimiters) {
  CStringTokenizer t("a b,c d", " ");
  EXPECT_EQ(t.CountTokens(), 3);  // a, b,c and d
  EXPECT_EQ(t.NextToken(), "a");
  EXPECT_EQ(t.CountTokens(), 2);  // counting does not move
  // The new set "," applies from the position just after "a", which is the space, so the token
  // runs up to the comma: " b".
  EXPECT_EQ(t.NextToken(","), " b");
  EXPECT_EQ(t.NextToken(), "c d");
  EXPECT_FALSE(t.HasMoreTokens());

  // A position remembered by HasMoreTokens is not used once the delimiters change.
  CStringTokenizer u(";x;y z", ";");
  EXPECT_TRUE(u.HasMoreTokens());
  // From position 0 with the set " ", the leading ";" is no longer a delimiter, so the first token
  // is ";x;y".
  EXPECT_EQ(u.NextToken(" "), ";x;y");
  EXPECT_EQ(u.NextToken(""), "z");  // empty new delimiters keep the set
}

TEST(CStringTokenizer, ExplodeTable) {
  struct Case {
    const char* text;
    const char* delimiters;
    int keepEmpty;
    int unique;
    std::vector<std::string> items;
  };
  const Case cases[] = {
      {"x;y;x", ";", 0, 1, {"x", "y"}},
      {"x;y;x", ";", 0, 0, {"x", "y", "x"}},
      {"a,,b", ",", 1, 0, {"a", "b"}},  // tokens are never empty
      {"b,a,b,A", ",", 0, 1, {"b", "a", "A"}},
      {"", ",", 0, 0, {}},
      {nullptr, ",", 0, 0, {}},
      {"one two", nullptr, 0, 0, {"one", "two"}},
  };
  for (const Case& c : cases) {
    CStringList out;
    out.AddTail("stale");  // the list is emptied first
    // With unique set, later duplicates are dropped case-sensitively: "b,a,b,A" keeps b, a and A.
    // A keepEmpty of 1 still yields no empty items.
    CStringTokenizer::Explode(out, c.text, c.delimiters, c.keepEmpty, c.unique);
    EXPECT_EQ(Items(out), c.items) << (c.text ? c.text : "(null)");
  }
}

TEST(CStringTokenizer, ImplodeTable) {
  struct Case {
    std::vector<const char*> items;
    const char* glue;
    const char* joined;
  };
  const Case cases[] = {
      {{"a", "b", "c"}, "+", "a+b+c"},
      {{}, "+", ""},
      {{"a"}, "+", "a"},
      {{"a", "", "c"}, ", ", "a, , c"},
      {{"a", "b"}, nullptr, "ab"},
  };
  for (const Case& c : cases) {
    CStringList list;
    for (const char* s : c.items) list.AddTail(s);
    // The glue goes only between items, so one item or an empty list has none. An empty item still
    // sits between two glues, and null glue joins with nothing.
    EXPECT_EQ(CStringTokenizer::Implode(list, c.glue), c.joined);
  }
  // Explode and Implode are inverse for texts without empty pieces.
  CStringList list;
  CStringTokenizer::Explode(list, "cam1,cam2,cam3", ",", 0, 0);
  EXPECT_EQ(CStringTokenizer::Implode(list, ","), "cam1,cam2,cam3");
}
