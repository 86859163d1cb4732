// Text pasted into SQL literals: single quotes doubled, nothing else touched.
#include <gtest/gtest.h>

#include "common/database/PrepSQL.h"

namespace {

TEST(PrepSQL, DoublesSingleQuotes) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {{"O'Brien", "O''Brien"}, {"''", "''''"}, {"plain", "plain"}, {"", ""},
                        {"a'; DROP TABLE x; --", "a''; DROP TABLE x; --"}, {"\"double\"", "\"double\""}};
  for (const Case& c : cases) {
    EXPECT_STREQ(PrepSQL(c.in), c.out);
    CString s(c.in);
    CString& same = PrepSQL(s);
    EXPECT_EQ(&same, &s);  // in place
    EXPECT_STREQ(s, c.out);
  }
  EXPECT_STREQ(PrepSQL(static_cast<const char*>(nullptr)), "");
}

}  // namespace
