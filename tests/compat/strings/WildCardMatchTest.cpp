/*
 * Tests WildCardMatch against the whole text, case-sensitively: * matches any run including an
 * empty one, ? matches exactly one character, and a backslash is not an escape. A null text or
 * pattern never matches.
 */
#include <gtest/gtest.h>

#include <string>

#include "compat/strings/WildCardMatch.h"

TEST(WildCardMatch, Table) {
  const struct {
    const char* text;
    const char* pattern;
    BOOL match;
  } cases[] = {
      {"abc", "a*c", TRUE},      {"abc", "a?c", TRUE},        {"abc", "a?", FALSE},
      {"abc", "abc", TRUE},      {"abc", "ABC", FALSE},       {"abc", "*", TRUE},
      {"", "*", TRUE},           {"", "", TRUE},              {"a", "", FALSE},
      {"", "?", FALSE},          {"abc", "*c", TRUE},         {"abc", "*b", FALSE},
      {"abcbc", "a*bc", TRUE},   {"ch01_0001.mjpg", "ch??_*.mjpg", TRUE},
      {"ch1_0001.mjpg", "ch??_*.mjpg", FALSE},                {"a*b", "a\\*b", FALSE},
      {"aXbXc", "a*b*c", TRUE},  {"ab", "a**b", TRUE},        {"abd", "a*b*c", FALSE},
  };
  for (const auto& c : cases) EXPECT_EQ(WildCardMatch(c.text, c.pattern), c.match) << c.text << " ~ " << c.pattern;
  EXPECT_FALSE(WildCardMatch(nullptr, "*"));
  EXPECT_FALSE(WildCardMatch("a", nullptr));
}

TEST(WildCardMatch, PathologicalPatternsFinish) {
  // Exponential backtracking would not finish these within the test's time-out.
  const std::string text(20000, 'a');
  std::string pattern;
  // Forty "*a" pairs before "*b": the text holds no b, so a matcher that tried every split of the
  // 20000 bytes among the stars would not return.
  for (int i = 0; i < 40; ++i) pattern += "*a";
  EXPECT_FALSE(WildCardMatch(text.c_str(), (pattern + "*b").c_str()));
  EXPECT_TRUE(WildCardMatch((text + "b").c_str(), (pattern + "*b").c_str()));
  EXPECT_FALSE(WildCardMatch(text.c_str(), "*a*a*a*a*a*a*a*a*a*a*a*a*b"));
}
