/*
 * Each test writes an ini-style file into a temporary directory, calls ReadFromConfigFile and
 * compares the key/value list it returns. A request pairs "section.key" names with defaults. The
 * answer follows request order, and it takes the file's value where the key is present and the
 * default otherwise. A file that cannot be read, or that holds a line that is not key=value,
 * throws. The exception's what() ends with the file name and the reason.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "TestKit.h"
#include "compat/files/ConfigFile.h"

using Keys = std::vector<std::pair<std::string, std::string>>;

TEST(ConfigFile, ValuesDefaultsAndExtraKeys) {
  testkit::TempDir dir;
  const std::string file = testkit::WriteFile(dir / "config.ini",
                                              "# installation settings\n"
                                              "[sql]\n"
                                              "Port=1500\n"
                                              "orvex_dvr_creds = s3cr=t\n"
                                              "unrequested=whatever\n"
                                              "[other]\n"
                                              "key=1\n");
  // A key is qualified by the last section header above it, so "Port" under [sql] answers
  // "sql.Port". Keys nobody asked for, such as "unrequested" and the whole [other] section, do not
  // appear in the result.
  const Keys result = ReadFromConfigFile(file, {{"sql.orvex_dvr_creds", "dflt-dvr"},
                                                {"sql.Port", "1433"},
                                                {"sql.PrivateKey", "dflt-key"}});
  // Only the first '=' splits a line, so the value keeps its own '='. Spaces around the '=' are
  // trimmed. The absent key falls back to its default, and the order is the request's, not the
  // file's.
  EXPECT_EQ(result, (Keys{{"sql.orvex_dvr_creds", "s3cr=t"}, {"sql.Port", "1500"}, {"sql.PrivateKey", "dflt-key"}}));
}

TEST(ConfigFile, TopLevelKeysAndEmptyRequest) {
  testkit::TempDir dir;
  // A key that comes before any section header is matched under its full dotted name.
  const std::string file = testkit::WriteFile(dir / "mssql.conf", "network.tcpport=1444\n");
  EXPECT_EQ(ReadFromConfigFile(file, {{"network.tcpport", "1433"}}), (Keys{{"network.tcpport", "1444"}}));
  // An empty request gives an empty answer even though the file has a key.
  EXPECT_TRUE(ReadFromConfigFile(file, {}).empty());
  // A key asked for twice is answered twice.
  EXPECT_EQ(ReadFromConfigFile(file, {{"network.tcpport", "1"}, {"network.tcpport", "1"}}),
            (Keys{{"network.tcpport", "1444"}, {"network.tcpport", "1444"}}));
}

TEST(ConfigFile, HashInsideAValueIsKeptAndCommentLinesAreSkipped) {
  testkit::TempDir dir;
  const std::string file = testkit::WriteFile(dir / "config.ini",
                                              "  # sql.orvex_dvr_creds=commented out\n"
                                              "[sql]\n"
                                              "orvex_dvr_creds=8#jmh29tbx\n"
                                              "orvex_pos_creds = 39b#wa514%\n");
  // '#' starts a comment only as the first non-blank character of a line; inside a value it is
  // kept.
  EXPECT_EQ(ReadFromConfigFile(file, {{"sql.orvex_dvr_creds", "d"}, {"sql.orvex_pos_creds", "d"}}),
            (Keys{{"sql.orvex_dvr_creds", "8#jmh29tbx"}, {"sql.orvex_pos_creds", "39b#wa514%"}}));
}

TEST(ConfigFile, UnreadableOrMalformedFilesThrow) {
  testkit::TempDir dir;
  EXPECT_THROW(ReadFromConfigFile(dir / "missing.ini", {{"a", "1"}}), std::exception);
  EXPECT_THROW(ReadFromConfigFile(dir.path(), {{"a", "1"}}), std::exception);  // a directory
  struct Case {
    const char* text;
    const char* message;  // what() ends so
  };
  // Line numbers count from 1. An unclosed section header counts as a bad line. The last file gets
  // the file-wide message instead of a line number.
  const Case malformed[] = {
      {"this line has no equals sign\n", "broken.ini: line 1 is not a key=value line"},
      {"[network]\ntcpport=1433\n%invalid_line%\n", "broken.ini: line 3 is not a key=value line"},
      {"a=1\n  x %invalid_line% %invalid_line%\n", "broken.ini: line 2 is not a key=value line"},
      {"[sql\n", "broken.ini: line 1 is not a key=value line"},
      {"a=%invalid_line%\na=2\n", "broken.ini: not a valid key=value file"},
  };
  for (const Case& c : malformed) {
    const std::string broken = testkit::WriteFile(dir / "broken.ini", c.text);
    try {
      ReadFromConfigFile(broken, {{"a", "1"}, {"network.tcpport", "1"}});
      ADD_FAILURE() << c.text;
    } catch (const std::exception& e) {
      const std::string what = e.what();
      EXPECT_TRUE(what.size() >= strlen(c.message) && what.compare(what.size() - strlen(c.message), std::string::npos,
                                                                   c.message) == 0)
          << what;
    }
  }
}
