// Connection strings as logged: the password hidden, whatever its spelling or quoting.
#include <gtest/gtest.h>

#include "common/database/ConnectionStringMask.h"

namespace {

// Each case compares the whole masked string, so every attribute other than the password must come
// back byte for byte. PWD and Password are both masked, in any case and with spaces around the
// key. A braced value runs to its closing brace, with }} read as one brace. An unclosed brace
// masks everything after it. Keys that only contain the letters PWD stay visible.
TEST(ConnectionStringMask, HidesEveryPassword) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"DRIVER={ODBC Driver 17 for SQL Server};SERVER=tcp:localhost,1433;UID=orvex;PWD=t58w4@hd#q;DATABASE=ORVEX-DVR;",
       "DRIVER={ODBC Driver 17 for SQL Server};SERVER=tcp:localhost,1433;UID=orvex;PWD=*****;DATABASE=ORVEX-DVR;"},
      {"uid=a;pwd={x;y}}z};database=d", "uid=a;pwd=*****;database=d"},
      {"UID=a; Pwd =secret", "UID=a; Pwd =*****"},
      {"Password=secret;UID=a", "Password=*****;UID=a"},
      {"PWD=", "PWD=*****"},
      {"PWD={unterminated;DATABASE=x", "PWD=*****"},
      {"PWDX=visible;XPWD=visible", "PWDX=visible;XPWD=visible"},
      {"DSN=orvex", "DSN=orvex"},
      {"no attributes", "no attributes"},
      {";;PWD=a;;", ";;PWD=*****;;"},
      {"", ""},
  };
  // Streaming the input after each check names the failing case in the test output.
  for (const Case& c : cases) EXPECT_STREQ(MaskConnectionString(c.in), c.out) << c.in;
  // A null input gives an empty string.
  EXPECT_STREQ(MaskConnectionString(nullptr), "");
}

}  // namespace
