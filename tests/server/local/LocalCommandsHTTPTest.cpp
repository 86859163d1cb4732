// The local commands, POS searches, receipt playback and the server XML through the HTTP
// server with curl as the client: the simulated recorder services log what reached them, the
// SQL stand-in holds the users, and a user never learns anything of a camera it may not see.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "DatabaseTestSupport.h"
#include "LocalServicesSim.h"
#include "XmlLint.h"
#include "server/http/CHTTPDaemon.h"
#include "server/http/CRemoteSessionHTTP.h"

namespace dbtest {
namespace {

// The daemon with the set of cameras whose live stream runs (0-based).
class RunningDaemon : public CHTTPDaemon {
 public:
  // Keeps its own copy of the running channels, and GetFeed answers from it. A channel outside the
  // set therefore looks like a camera with no live stream.
  explicit RunningDaemon(std::set<long> running) : CHTTPDaemon(IP_DAEMON_HTTP, nullptr, nullptr), m_running(running) {}
  // Switches listening off when each test's daemon is destroyed.
  ~RunningDaemon() override { Listening(0); }
  // Port 0 is set before listening is switched on, and the port actually used is read back
  // afterwards. A result of 0 means listening did not start, and SetUp's ASSERT_GT turns that into
  // a failure.
  int Start() {
    MaxConnections(100);
    LocalPort(0);
    Listening(1);
    return Listening() == 1 ? LocalPort() : 0;
  }
  // Any non-null pointer marks a running channel. Channels are 0-based, so the set {0, 1, 2} makes
  // cameras 1 to 3 live.
  CLiveVideoStream* GetFeed(long channel) override {
    // Only ever compared with null by the handlers.
    return m_running.count(channel) ? reinterpret_cast<CLiveVideoStream*>(this) : nullptr;
  }

 private:
  // 0-based channel numbers, as passed to GetFeed.
  std::set<long> m_running;
};

// One curl run, split by Get into the header block and what follows it.
struct Reply {
  int status = -1;  // curl's exit status
  // Everything before the first blank line. It is the whole output when there is no blank line.
  std::string head;
  // Stays empty when the output has no blank line, as with the empty reply in SerialGetsNoReply.
  std::string body;
};

// Each test gets two seeded users, every service port pointed at one simulator, two POS terminals,
// the receipt playback template and a daemon on a free port.
class LocalCommandsHTTPTest : public DatabaseTest {
 protected:
  void SetUp() override {
    // The base fixture runs first, because Seed and SetSetting below need what it sets up.
    DatabaseTest::SetUp();
    // ann: camera 1 only, live, relay, camera control, alarms and POS. carol: nothing at all.
    Seed({"user", "ann", "pw", "cashiers", "100", "61", "67", "90", "10900", "11000"});
    // An empty group and no further fields, so carol's permission string comes out all zeros.
    Seed({"user", "carol", "pw", ""});
    // The simulator must run before its port can be written into the settings below.
    ASSERT_TRUE(m_sim.Start());
    const std::string port = "dword:" + std::to_string(m_sim.Port());
    // All three service ports name the same simulator, so one request log shows everything that
    // any command sent.
    for (const char* name : {"Data", "CameraControl", "SmartSearch"}) SetSetting("Orvex DVR\\IPPorts\\", name, port);
    // Register 12 of terminal 3 is watched by camera 1, register 7 of terminal 4 by camera 2.
    SetSetting("Orvex DVR\\POSSettings\\", "POS3Enabled", "dword:1");
    SetSetting("Orvex DVR\\POSSettings\\", "POS3PriorityCameraMap", "string:0012:1");
    SetSetting("Orvex DVR\\POSSettings\\", "POS4Enabled", "dword:1");
    SetSetting("Orvex DVR\\POSSettings\\", "POS4PriorityCameraMap", "string:0007:2");
    // The template's comment markers are replaced by the server. For receipt R100, ReceiptPlayback
    // expects "cam=1;from=2024-05-06 09:59:50;to=2024-05-06 10:01:25;receipt=R100".
    const std::string resources = testkit::InRoot(CRemoteSessionHTTP::RESOURCES_DIRECTORY);
    testkit::MakeDirs(resources);
    testkit::WriteFile(resources + "/RUDReceiptPlayback.html",
                       "cam=<!-- @LabelCameraNumber -->;from=<!-- @LabelPlaybackFrom -->;"
                       "to=<!-- @LabelPlaybackTo -->;receipt=<!-- @LabelReceiptNumber -->");
    // Cameras 1 to 3 run.
    m_daemon = std::make_unique<RunningDaemon>(std::set<long>{0, 1, 2});
    // Started last, after the settings and files it reads are in place.
    m_port = m_daemon->Start();
    ASSERT_GT(m_port, 0);
  }

  // "-i" puts the response headers into the output, and "-u" sends the user as basic credentials,
  // admin:admin by default. "--max-time 20" keeps a hanging server from blocking the test. As
  // SerialGetsNoReply shows, curl's own error text also ends up in the output.
  Reply Get(const std::string& path, const std::string& user = "admin:admin") {
    testkit::ProgramResult r = testkit::RunProgram(
        {"curl", "-sS", "-i", "--max-time", "20", "-u", user, "http://127.0.0.1:" + std::to_string(m_port) + path});
    Reply reply;
    reply.status = r.status;
    // The first CRLF CRLF ends the headers. Searching from the start keeps any blank line inside
    // the body in the body.
    size_t at = r.output.find("\r\n\r\n");
    reply.head = r.output.substr(0, at);
    // Skips the 4 bytes of the separator itself.
    if (at != std::string::npos) reply.body = r.output.substr(at + 4);
    return reply;
  }

  // The closing part of the message page the server wraps short replies in. Tests compare only the
  // ending, so the title before it never matters.
  static std::string Page(const std::string& text) {
    return "</title></head><body bgcolor=#ffffff text=#000000 link=#0000cc vlink=#551a8b alink=#ff0000>" + text +
           "</body></html>";
  }
  static bool EndsWith(const std::string& s, const std::string& tail) {
    // The size check comes first so that the compare offset cannot wrap below zero.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
  }

  // Declared before m_daemon, so it is destroyed after it. Members are destroyed in reverse order,
  // and the daemon is never left pointing at a service that is already gone.
  LocalServicesSim m_sim;
  std::unique_ptr<RunningDaemon> m_daemon;
  int m_port = 0;
};

// Compared only through Page, that is, as the end of the message page.
constexpr const char* kNoPermission = "You do not have permission on this camera";

using testkit::XmlLint;
using testkit::XPath;

// For each user, only permitted cameras appear in /xml. The port and permission sections are
// always present, even for a user with no camera at all.
TEST_F(LocalCommandsHTTPTest, ServerXmlListsOnlyPermittedCameras) {
  struct Case {
    const char* user;
    const char* cameras;      // the listed camera numbers
    const char* permissions;  // viewlive .. audiotalk
  } cases[] = {
      {"admin:admin", "123", "1111111111"},
      {"ann:pw", "1", "1011110000"},
      {"carol:pw", "", "0000000000"},  // no camera at all, ports and rights still there
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    Reply r = Get("/xml", c.user);
    ASSERT_EQ(r.status, 0);
    EXPECT_NE(r.head.find("HTTP/1.0 200 OK"), std::string::npos);
    EXPECT_NE(r.head.find("Content-Type: text/xml"), std::string::npos);
    EXPECT_EQ(XmlLint(r.body, {"--noout"}).status, 0) << r.body;
    // rfind with position 0 is a starts-with test: the declaration and the root element must open
    // the document.
    EXPECT_EQ(r.body.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n<root product=", 0), 0u);
    EXPECT_NE(r.body.find("\n    <cameras"), std::string::npos);  // four blanks per level
    std::string numbers;
    // Each number that is listed exactly once is appended. "123" therefore means cameras 1, 2 and
    // 3, and carol's empty string means no camera element at all.
    for (int n = 1; n <= 32; ++n)
      if (XPath(r.body, "count(//camera[@number='" + std::to_string(n) + "'])") == "1") numbers += std::to_string(n);
    EXPECT_EQ(numbers, c.cameras);
    // Exactly one data port, equal to the simulator's, because SetUp wrote it into the Data
    // setting.
    EXPECT_EQ(XPath(r.body, "count(/root/ports/port_data)"), "1");
    EXPECT_EQ(XPath(r.body, "string(/root/ports/port_data)"), std::to_string(m_sim.Port()));
    std::string rights;
    // Appended in the order of the Case comment. For ann, "1011110000" reads viewlive 1,
    // viewplayback 0, ptz 1, relay 1, poslive 1, alarm 1, and 0 for the four audio rights.
    for (const char* name : {"viewlive", "viewplayback", "ptz", "relay", "poslive", "alarm", "audiolive",
                             "audioplayback", "audioexport", "audiotalk"})
      rights += XPath(r.body, std::string("string(/root/permissions/") + name + ")");
    EXPECT_EQ(rights, c.permissions);
  }
}

// Checks both the reply text and the number of commands that reached the simulator. A refused case
// must leave every count unchanged.
TEST_F(LocalCommandsHTTPTest, PTZReachesCameraControlOnlyForPermittedCameras) {
  struct Case {
    const char* user;
    const char* query;
    const char* command;  // logged command, or null when nothing may reach the service
    const char* body;     // the reply text (inside the message page unless JSONP)
    bool jsonp;
  } cases[] = {
      {"admin:admin", "camera=2&pan=-3", "StartPTZIF",
       "camera:2,pan:-3,tilt:0,zoom:0,iris:0,focus:0,gotopreset:0,setpreset:0,result:ok", false},
      {"admin:admin", "camera=3&setpreset=4&gotopreset=2", "SetPreset",
       "camera:3,pan:0,tilt:0,zoom:0,iris:0,focus:0,gotopreset:2,setpreset:4,result:ok", false},
      {"ann:pw", "camera=1&zoom=2&boldintegration=cb", "StartPTZIF",
       "cb(\"camera:1,pan:0,tilt:0,zoom:2,iris:0,focus:0,gotopreset:0,setpreset:0,result:ok\")", true},
      {"ann:pw", "camera=2&pan=1", nullptr, "result:failed,error:You do not have permission for this camera!", false},
      {"carol:pw", "camera=1&pan=1", nullptr, "result:failed,error:You do not have camera control permission!",
       false},
      {"admin:admin", "camera=9&pan=1", nullptr, "result:failed,error:Invalid camera!", false},
      // Beyond 32 bits nothing is sent (4294967297 would reach the service as 1).
      {"admin:admin", "camera=1&pan=4294967297", nullptr, "result:failed,error:Invalid PTZ parameter!", false},
      {"admin:admin", "camera=1&tilt=-2147483648", nullptr, "result:failed,error:Invalid PTZ parameter!", false},
      {"admin:admin", "camera=1&gotopreset=99999999999999999999", nullptr, "result:failed,error:Invalid PTZ parameter!",
       false},
      {"admin:admin", "camera=1&focus=2147483647", "StartPTZIF",
       "camera:1,pan:0,tilt:0,zoom:0,iris:0,focus:2147483647,gotopreset:0,setpreset:0,result:ok", false},
  };
  // Running totals per command, because the simulator's log grows across all cases of the test.
  std::map<std::string, size_t> sent;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.user) + " " + c.query);
    Reply r = Get(std::string("/ptz?") + c.query, c.user);
    ASSERT_EQ(r.status, 0);
    // JSONP replies are the bare callback call; every other reply sits inside the message page.
    if (c.jsonp)
      EXPECT_EQ(r.body, c.body);
    else
      EXPECT_TRUE(EndsWith(r.body, Page(c.body))) << r.body;
    if (c.command) ++sent[c.command];
    // The sender reads no reply: the log may lag, so wait for each command's count.
    for (const char* name : {"StartPTZIF", "StopPTZIF", "SetPreset", "GotoPreset"})
      EXPECT_EQ(m_sim.WaitRequests(name, sent[name]).size(), sent[name]) << name;
  }
  // The only SetPreset case sends camera=3 and setpreset=4, and the service receives 2 and 3. Both
  // numbers reach it one lower than in the query.
  EXPECT_NE(LoggedFields(m_sim.Requests("SetPreset").at(0)).find("\"Preset\": \"3\", \"CameraNumber\": \"2\""),
            std::string::npos);
}

TEST_F(LocalCommandsHTTPTest, RelayStatusAndSwitching) {
  Reply status = Get("/dio", "ann:pw");
  ASSERT_EQ(status.status, 0);
  EXPECT_NE(status.head.find("Content-Type: text/xml"), std::string::npos);
  EXPECT_EQ(XmlLint(status.body, {"--noout"}).status, 0);
  // The simulator starts with relay 1 named Siren, switched off and tied to cameras 2 and 4.
  EXPECT_NE(status.body.find("<DOs Count=\"2\"><item number=\"1\" name=\"Siren\" enabled=\"0\" cameras=\"2:4\" />"),
            std::string::npos)
      << status.body;

  // Relay 9 does not exist in the simulator, so the request is sent but answered with "Failed".
  EXPECT_TRUE(EndsWith(Get("/dio?controldo=1&enable=1", "ann:pw").body, Page("Success")));
  EXPECT_TRUE(EndsWith(Get("/dio?controldo=9&enable=1", "ann:pw").body, Page("Failed")));
  // The simulator keeps the relay's state, so the second status read shows relay 1 switched on.
  EXPECT_NE(Get("/dio", "ann:pw").body.find("name=\"Siren\" enabled=\"1\""), std::string::npos);
  // Without the relay right nothing reaches the service.
  EXPECT_TRUE(EndsWith(Get("/dio?controldo=1&enable=0", "carol:pw").body, Page(kNoPermission)));
  // Two requests arrived: relay 1 and relay 9. Carol's request was stopped before the service.
  std::vector<std::string> set = m_sim.Requests("SetRelay");
  ASSERT_EQ(set.size(), 2u);
  EXPECT_EQ(LoggedFields(set[0]), R"({"Command": "SetRelay", "RelayNo": "1", "Enabled": "TRUE"})");
  // One request for each of the two status reads above.
  EXPECT_EQ(m_sim.Requests("GetRelayStatus").size(), 2u);
}

// POS search rows are checked by their idx order. Checks cover the idxafter cut, the camera right
// and the terminal query. A malformed terminal number must reach no service.
TEST_F(LocalCommandsHTTPTest, POSSearches) {
  struct Case {
    const char* user;
    const char* path;
    const char* logged;   // command that must reach the service, or null
    const char* idxs;     // the "idx" of the rows answered, or null for the no-permission page
  } cases[] = {
      {"admin:admin", "/pos?from=2024-05-06%2010:00:00&to=2024-05-06%2011:00:00", "SearchPOS", "321"},
      {"admin:admin", "/pos?from=2024-05-06%2010:00:00&to=2024-05-06%2011:00:00&idxafter=1", "SearchPOS", "32"},
      {"ann:pw", "/pos?from=2024-05-06%2010:00:00&to=2024-05-06%2011:00:00&Camera=1", "SearchPOS", "321"},
      {"ann:pw", "/pos?from=2024-05-06%2010:00:00&to=2024-05-06%2011:00:00&Camera=2", nullptr, nullptr},
      {"admin:admin", "/qpos-search?from=2024-05-06%2000:00:00&to=2024-05-07%2000:00:00&TerminalNo=4", "QPOSCommon",
       "654"},
      // Refused before any statement is written.
      {"admin:admin", "/qpos-search?from=2024-05-06%2000:00:00&to=2024-05-07%2000:00:00&TerminalNo=4%27--", nullptr,
       ""},
  };
  size_t searches = 0;
  size_t statements = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.user) + " " + c.path);
    Reply r = Get(c.path, c.user);
    ASSERT_EQ(r.status, 0);
    if (!c.idxs) {
      EXPECT_TRUE(EndsWith(r.body, Page(kNoPermission))) << r.body;
    } else {
      EXPECT_NE(r.head.find("Content-Type: text/xml"), std::string::npos);
      EXPECT_EQ(XmlLint(r.body, {"--noout"}).status, 0) << r.body;
      std::string idxs;
      // Reads up to six rows; missing rows add nothing. The concatenation shows both order and
      // count: "321" is idx 3, 2, 1, and "32" drops idx 1 for idxafter=1.
      for (int i = 1; i <= 6; ++i) idxs += XPath(r.body, "string(/root/POSs/POS[" + std::to_string(i) + "]/@idx)");
      EXPECT_EQ(idxs, c.idxs) << r.body;
    }
    // Counted only for cases that must reach the service. Checking after every case catches a
    // refused or malformed request that still got through.
    if (c.logged && std::string(c.logged) == "SearchPOS") ++searches;
    if (c.logged && std::string(c.logged) == "QPOSCommon") ++statements;
    EXPECT_EQ(m_sim.Requests("SearchPOS").size(), searches);
    EXPECT_EQ(m_sim.Requests("QPOSCommon").size(), statements);
  }
}

TEST_F(LocalCommandsHTTPTest, AlarmSearchNamesOnlyPermittedCameras) {
  // A second simulator with fixed alarm rows. Only the Data port is moved to it, so the alarm
  // searches of this test are logged here alone.
  LocalServicesSim alarms;
  ASSERT_TRUE(alarms.Start(R"({"SrvAlarmCommon": {"rows": [)"
                           R"({"alarm_type": "3", "alarm_guid": "g1", "camera_numbers": "1"},)"
                           R"({"alarm_type": "3", "alarm_guid": "g2", "camera_numbers": "1:2"},)"
                           R"({"alarm_type": "3", "alarm_guid": "g3", "camera_numbers": "2"},)"
                           R"({"alarm_type": "4", "alarm_guid": "g4", "camera_numbers": ""},)"
                           // No camera (0, a negative number) hides nothing; 10001 and 10002 are
                           // cameras 1 and 2 again.
                           R"({"alarm_type": "4", "alarm_guid": "g5", "camera_numbers": "0"},)"
                           R"({"alarm_type": "4", "alarm_guid": "g6", "camera_numbers": "-2"},)"
                           R"({"alarm_type": "3", "alarm_guid": "g7", "camera_numbers": "10001"},)"
                           R"({"alarm_type": "3", "alarm_guid": "g8", "camera_numbers": "10002"}]}})"));
  SetSetting("Orvex DVR\\IPPorts\\", "Data", "dword:" + std::to_string(alarms.Port()));
  struct Case {
    const char* user;
    const char* cameras;
    // For ann with no cameras named, g2 (camera 2 beside 1), g3 and g8 (10002) are dropped. The
    // other rows remain.
    const char* guids;  // the alarms answered, or null for the no-permission page
  } cases[] = {
      {"admin:admin", "", "g1g2g3g4g5g6g7g8"},
      {"ann:pw", "", "g1g4g5g6g7"},  // rows naming camera 2 are left out
      {"ann:pw", "1", "g1g4g5g6g7"},
      {"ann:pw", "2", nullptr},
      {"ann:pw", "1:2", nullptr},
      {"ann:pw", "0", nullptr},
      {"ann:pw", "-1", nullptr},  // a search must name cameras: -1 is none, and not camera 1
      {"ann:pw", "10001", "g1g4g5g6g7"},
      {"ann:pw", "10002", nullptr},
  };
  // Grows only for answered cases, so any refused search that reached the service breaks the count
  // check.
  size_t searches = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.user) + " " + c.cameras);
    Reply r = Get(std::string("/alarm?last=60&cameras=") + c.cameras, c.user);
    ASSERT_EQ(r.status, 0);
    if (!c.guids) {
      EXPECT_TRUE(EndsWith(r.body, Page(kNoPermission))) << r.body;
    } else {
      ++searches;
      std::string guids;
      // Up to eight rows. Absent rows add nothing, so the string shows order and count together.
      for (int i = 1; i <= 8; ++i)
        guids += XPath(r.body, "string(/root/Alarms/Alarm[" + std::to_string(i) + "]/@alarmguid)");
      EXPECT_EQ(guids, c.guids) << r.body;
    }
    EXPECT_EQ(alarms.Requests("SrvAlarmCommon").size(), searches);
  }
}

// Receipt lookups return the playback metadata and the filled-in page only when the user may see
// the camera that recorded the receipt. A missing receipt number, an unknown receipt or a
// forbidden camera all give the same 404.
TEST_F(LocalCommandsHTTPTest, ReceiptPlayback) {
  struct Case {
    const char* user;
    const char* path;
    const char* status;
    const char* body;  // whole body; for XML an xpath check "expr=value"
  } cases[] = {
      {"admin:admin", "/receiptplaybackmetadata?receiptno=R100", "200 OK",
       "string(/root/camera/@number)|string(/root/camera/@from)|string(/root/camera/@to)=1|2024-05-06 09:59:50|"
       "2024-05-06 10:01:25"},
      {"admin:admin", "/RUDReceiptPlayback.html?receiptno=R100", "200 OK",
       "cam=1;from=2024-05-06 09:59:50;to=2024-05-06 10:01:25;receipt=R100"},
      {"admin:admin", "/receiptplaybackmetadata?receiptno=R101", "200 OK",
       "string(/root/camera/@number)=2"},
      {"ann:pw", "/receiptplaybackmetadata?receiptno=R100", "200 OK", "string(/root/camera/@number)=1"},
      // Camera 2 saw that receipt: ann gets nothing of it.
      {"ann:pw", "/receiptplaybackmetadata?receiptno=R101", "404 Not Found", "404: Not Found"},
      {"ann:pw", "/RUDReceiptPlayback.html?receiptno=R101", "404 Not Found", "404: Not Found"},
      {"admin:admin", "/receiptplaybackmetadata", "404 Not Found", "404: Not Found"},
      {"admin:admin", "/RUDReceiptPlayback.html?receiptno=R999", "404 Not Found", "404: Not Found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.user) + " " + c.path);
    Reply r = Get(c.path, c.user);
    ASSERT_EQ(r.status, 0);
    // The status line must start with the expected code.
    EXPECT_EQ(r.head.rfind("HTTP/1.0 " + std::string(c.status), 0), 0u) << r.head;
    std::string expected = c.body;
    // A ")=" splits the XPath expressions from the expected values. Plain bodies such as "404: Not
    // Found" or the filled template contain none and are compared whole.
    size_t eq = expected.find(")=");
    if (eq == std::string::npos) {
      EXPECT_EQ(r.body, expected);
      continue;
    }
    std::string got;
    // Keeps the closing parenthesis of the last expression.
    std::string exprs = expected.substr(0, eq + 1);
    // Splits on ")|" and keeps the ")" with its expression. For "string(a)|string(b)", end is the
    // bar's position + 1, giving "string(a)". "from" then skips the bar, and the last part runs to
    // the end, which stops the loop.
    for (size_t from = 0; from < exprs.size();) {
      size_t bar = exprs.find(")|", from);
      size_t end = bar == std::string::npos ? exprs.size() : bar + 1;
      // Results are joined with "|", matching the layout of the expected values.
      got += (got.empty() ? "" : "|") + XPath(r.body, exprs.substr(from, end - from));
      from = end + (bar == std::string::npos ? 0 : 1);
    }
    EXPECT_EQ(got, expected.substr(eq + 2)) << r.body;
  }
}

TEST_F(LocalCommandsHTTPTest, ServicesDownStillAnswer) {
  // A loopback port where nothing listens, used for both the data and camera control services.
  const int dead = testkit::FreeLoopbackPort();
  for (const char* name : {"Data", "CameraControl"})
    SetSetting("Orvex DVR\\IPPorts\\", name, "dword:" + std::to_string(dead));
  struct Case {
    std::string path;
    std::string tail;  // how the body ends; the status stays "200 OK"
  } cases[] = {
      {"/ptz?camera=1&pan=1",
       Page("result:failed,error:Failed to connect camera control port 127.0.0.1:" + std::to_string(dead) + ".")},
      {"/dio", "<DIO />"},
      {"/dio?controldo=1&enable=1", Page("Failed")},
      {"/pos?last=60", "<POSs /></root>"},
      {"/alarm?last=60", "<Alarms /></root>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Reply r = Get(c.path);
    ASSERT_EQ(r.status, 0);
    // The status line stays 200 even though no service answered.
    EXPECT_EQ(r.head.rfind("HTTP/1.0 200 OK", 0), 0u);
    EXPECT_TRUE(EndsWith(r.body, c.tail)) << r.body;
  }
}

TEST_F(LocalCommandsHTTPTest, SerialGetsNoReply) {
  Reply r = Get("/serial");
  // Curl's exit status is non-zero and its error line is the whole output. With no blank line in
  // it, everything lands in head.
  EXPECT_NE(r.status, 0);  // curl: empty reply from server
  EXPECT_EQ(r.head + r.body, "curl: (52) Empty reply from server\n");
}

}  // namespace
}  // namespace dbtest
