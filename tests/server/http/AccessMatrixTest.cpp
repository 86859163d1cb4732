// Every URL command against every kind of caller: nobody, a wrong password, a user without
// the camera's right and one with it. Then hostile values in every parameter that reaches a
// statement, a file name or a page: the server answers them as plain data.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "PlaybackFootage.h"
#include "StreamServerRig.h"

namespace rig {
namespace {

constexpr const char* kUnauthorized = "HTTP/1.0 401 Unauthroized";
constexpr const char* kNoPermission = "You do not have permission on this camera";
constexpr const char* kJpeg = "\xff\xd8";
constexpr const char* kNoReply = "";  // the server closes without sending a byte
constexpr const char* kReceipt = "TerminalNo=3&ReceiptNo=R100&from=2024-05-06%2010:00:00&to=2024-05-06%2011:00:00";

class AccessMatrixTest : public StreamServerTest {
 protected:
  // Users who see camera 1 and lack one feature right each.
  void BeforeServer() override {
    Seed({"user", "nolive", "pw", "group-nolive", "100", "60", "67", "90", "10900", "11000"});
    Seed({"user", "noplay", "pw", "group-noplay", "100", "61", "67", "90", "10900", "11000"});
    Seed({"user", "nopos", "pw", "group-nopos", "100", "60", "61", "67", "90", "10900"});
    Seed({"user", "noalarm", "pw", "group-noalarm", "100", "60", "61", "67", "90", "11000"});
    Seed({"user", "cam2", "pw", "group-cam2", "200", "60", "61", "11000"});
  }
  void SetUp() override {
    StreamServerTest::SetUp();
    if (HasFatalFailure()) return;
    if (!dbtest::PlaybackFootage::HaveFFmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    std::string error;
    ASSERT_TRUE(dbtest::PlaybackFootage::Make(m_footage, DataDir(), error)) << error;
    // Register 12 of terminal 3 is watched by camera 1.
    SetSetting("Orvex DVR\\POSSettings\\", "POS3Enabled", "dword:1");
    SetSetting("Orvex DVR\\POSSettings\\", "POS3PriorityCameraMap", "string:0012:1");
    testkit::WriteFile(testkit::InRoot(CRemoteSessionHTTP::RESOURCES_DIRECTORY) + "/RUDReceiptPlayback.html",
                       "<html>receipt <!-- @LabelReceiptNumber --> camera <!-- @LabelCameraNumber --></html>");
    // Camera 1 streams before anyone asks for it.
    LiveWatcher watcher(m_http, "/live?camera=1", "admin:admin");
    ASSERT_TRUE(watcher.NextFrame(20000)) << m_server.Output();
  }
  // The whole reply (status line, header, body), at most 64 KiB of a push.
  testkit::TempDir m_footage;
  std::string Get(const std::string& path, const std::string& credentials) {
    Reply r = Fetch(m_http, path, credentials, 64 * 1024, 5000);
    if (r.head.empty() && r.body.empty()) return "";
    return r.head + "\r\n\r\n" + r.body;
  }
  // Whether the reply holds the expected text (kNoReply: whether there was no reply at all).
  static bool Holds(const std::string& reply, const char* expected) {
    return *expected ? reply.find(expected) != std::string::npos : reply.empty();
  }
};

TEST_F(AccessMatrixTest, EveryCommandAgainstEveryCaller) {
  struct Case {
    std::string path;
    const char* withoutRight;  // in the reply to a user without camera 1's right
    const char* withRight;     // in the reply to a user with it
    const char* anonymous;     // in the reply to nobody and to a wrong password
  } cases[] = {
      {"/axis-cgi/mjpg/video.cgi?camera=1", kNoPermission, kJpeg, kUnauthorized},
      {"/jpg/image.jpg?camera=1", kNoPermission, kJpeg, kUnauthorized},
      {"/now.jpg?camera=1", kNoPermission, kJpeg, kUnauthorized},
      {"/live?camera=1&fps=5", kNoPermission, kJpeg, kUnauthorized},
      {"/rtmp?camera=1&action=1&url=rtmp://127.0.0.1:9/live/x", kNoPermission, "500|start|failed", kUnauthorized},
      // Stopping a push needs no login; there is none to stop.
      {"/rtmp?camera=1&action=2", "500|stop|failed", "500|stop|failed", "500|stop|failed"},
      // The user with the right opens playback session 1, which the other may not use either.
      {"/playback?cmd=STARTSESSION&camera=1&from=2026-03-01%2009:00:00&to=2026-03-01%2011:00:00", "result:failed",
       "NEWsession:1,", kUnauthorized},
      {"/playback?cmd=GETIMAGE&session=1&frame=5", "result:failed", kJpeg, kUnauthorized},
      // A stream of a session the caller may not use is answered as one of an unknown session.
      {"/playback?cmd=GETIMAGES&session=1&frame=5", "result:failed,error:Can not find session 1.", kJpeg,
       kUnauthorized},
      {"/playback?cmd=GETMETA&session=1&frame=5", "result:failed", "timestamp:", kUnauthorized},
      {"/playback?cmd=GETTHUMBNAIL&raw=0&camera=1&time=2026-03-01%2010:00:25", "result:failed", kJpeg, kUnauthorized},
      // Without the right there is no footage to take the picture from.
      {"/snapshot?camera=1&timestamp=2026-03-01%2010:00:25", "204 No Content", kJpeg, kUnauthorized},
      {"/heatmap?camera=1", kNoPermission, "Can not generate Heatmap", kUnauthorized},
      {"/ptz?camera=1&pan=1", "You do not have permission for this camera!", "result:", kUnauthorized},
      {"/pos?from=2024-05-06%2010:00:00&to=2024-05-06%2011:00:00&Camera=1", kNoPermission, "<POS idx=", kUnauthorized},
      {"/alarm?cameras=1", kNoPermission, "<Alarms", kUnauthorized},
      {std::string("/RUDReceiptPlayback.html?") + kReceipt, "404 Not Found", "receipt R100 camera 1", kUnauthorized},
      {std::string("/receiptplaybackmetadata?") + kReceipt, "404 Not Found", "receipt_no=\"R100\"", kUnauthorized},
      {"/qpos-search?from=2024-05-06%2000:00:00&to=2024-05-07%2000:00:00&TerminalNo=3", "<POSs", "<POSs",
       kUnauthorized},
      {"/dio?controldo=1&enable=1", "Success", "Success", kUnauthorized},
      {"/xml", "<root ", "<root ", kUnauthorized},
      {"/player.html", "200 OK", "200 OK", kUnauthorized},
      {"/playerex.html", "200 OK", "200 OK", kUnauthorized},
      {"/RUDPlayback.html", "200 OK", "200 OK", kUnauthorized},
      {"/viewer.html", "viewer ORVEX", "viewer ORVEX", kUnauthorized},
      {"/RUDLive.html", "200 OK", "200 OK", kUnauthorized},
      {"/other.html", "Page Not Found", "Page Not Found", kUnauthorized},
      {"/serial", kNoReply, kNoReply, kUnauthorized},
      {"/", "200 OK", "200 OK", kUnauthorized},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    for (const char* anonymous : {"", "ann:wrong"}) {
      std::string reply = Get(c.path, anonymous);
      EXPECT_NE(reply.find(c.anonymous), std::string::npos) << anonymous << "\n" << reply.substr(0, 300);
      EXPECT_EQ(reply.find(kJpeg), std::string::npos) << anonymous;
    }
    std::string without = Get(c.path, "nora:pw");
    EXPECT_TRUE(Holds(without, c.withoutRight)) << without.substr(0, 300);
    // Never a picture, and never a receipt seen by the camera, without the right.
    EXPECT_EQ(without.find(kJpeg), std::string::npos);
    if (c.path.find(kReceipt) != std::string::npos) {
      EXPECT_EQ(without.find("R100"), std::string::npos);
    }
    std::string with = Get(c.path, "ann:pw");
    EXPECT_TRUE(Holds(with, c.withRight)) << with.substr(0, 300);
  }
}

// Every command behind a feature right against users who see the camera and lack one right
// each: the one without it gets the no-permission page, the others what the right gives.
TEST_F(AccessMatrixTest, FeatureRightsGateTheirCommands) {
  ASSERT_NE(Get("/playback?cmd=STARTSESSION&camera=1&from=2026-03-01%2009:00:00&to=2026-03-01%2011:00:00", "ann:pw")
                .find("NEWsession:1,"),
            std::string::npos);
  struct Case {
    std::string path;
    const char* lacking;   // the user without the right it needs
    const char* withRight;  // in the reply to every other user
  } cases[] = {
      {"/live?camera=1&fps=5", "nolive", kJpeg},
      {"/jpg/image.jpg?camera=1", "nolive", kJpeg},
      {"/axis-cgi/mjpg/video.cgi?camera=1", "nolive", kJpeg},
      {"/now.jpg?camera=1", "nolive", kJpeg},
      {"/rtmp?camera=1&action=1&url=rtmp://127.0.0.1:9/live/x", "nolive", "500|start|failed"},
      {"/playback?cmd=STARTSESSION&camera=1&from=2026-03-01%2009:00:00&to=2026-03-01%2011:00:00", "noplay",
       "result:ok"},
      {"/playback?cmd=GETIMAGE&session=1&frame=5", "noplay", kJpeg},
      {"/playback?cmd=GETIMAGES&session=1&frame=5", "noplay", kJpeg},
      {"/playback?cmd=GETTHUMBNAIL&raw=0&camera=1&time=2026-03-01%2010:00:25", "noplay", kJpeg},
      {"/snapshot?camera=1&timestamp=2026-03-01%2010:00:25", "noplay", kJpeg},
      {"/pos?from=2024-05-06%2010:00:00&to=2024-05-06%2011:00:00", "nopos", "<POS idx="},
      {"/qpos-search?from=2024-05-06%2000:00:00&to=2024-05-07%2000:00:00&TerminalNo=3", "nopos", "<POS idx="},
      {std::string("/RUDReceiptPlayback.html?") + kReceipt, "nopos", "receipt R100 camera 1"},
      {std::string("/receiptplaybackmetadata?") + kReceipt, "nopos", "receipt_no=\"R100\""},
      {"/alarm?cameras=1", "noalarm", "<Alarms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    for (std::string user : {"nolive", "noplay", "nopos", "noalarm"}) {
      const std::string reply = Get(c.path, user + ":pw");
      if (user == c.lacking) {
        EXPECT_NE(reply.find(kNoPermission), std::string::npos) << user << "\n" << reply.substr(0, 300);
        EXPECT_EQ(reply.find(kJpeg), std::string::npos) << user;
        EXPECT_EQ(reply.find("R100"), std::string::npos) << user;
        EXPECT_EQ(reply.find("<POS idx="), std::string::npos) << user;
      } else {
        EXPECT_NE(reply.find(c.withRight), std::string::npos) << user << "\n" << reply.substr(0, 300);
      }
    }
    // Administrators keep everything.
    EXPECT_NE(Get(c.path, "admin:admin").find(c.withRight), std::string::npos);
  }
}

// POS rows without a camera named: each user reads the rows of registers watched by the
// cameras they may see; a register no camera watches shows to nobody but administrators.
TEST_F(AccessMatrixTest, POSRowsFollowCameraRights) {
  // Register 7 of terminal 4 (rows 4 to 6) is watched by camera 2.
  SetSetting("Orvex DVR\\POSSettings\\", "POS4Enabled", "dword:1");
  SetSetting("Orvex DVR\\POSSettings\\", "POS4PriorityCameraMap", "string:0007:2");
  const std::string window = "from=2024-05-06%2000:00:00&to=2024-05-07%2000:00:00";
  struct Case {
    const char* user;
    std::vector<int> rows;  // the idx values listed
  } cases[] = {
      {"ann:pw", {1, 2, 3}},
      {"cam2:pw", {4, 5, 6}},
      {"nora:pw", {}},
      {"admin:admin", {1, 2, 3, 4, 5, 6}},
  };
  for (const std::string& path : {"/pos?" + window, "/qpos-search?" + window, "/pos?idxafter=0&" + window}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(path + " as " + c.user);
      const std::string reply = Get(path, c.user);
      ASSERT_NE(reply.find("<POSs"), std::string::npos) << reply.substr(0, 400);
      for (int idx = 1; idx <= 6; ++idx) {
        const bool listed = reply.find("<POS idx=\"" + std::to_string(idx) + "\"") != std::string::npos;
        EXPECT_EQ(listed, std::count(c.rows.begin(), c.rows.end(), idx) == 1) << idx;
      }
      if (path.find("qpos") != std::string::npos) {
        EXPECT_NE(reply.find("TotalRecords=\"" + std::to_string(c.rows.size()) + "\""), std::string::npos)
            << reply.substr(0, 600);
      }
    }
  }
}

TEST_F(AccessMatrixTest, HostileParameterValuesStayData) {
  const std::string outside = testkit::InRoot("/opt/Dunmere/ORVEX/secret.html");
  testkit::WriteFile(outside, "TOPSECRET");
  struct Case {
    std::string path;
    const char* credentials;
    const char* expected;   // in the reply
    const char* forbidden;  // never in the reply
  } cases[] = {
      // Logins: the statement takes the texts as values.
      {"/xml?username=admin'--&password=x", "", kUnauthorized, "<root "},
      {"/xml?username=admin'%20OR%20'1'='1&password='%20OR%20'1'='1", "", kUnauthorized, "<root "},
      {"/xml?username=x&password=x');DELETE%20FROM%20users;--", "", kUnauthorized, "<root "},
      {"/xml", "admin'--:x", kUnauthorized, "<root "},
      {"/xml", "' OR '1'='1:' OR '1'='1", kUnauthorized, "<root "},
      {"/xml?access_token=x'--KHCYNS5y'--", "", kUnauthorized, "<root "},
      // POS search criteria: quoted or refused, never a wider search.
      {"/qpos-search?from=2024-05-06%2000:00:00&to=2024-05-07%2000:00:00&Cashier=zz'%20OR%20'a'='a", "ann:pw", "<POSs",
       "<POS idx="},
      {"/qpos-search?from=2024-05-06%2000:00:00&to=2024-05-07%2000:00:00&Item=zz%25'%20OR%201=1--", "ann:pw", "<POSs",
       "<POS idx="},
      {"/qpos-search?from=2024-05-06%2000:00:00&to=2024-05-07%2000:00:00&TerminalNo=3%20OR%201=1", "ann:pw", "<POSs",
       "<POS idx="},
      {"/qpos-search?from=2024-05-06%2000:00:00&to=2024-05-07%2000:00:00&RegisterNo=1);DROP%20TABLE%20POSData;--",
       "ann:pw", "<POSs", "<POS idx="},
      {"/qpos-search?from=2024-05-06%2000:00:00&to=2024-05-07%2000:00:00&ReceiptNo=zz'%20OR%20''='", "ann:pw", "<POSs",
       "<POS idx="},
      {"/qpos-search?from=2024-05-06%2000:00:00&to=2024-05-07%2000:00:00&andor=OR%201=1%20OR&Cashier=zz", "ann:pw",
       "<POSs", "<POS idx="},
      {"/qpos-search?from=2024-05-06%2000:00:00&to=2024-05-07%2000:00:00&ValueRange=[5,6)%20OR%201=1--", "ann:pw",
       "<POSs", "<POS idx="},
      // Pages: no name leads out of the resources directory.
      {"/../secret.html", "ann:pw", "Page Not Found", "TOPSECRET"},
      {"/..%2fsecret.html", "ann:pw", "Page Not Found", "TOPSECRET"},
      {"/resources/../../secret.html", "ann:pw", "Page Not Found", "TOPSECRET"},
      {"/" + outside.substr(1), "ann:pw", "Page Not Found", "TOPSECRET"},
      {"/%2e%2e/secret.html", "ann:pw", "Page Not Found", "TOPSECRET"},
      // Values that come back in a page or a document are escaped.
      {std::string("/receiptplaybackmetadata?TerminalNo=3&ReceiptNo=R100<script>alert(1)</script>&from=2024-05-06%2010:00:00"
                   "&to=2024-05-06%2011:00:00"),
       "ann:pw", "HTTP/1.0", "<script>"},
      {"/RUDReceiptPlayback.html?TerminalNo=3&ReceiptNo=<script>alert(1)</script>&from=2024-05-06%2010:00:00"
       "&to=2024-05-06%2011:00:00",
       "ann:pw", "HTTP/1.0", "<script>"},
      {"/qpos-search?from=2024-05-06%2000:00:00&to=2024-05-07%2000:00:00&Cashier=<script>alert(1)</script>", "ann:pw",
       "<POSs", "<script>"},
      {"/alarm?cameras=1<script>alert(1)</script>", "ann:pw", "HTTP/1.0", "<script>"},
      {"/ptz?camera=1<script>alert(1)</script>&pan=1", "ann:pw", "HTTP/1.0", "<script>"},
      {"/rtmp?camera=1&action=1&url=rtmp://127.0.0.1:9/<script>alert(1)</script>", "ann:pw", "HTTP/1.0", "<script>"},
      {"/<script>alert(1)</script>.html", "ann:pw", "Page Not Found", "<script>"},
      {"/live?camera=1&callback=<script>alert(1)</script>", "ann:pw", "HTTP/1.0", "<script>"},
      {"/dio?controldo=1<script>alert(1)</script>&enable=1", "ann:pw", "HTTP/1.0", "<script>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " as " + c.credentials);
    std::string reply = Get(c.path, c.credentials);
    EXPECT_NE(reply.find(c.expected), std::string::npos) << reply.substr(0, 400);
    EXPECT_EQ(reply.find(c.forbidden), std::string::npos) << reply.substr(0, 400);
  }
  // The users and the POS lines are all still there.
  EXPECT_NE(Get("/xml", "admin:admin").find("<root "), std::string::npos);
  EXPECT_NE(Get("/qpos-search?from=2024-05-06%2000:00:00&to=2024-05-07%2000:00:00", "ann:pw").find("<POS idx="),
            std::string::npos);
}

}  // namespace
}  // namespace rig

namespace rig {
namespace {

// Numbers at and beyond their limits in every numeric parameter: each request gets an answer
// (or a clean close) and the server lives on.
TEST_F(AccessMatrixTest, ExtremeNumbersAreAnsweredAndSurvived) {
  const char* huge = "99999999999999999999";
  std::vector<std::string> paths;
  for (std::string camera : {"-1", "0", "33", "10001", "2147483648", huge})
    for (std::string command : {"/live?camera=", "/jpg/image.jpg?camera=", "/now.jpg?camera=", "/ptz?pan=1&camera=",
                                "/heatmap?camera=", "/snapshot?timestamp=2026-03-01%2010:00:25&camera=",
                                "/pos?Camera=", "/alarm?cameras=", "/rtmp?action=2&camera="})
      paths.push_back(command + camera);
  for (std::string v : {"-1", "0", "1", "1024", "65536", "2147483647", "-2147483648", "2147483648", "4294967296",
                        "-9223372036854775808", huge}) {
    for (std::string p : {"fps", "quality", "resolution", "ds"}) paths.push_back("/live?camera=1&" + p + "=" + v);
    for (std::string p : {"alpha", "peakpercent", "peakbysamples", "hours", "method", "quality", "resolution"})
      paths.push_back("/heatmap?camera=1&" + p + "=" + v);
    for (std::string p : {"pan", "tilt", "zoom", "iris", "focus", "gotopreset", "setpreset"})
      paths.push_back("/ptz?camera=1&" + p + "=" + v);
    for (std::string p : {"NumRecords", "PageSize", "StartPageIndex", "IdxRange=[0,1]&NumRecords"})
      paths.push_back("/qpos-search?from=2024-05-06%2000:00:00&to=2024-05-07%2000:00:00&" + p + "=" + v);
    paths.push_back("/pos?idxafter=" + v);
    paths.push_back("/alarm?AlarmType=" + v + "&NumRecords=" + v);
    paths.push_back("/dio?controldo=" + v + "&enable=" + v);
    paths.push_back("/playback?cmd=STARTSESSION&camera=1&last=" + v);
    for (std::string p : {"frame", "step", "resolution", "quality"})
      paths.push_back("/playback?cmd=GETIMAGE&session=1&" + p + "=" + v);
    paths.push_back("/playback?cmd=GETIMAGES&session=1&frame=" + v + "&step=" + v);
    paths.push_back("/playback?cmd=GETIMAGES&session=1&raw=1&frame=1&step=" + v);
    paths.push_back("/playback?cmd=CHANGESTEP&session=1&step=" + v);
    paths.push_back("/playback?cmd=GETMETA&session=" + v + "&frame=" + v);
    paths.push_back("/snapshot?camera=1&timestamp=2026-03-01%2010:00:25&preoffset=" + v + "&postoffset=" + v);
  }
  ASSERT_NE(Get("/playback?cmd=STARTSESSION&camera=1&from=2026-03-01%2009:00:00&to=2026-03-01%2011:00:00", "admin:admin")
                .find("NEWsession:1,"),
            std::string::npos);
  for (const std::string& path : paths) {
    Fetch(m_http, path, "admin:admin", 16 * 1024, 3000);
    const std::string output = m_server.Output();
    ASSERT_TRUE(m_server.Running()) << path << "\n" << output.substr(output.size() - std::min<size_t>(output.size(), 3000));
  }
  EXPECT_NE(Get("/xml", "admin:admin").find("<root "), std::string::npos);
}

}  // namespace
}  // namespace rig
