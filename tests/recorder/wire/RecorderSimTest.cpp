/*
 * Runs the recorder simulator script against a replies table and checks each command's round trip
 * from both ends: what SendRequest and ReceiveParserEx report to the client, and what the service
 * wrote to its request log. Each case opens a new connection and sends one request with the same
 * two parameters, then reads the reply. A failing case must leave the socket closed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SimPeers.h"
#include "TestKit.h"
#include "recorder/wire/CFastParser.h"
#include "recorder/wire/CFastRequest.h"
#include "recorder/wire/CSimpleSocket.h"
#include "recorder/wire/RecordMessageFraming.h"

namespace {

// Reply behaviour keyed by command name, which the simulator reads from the file passed with
// --replies.
const char* const kReplies = R"({
  "CheckServer": {"fields": {"Result": "1"}},
  "GetRelayStatus": {"rows": [{"Relay": 1, "Status": 0}, {"Relay": 2, "Status": 1}], "compress": 1},
  "SetRelay": {"fields": {"Result": "1"}, "encrypt": true},
  "GotoPreset": {"fields": {"Result": "1"}, "keepalive": "alone", "keepalive_gap_ms": 2000},
  "SetPreset": {"fields": {"Result": "1"}, "keepalive": "glued"},
  "SrvAlarmCommon": {"fields": {"Result": "1"}, "header": "[[{length}]]"},
  "StartPTZIF": {"fields": {"Result": "1"}, "fault": "bad_header"},
  "StopPTZIF": {"fields": {"Result": "1"}, "fault": "wrong_uncompressed_length"},
  "SearchPOS": {"fault": "close"},
  "QPOSCommon": {"fields": {"Result": "1"}, "fault": "short_header"}
})";

}  // namespace

TEST(RecorderSim, RequestsAndRepliesWithTheSimulatedServices) {
  testkit::TempDir dir;
  std::string replies = testkit::WriteFile(dir / "replies.json", kReplies);
  std::string log = dir / "requests.log";
  simpeers::Sim sim;
  ASSERT_TRUE(sim.Start("tools/recorder_sim.py", {"--replies", replies, "--log", log})) << sim.Output();

  struct Case {
    long command;
    int level;       // compression of the request
    int encrypt;     // encrypted request
    int result;      // of ReceiveParserEx
    int compressed;  // reply seen compressed
    long records;    // value records of the reply
    const char* logged;
  };
  // Cases with result 0 expect the connection to end. compressed is still checked, so the
  // wrong_uncompressed_length case must report the reply as compressed before failing.
  const std::vector<Case> cases = {
      {1, 0, 0, 1, 0, 1, R"("compressed": false, "encrypted": false)"},
      {72, 1, 0, 1, 1, 2, R"("compressed": true, "encrypted": false)"},
      {73, 1, 1, 1, 0, 1, R"("compressed": true, "encrypted": true)"},
      {41, 0, 0, 1, 0, 1, R"("action": "reply")"},
      {44, 0, 0, 0, 0, 0, R"("action": "reply")"},  // glued keep-alive is data: a bad header
      {134, 0, 0, 1, 0, 1, R"("action": "reply")"},
      {46, 0, 0, 0, 0, 0, R"("action": "bad_header")"},
      {48, 0, 0, 0, 1, 0, R"("action": "wrong_uncompressed_length")"},
      {14, 0, 0, 0, 0, 0, R"("action": "close")"},
      {128, 0, 0, 0, 0, 0, R"("action": "short_header")"},
  };
  for (const auto& c : cases) {
    const char* name = CFastRequest::CommandString(c.command);
    SCOPED_TRACE(name);
    CSimpleSocket socket;
    socket.SetTimeOut(10000);
    ASSERT_TRUE(socket.Connect("127.0.0.1", sim.Port()));
    CFastRequest request;
    request.ServerCommand(c.command);
    request.AddParam("Channel", 3L);
    // The literal is split so that the hex escape ends after 04 and does not take the b into it.
    request.AddParam("Name", "a\x04" "b");
    request.EncryptData(c.encrypt);
    EXPECT_GT(SendRequest(&socket, &request, c.level), 0);

    CFastParser reply;
    // Starts at -1 so the check below shows whether ReceiveParserEx assigned it at all; every case
    // expects 0 or 1.
    int compressed = -1;
    EXPECT_EQ(ReceiveParserEx(&socket, &reply, compressed), c.result);
    EXPECT_EQ(compressed, c.compressed);
    if (c.result) {
      EXPECT_EQ(reply.GetRecordCount(), c.records);
      // Only the GetRelayStatus case has two records, and its last row in the replies table is
      // Relay 2, Status 1.
      if (c.records == 2) {
        reply.MoveLast();
        EXPECT_EQ(reply.GetLongField("Relay", 0), 2);
        EXPECT_EQ(reply.GetLongField("Status", 0), 1);
      } else {
        EXPECT_EQ(reply.GetLongField("Result", 0), 1);
      }
    } else {
      EXPECT_FALSE(socket.IsConnected(nullptr, 0, 1));
    }
    // What the service received, from its own log.
    std::string fields = std::string(R"("fields": {"Command": ")") + name + R"(", "Channel": "3", "Name": "a b"})";
    // The log grows across cases, so exactly one matching line means this command reached the
    // service once, with its fields and the expected outcome.
    EXPECT_EQ(simpeers::LogLines(log, {std::string(R"("command": ")") + name + "\"", fields, c.logged}).size(), 1u)
        << testkit::ReadFile(log);
  }
}
