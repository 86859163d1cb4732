// Camera control, relays and digital I/O, alarm and POS searches against the simulated
// recorder services: what reaches the service (its request log) and what the client gets.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>

#include "LocalServicesSim.h"
#include "ServerProcess.h"
#include "RequestText.h"
#include "server/local/AlarmSearch.h"
#include "server/local/CDIOStatusChecker.h"
#include "server/local/CDoController.h"
#include "server/local/DIOResponse.h"
#include "server/pos/POSSearch.h"
#include "server/local/PTZCommand.h"

namespace {

// The declaration every XML answer starts with.
constexpr const char* kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>";

// Turns a CString into a std::string for gtest comparisons and messages.
std::string Text(const CString& s) { return s.GetString(); }

// A port where nothing listens.
unsigned int DeadPort() { return static_cast<unsigned int>(testkit::FreeLoopbackPort()); }

}  // namespace

// Checks the refusal order, which command wins when several fields are set, and the exact fields
// each sent command carries.
TEST(LocalCommands, PTZRightsOrderAndCommandPriority) {
  LocalServicesSim sim;
  ASSERT_TRUE(sim.Start());
  // Cameras 1 to 3 run; the user may see 1 and 2.
  int rights[32] = {1, 1, 0};
  // Channels 0 to 2 run, that is, cameras 1 to 3.
  auto running = [](long channel) { return channel >= 0 && channel < 3; };
  struct Case {
    // Initialised in order: callback, camera, pan, tilt, zoom, iris, focus, gotopreset, setpreset.
    PTZCommandParams params;
    int ptzRight;
    const char* command;  // expected request, or null when nothing may be sent
    const char* fields;
    const char* reply;
    // Every JSONP case returns 17 and every other case 9.
    int code;
  } cases[] = {
      {{"", 2, -3}, 1, "StartPTZIF",
       R"({"Command": "StartPTZIF", "PanSpeed": "-3", "TiltSpeed": "0", "ZoomSpeed": "0", "IrisSpeed": "0", )"
       R"("FocusSpeed": "0", "CameraNumber": "1", "Async": "True"})",
       "camera:2,pan:-3,tilt:0,zoom:0,iris:0,focus:0,gotopreset:0,setpreset:0,result:ok", 9},
      {{"", 2}, 1, "StopPTZIF", R"({"Command": "StopPTZIF", "CameraNumber": "1", "Async": "True"})",
       "camera:2,pan:0,tilt:0,zoom:0,iris:0,focus:0,gotopreset:0,setpreset:0,result:ok", 9},
      {{"", 2, 5, 0, 0, 0, 0, 2, 4}, 1, "SetPreset",
       R"({"Command": "SetPreset", "Preset": "3", "CameraNumber": "1", "Async": "True"})",
       "camera:2,pan:5,tilt:0,zoom:0,iris:0,focus:0,gotopreset:2,setpreset:4,result:ok", 9},
      {{"", 1, 0, 0, 7, 0, 0, 2, 0}, 1, "GotoPreset",
       R"({"Command": "GotoPreset", "Preset": "1", "CameraNumber": "0", "Async": "True"})",
       "camera:1,pan:0,tilt:0,zoom:7,iris:0,focus:0,gotopreset:2,setpreset:0,result:ok", 9},
      {{"cb", 1, 1}, 1, "StartPTZIF",
       R"({"Command": "StartPTZIF", "PanSpeed": "1", "TiltSpeed": "0", "ZoomSpeed": "0", "IrisSpeed": "0", )"
       R"("FocusSpeed": "0", "CameraNumber": "0", "Async": "True"})",
       "cb(\"camera:1,pan:1,tilt:0,zoom:0,iris:0,focus:0,gotopreset:0,setpreset:0,result:ok\")", 17},
      // Rights first, then a running camera, then the right on that camera.
      {{"", 9, 1}, 0, nullptr, nullptr, "result:failed,error:You do not have camera control permission!", 9},
      {{"", 4, 1}, 1, nullptr, nullptr, "result:failed,error:Invalid camera!", 9},
      {{"", 0, 1}, 1, nullptr, nullptr, "result:failed,error:Invalid camera!", 9},
      {{"", 3, 1}, 1, nullptr, nullptr, "result:failed,error:You do not have permission for this camera!", 9},
      {{"$.cb_1", 3}, 1, nullptr, nullptr,
       "$.cb_1(\"result:failed,error:You do not have permission for this camera!\")", 17},
      // A callback that could break out of the script is never echoed, and nothing is sent.
      {{"x</script>", 1, 1}, 1, nullptr, nullptr, "result:failed,error:Invalid callback name!", 9},
  };
  // The total is checked against the whole log at the end; perCommand tracks each command's own
  // log.
  size_t sent = 0;
  std::map<std::string, size_t> perCommand;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    CString reply;
    // The reply is filled in for refusals too.
    EXPECT_EQ(ParserPTZCommand(c.params, c.ptzRight, rights, running, sim.Port(), reply), c.code);
    EXPECT_EQ(Text(reply), c.reply);
    // Refused cases send nothing, and the final total covers them.
    if (c.command == nullptr) continue;
    ++sent;
    // Waits until this command's log has grown by one, because the call returns without waiting
    // for the service.
    auto lines = sim.WaitRequests(c.command, ++perCommand[c.command]);
    ASSERT_EQ(lines.size(), perCommand[c.command]);
    // Camera and preset numbers arrive one lower. For camera 2 and setpreset 4, the service gets
    // CameraNumber 1 and Preset 3. A set preset wins over a goto preset and over any movement.
    EXPECT_EQ(LoggedFields(lines.back()), c.fields);
    // The raw line must also carry a command_number, which LoggedFields leaves out.
    EXPECT_NE(lines.back().find("\"command_number\": "), std::string::npos);
  }
  // Wait for the last one, then make sure the refused cases sent nothing.
  EXPECT_EQ(sim.AllRequests().size(), sent);
}

TEST(LocalCommands, PTZServiceUnreachable) {
  int rights[32] = {1};
  unsigned int port = DeadPort();
  CString reply;
  // Every camera counts as running, so only the failed connection can stop the command.
  EXPECT_EQ(ParserPTZCommand({"", 1, 1}, 1, rights, [](long) { return true; }, port, reply), 9);
  EXPECT_EQ(Text(reply), "result:failed,error:Failed to connect camera control port 127.0.0.1:" +
                             std::to_string(port) + ".");
}

TEST(LocalCommands, DigitalIOStatusXml) {
  LocalServicesSim sim;
  ASSERT_TRUE(sim.Start());
  CString xml;
  // Returns 1 when the service answered; the dead-port test shows 0 otherwise.
  EXPECT_EQ(CDIOStatusChecker(sim.Port()).GetDIOStatusXml(xml), 1);
  // The simulator's default state: two inputs and two relays. Relay 2 is tied to no camera,
  // written as "-1".
  EXPECT_EQ(Text(xml), std::string(kDecl) +
                           "<DIO><DIs Count=\"2\"><item number=\"1\" name=\"Door\" status=\"1\" />"
                           "<item number=\"2\" name=\"Window\" status=\"0\" /></DIs><DOs Count=\"2\">"
                           "<item number=\"1\" name=\"Siren\" enabled=\"0\" cameras=\"2:4\" />"
                           "<item number=\"2\" name=\"Light\" enabled=\"1\" cameras=\"-1\" /></DOs></DIO>");
  ASSERT_EQ(sim.Requests("GetRelayStatus").size(), 1u);
  EXPECT_EQ(LoggedFields(sim.Requests("GetRelayStatus")[0]), R"({"Command": "GetRelayStatus"})");

  // Switching a relay shows in the next status.
  EXPECT_EQ(CDoController(sim.Port()).ChangeDoStatus(1, 1), 1);
  EXPECT_EQ(LoggedFields(sim.Requests("SetRelay")[0]), R"({"Command": "SetRelay", "RelayNo": "1", "Enabled": "TRUE"})");
  EXPECT_EQ(CDoController(sim.Port()).ChangeDoStatus(2, 0), 1);
  EXPECT_EQ(LoggedFields(sim.Requests("SetRelay")[1]), R"({"Command": "SetRelay", "RelayNo": "2", "Enabled": "FALSE"})");
  // The simulator knows only relays 1 and 2.
  EXPECT_EQ(CDoController(sim.Port()).ChangeDoStatus(7, 1), 0);  // no such relay
  CDIOStatusChecker(sim.Port()).GetDIOStatusXml(xml);
  // The next status read shows both switches.
  EXPECT_NE(Text(xml).find("name=\"Siren\" enabled=\"1\""), std::string::npos);
  EXPECT_NE(Text(xml).find("name=\"Light\" enabled=\"0\""), std::string::npos);
}

// Each "T" at position n, counting from 1, adds camera n to the list. "FTFT" gives "2:4", no "T"
// at all gives "-1", and a lower-case "t" does not count, so "tT" gives "2".
TEST(LocalCommands, RelayCameraLists) {
  struct Case {
    std::string in, out;
  } cases[] = {{"FTFT", "2:4"}, {"FFF", "-1"}, {"", "-1"}, {"T", "1"}, {"tT", "2"}};
  for (const Case& c : cases) {
    CString s = c.in.c_str();
    CDIOStatusChecker::GetDOCamerasString(s);
    EXPECT_EQ(Text(s), c.out) << c.in;
  }
  // A camera string longer than any recorder has is cut, not walked to its end.
  CString many = std::string(100000, 'T').c_str();
  CDIOStatusChecker::GetDOCamerasString(many);
  std::string list = Text(many);
  EXPECT_EQ(std::count(list.begin(), list.end(), ':'), CDIOStatusChecker::MAX_RELAY_CAMERAS - 1);
}

// An input count of 2000000000 is cut to 256 and a relay count of -5 becomes 0, which closes DOs
// empty. Inputs the service does not describe get an empty name and status 0.
TEST(LocalCommands, DigitalIOCountsFromTheServiceAreCapped) {
  LocalServicesSim sim;
  ASSERT_TRUE(sim.Start(R"({"GetRelayStatus": {"fields": {"InputCount": "2000000000", "RelayCount": "-5"}}})"));
  CString xml;
  EXPECT_EQ(CDIOStatusChecker(sim.Port()).GetDIOStatusXml(xml), 1);
  std::string text = Text(xml);
  EXPECT_NE(text.find("<DIs Count=\"256\">"), std::string::npos);
  EXPECT_NE(text.find("<item number=\"256\" name=\"\" status=\"0\" /></DIs><DOs Count=\"0\" /></DIO>"),
            std::string::npos);
}

TEST(LocalCommands, RelayResultIgnoresCase) {
  LocalServicesSim sim;
  ASSERT_TRUE(sim.Start(R"({"SetRelay": [{"fields": {"Result": "OK"}}, {"fields": {"Result": "ok"}},)"
                        R"( {"fields": {"Result": "fail"}}, {"fields": {"Other": "OK"}}, {"rows": []}]})"));
  // The five answers are used one per call, in order. "OK" and "ok" succeed; "fail", a missing
  // Result field and a rows answer all fail.
  for (int expected : {1, 1, 0, 0, 0}) EXPECT_EQ(CDoController(sim.Port()).ChangeDoStatus(2, 0), expected);
}

// When no service answers, the relay and I/O calls return 0. The searches still return a root with
// both version attributes and an empty list.
TEST(LocalCommands, UnreachableOrSilentServiceGivesEmptyAnswers) {
  const ServerVersions versions{"12.49.0000", "7.1.0"};
  const std::string root = std::string(kDecl) + "<root serviceversion=\"12.49.0000\" orvexversion=\"7.1.0\">";
  unsigned int dead = DeadPort();
  CString xml;
  EXPECT_EQ(CDoController(dead).ChangeDoStatus(1, 1), 0);
  EXPECT_EQ(CDIOStatusChecker(dead).GetDIOStatusXml(xml), 0);
  EXPECT_EQ(Text(xml), std::string(kDecl) + "<DIO />");
  EXPECT_EQ(Text(GetAlarmSearchXml({}, versions, dead)), root + "<Alarms /></root>");
  EXPECT_EQ(Text(GetPOSSearchXml({}, versions, dead)), root + "<POSs /></root>");

  // A service that takes the request and never answers: the relay switch gives up after its
  // 1000 ms time-out.
  LocalServicesSim sim;
  // The SetRelay request is taken but never answered, and SearchPOS answers with no rows.
  ASSERT_TRUE(sim.Start(R"({"SetRelay": {"fault": "silence"}, "SearchPOS": {"rows": []}})"));
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(CDoController(sim.Port()).ChangeDoStatus(1, 1), 0);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  // The bounds leave room for scheduling on either side of the 1000 ms time-out.
  EXPECT_GE(ms, 900);
  EXPECT_LT(ms, 5000);
  // An empty answer is no answer.
  EXPECT_EQ(Text(GetPOSSearchXml({}, versions, sim.Port())), root + "<POSs /></root>");
}

TEST(LocalCommands, AlarmSearch) {
  // With UTC the tick value formats as the time named in the comment below.
  testkit::UseZone("UTC0");
  LocalServicesSim sim;
  // 17148672000000000 ticks = 2024-05-05 00:00:00 UTC.
  ASSERT_TRUE(sim.Start(R"({"SrvAlarmCommon": {"rows": [)"
                        R"({"alarm_type": "3", "alarm_guid": "g1", "alarm_input": "2", "alarm_name": "Door",)"
                        R"( "camera_numbers": "1:2", "old_start_time": "17148672000000000", "old_end_time": "0",)"
                        R"( "custom_text": "a<b"},)"
                        R"({"alarm_type": "", "alarm_guid": "skipped"},)"
                        R"({"alarm_type": "4", "alarm_guid": "g2"}]}})"));
  AlarmSearchParams p;
  p.window.from = CDateTime(2024, 5, 6, 10, 0, 0, 0);
  p.window.to = CDateTime(2024, 5, 6, 11, 0, 0, 0);
  p.alarmType = 3;
  p.numRecords = 50;
  p.cameras = "1:2";
  // An empty version is still written as an attribute.
  CString xml = GetAlarmSearchXml(p, {"12.49.0000", ""}, sim.Port());
  EXPECT_EQ(Text(xml), std::string(kDecl) +
                           "<root serviceversion=\"12.49.0000\" orvexversion=\"\"><Alarms>"
                           "<Alarm alarmtype=\"3\" alarmguid=\"g1\" alarminput=\"2\" alarmname=\"Door\" camera=\"1:2\" "
                           "starttime=\"2024-05-05 00:00:00\" endtime=\"\" customtext=\"a&lt;b\" />"
                           "<Alarm alarmtype=\"4\" alarmguid=\"g2\" alarminput=\"\" alarmname=\"\" camera=\"\" "
                           "starttime=\"\" endtime=\"\" customtext=\"\" /></Alarms></root>");
  // FILETIME of 2024-05-06 10:00 and 11:00 UTC.
  ASSERT_EQ(sim.Requests("SrvAlarmCommon").size(), 1u);
  // The window goes out as the two tick values, and type, count and camera list are sent as given.
  EXPECT_EQ(LoggedFields(sim.Requests("SrvAlarmCommon")[0]),
            R"({"Command": "SrvAlarmCommon", "SubCommand": "SearchAlarms", "start_time": "133594632000000000", )"
            R"("end_time": "133594668000000000", "alarm_type": "3", "max_record": "50", "camera_numbers": "1:2"})");
}

TEST(LocalCommands, POSSearchByFields) {
  testkit::UseZone("UTC0");
  LocalServicesSim sim;
  // With idxAfter 10, only idx 11 comes back. Rows 9 and 10 are not after the cut, and neither the
  // row with an empty idx nor idx 12 after it appears. The TruncatedRecords value of 4 from row 9
  // still becomes the POSs attribute.
  ASSERT_TRUE(sim.Start(R"({"SearchPOS": {"columns": ["idx", "server_time", "receipt_num", "TruncatedRecords"], "rows": [)"
                        R"({"idx": "9", "TruncatedRecords": "4"}, {"idx": "10"}, {"idx": "11", "server_time": "t11",)"
                        R"( "receipt_num": "R1"}, {"idx": ""}, {"idx": "12"}]}})"));
  POSSearchParams p;
  // A 60-second window ending now, checked against the logged times below.
  p.window = MakeSearchWindow(60, CDateTime(), CDateTime());
  p.values[4] = "Big%20Mac";  // Item
  p.values[6] = "O'Neil";     // Cashier
  p.idxAfter = 10;
  CString xml = GetPOSSearchXml(p, {"s", "o"}, sim.Port());
  EXPECT_EQ(Text(xml), std::string(kDecl) +
                           "<root serviceversion=\"s\" orvexversion=\"o\"><POSs TruncatedRecords=\"4\">"
                           "<POS idx=\"11\" register_time=\"\" server_time=\"t11\" item=\"\" value_char=\"\" "
                           "value_num=\"\" receipt_num=\"R1\" register_num=\"\" cashier=\"\" quantity=\"\" "
                           "terminal_num=\"\" /></POSs></root>");
  ASSERT_EQ(sim.Requests("SearchPOS").size(), 1u);
  std::string fields = LoggedFields(sim.Requests("SearchPOS")[0]);
  // The last minute, "andor" "OR" and only the criteria given.
  CDateTime from(std::string(fields.substr(fields.find("StartTime") + 13, 19)).c_str());
  CDateTime to(std::string(fields.substr(fields.find("EndTime") + 11, 19)).c_str());
  EXPECT_EQ(to.DifferenceInMillis(from, 0) / 1000, 60);
  // Criteria are sent after "andor" with %20 turned into a blank, and the quote in O'Neil goes out
  // unchanged.
  EXPECT_NE(fields.find(R"(", "andor": "OR", "Item": "Big Mac", "Cashier": "O'Neil"})"), std::string::npos) << fields;
  // No Camera field at all while no camera is set.
  EXPECT_EQ(fields.find("Camera"), std::string::npos);

  p.camera = 3;
  GetPOSSearchXml(p, {"s", "o"}, sim.Port());
  // Camera 3 reaches the service as 2.
  EXPECT_NE(LoggedFields(sim.Requests("SearchPOS")[1]).find(R"("Camera": "2", "andor")"), std::string::npos);
}

TEST(LocalCommands, ParametersFromTheRequest) {
  CHTTPRequest ptz(10000);
  // "zoom=-" reads as 0, "setpreset=-2" as 0 because presets are unsigned, and the bare "x" is
  // ignored. The callback keeps its dot and underscore.
  ASSERT_TRUE(ReadRequestText(ptz, "GET /ptz?camera=2&pan=-3&tilt=4&zoom=-&setpreset=-2&gotopreset=5&"
                                   "boldintegration=jQuery_1.cb&x HTTP/1.0\r\n\r\n"));
  PTZCommandParams p = ReadPTZCommandParams(ptz);
  EXPECT_STREQ(p.callback.GetString(), "jQuery_1.cb");
  EXPECT_EQ(p.camera, 2);
  EXPECT_EQ(p.pan, -3);
  EXPECT_EQ(p.tilt, 4);
  EXPECT_EQ(p.zoom, 0);
  EXPECT_EQ(p.setpreset, 0);  // presets are unsigned
  EXPECT_EQ(p.gotopreset, 5);
  EXPECT_TRUE(p.inRange);
  // Each value lies outside what the command accepts: 2147483648 is one past the 32-bit maximum,
  // -2147483648 is refused as well, and the other two need more than 32 bits.
  for (const char* beyond : {"pan=2147483648", "iris=-2147483648", "setpreset=4294967297", "zoom=-99999999999999999999"}) {
    CHTTPRequest r(10000);
    ASSERT_TRUE(ReadRequestText(r, std::string("GET /ptz?camera=2&") + beyond + " HTTP/1.0\r\n\r\n"));
    EXPECT_FALSE(ReadPTZCommandParams(r).inRange) << beyond;
  }

  CHTTPRequest pos(10000);
  ASSERT_TRUE(ReadRequestText(pos, "GET /pos?from=2024-05-06%2010:00:00&to=2024-05-06%2011:00:00&Camera=3&"
                                   "Item=Big%20Mac&Cashier=Ann&idxafter=10 HTTP/1.0\r\n\r\n"));
  POSSearchParams q = ReadPOSSearchParams(pos);
  EXPECT_STREQ(q.window.from.Format().GetString(), "2024-05-06 10:00:00");
  EXPECT_STREQ(q.window.to.Format().GetString(), "2024-05-06 11:00:00");
  EXPECT_EQ(q.camera, 3);
  EXPECT_STREQ(q.values[4].GetString(), "Big%20Mac");  // the blank rule applies when it is sent
  EXPECT_STREQ(q.values[6].GetString(), "Ann");
  // A criterion not in the request stays empty.
  EXPECT_STREQ(q.values[0].GetString(), "");
  EXPECT_EQ(q.idxAfter, 10);

  CHTTPRequest alarm(10000);
  ASSERT_TRUE(ReadRequestText(alarm, "GET /alarm?last=60&cameras=1:2&NumRecords=5 HTTP/1.0\r\n\r\n"));
  AlarmSearchParams a = ReadAlarmSearchParams(alarm);
  // "last=60" makes a window of 60000 ms.
  EXPECT_EQ(a.window.to.DifferenceInMillis(a.window.from, 0), 60000);
  // No alarm type in the request gives -1.
  EXPECT_EQ(a.alarmType, -1);
  EXPECT_EQ(a.numRecords, 5);
  EXPECT_STREQ(a.cameras.GetString(), "1:2");
}

// Each /dio request returns either the status XML or a plain text result, and exactly one request
// reaches the service each time.
TEST(LocalCommands, DigitalIORequests) {
  LocalServicesSim sim;
  ASSERT_TRUE(sim.Start());
  struct Case {
    const char* request;
    bool isXml;
    const char* text;  // XML: its start
    const char* fields;
  } cases[] = {
      {"GET /dio HTTP/1.0\r\n\r\n", true, "<?xml", R"({"Command": "GetRelayStatus"})"},
      {"GET /dio?controldo=2&enable=0 HTTP/1.0\r\n\r\n", false, "Success",
       R"({"Command": "SetRelay", "RelayNo": "2", "Enabled": "FALSE"})"},
      {"GET /dio?controldo=1&enable=3 HTTP/1.0\r\n\r\n", false, "Success",
       R"({"Command": "SetRelay", "RelayNo": "1", "Enabled": "TRUE"})"},
      {"GET /dio?controldo=5&enable=1 HTTP/1.0\r\n\r\n", false, "Failed",
       R"({"Command": "SetRelay", "RelayNo": "5", "Enabled": "TRUE"})"},
  };
  // Grows by one per case, so a case that sent nothing or sent twice fails the size check.
  size_t n = 0;
  for (const Case& c : cases) {
    CHTTPRequest request(10000);
    ASSERT_TRUE(ReadRequestText(request, c.request));
    DIOResponse r = GetDIOResponse(request, sim.Port());
    EXPECT_EQ(r.isXml, c.isXml) << c.request;
    // Only the start of the text is compared: the XML declaration, or the plain "Success" and
    // "Failed" answers.
    EXPECT_EQ(Text(r.text).rfind(c.text, 0), 0u) << c.request << Text(r.text);
    auto logged = sim.AllRequests();
    ASSERT_EQ(logged.size(), ++n);
    EXPECT_EQ(LoggedFields(logged.back()), c.fields);
  }
}
