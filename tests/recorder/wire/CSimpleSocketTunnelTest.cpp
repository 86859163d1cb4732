/*
 * Runs the client socket through relay and recorder simulators started as helper scripts.
 * Tunnelled connects are checked both by their end result and by the JSON lines the simulators
 * log. A host of the form "[X]target@relay:port" makes Connect hold a handshake with the relay
 * instead of connecting directly. The tests check the messages the relay saw, the errors and
 * restored time-out of failed handshakes, and one-way continuous transfer after the handshake.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "LoopbackListener.h"
#include "SimPeers.h"
#include "TestKit.h"
#include "compat/system/Winsock.h"
#include "recorder/wire/CFastParser.h"
#include "recorder/wire/CFastRequest.h"
#include "recorder/wire/CSimpleSocket.h"
#include "recorder/wire/RecordMessageFraming.h"

namespace {

std::string TunnelHost(const char* prefix, const char* target, int relayPort) {
  return std::string(prefix) + target + "@127.0.0.1:" + std::to_string(relayPort);
}

}  // namespace

TEST(CSimpleSocketTunnel, RecordMessagesThroughTheRelay) {
  testkit::TempDir dir;
  std::string relayLog = dir / "relay.log";
  std::string recorderLog = dir / "recorder.log";
  simpeers::Sim recorder;
  // The recorder answers every command with Result 7, so a reply carrying 7 shows the request went
  // all the way through.
  ASSERT_TRUE(recorder.Start("tools/recorder_sim.py",
                             {"--replies", testkit::WriteFile(dir / "replies.json", R"({"*": {"fields": {"Result": "7"}}})"),
                              "--log", recorderLog}))
      << recorder.Output();
  simpeers::Sim relay;
  // The relay maps the target name REC1 to the recorder's port.
  ASSERT_TRUE(relay.Start("tools/relay_sim.py",
                          {"--target", "REC1=" + std::to_string(recorder.Port()), "--log", relayLog}))
      << relay.Output();

  // Each pass uses a new session number, so log lines can be counted per prefix.
  int session = 0;
  for (const char* prefix : {"[T]", "[U]", "[F]"}) {
    SCOPED_TRACE(prefix);
    ++session;
    CSimpleSocket socket;
    socket.SetTimeOut(7000);
    ASSERT_TRUE(socket.Connect(TunnelHost(prefix, "REC1", relay.Port()).c_str(), 22801)) << WSAGetLastError();
    // The handshake must not leave a time-out of its own in place.
    EXPECT_EQ(socket.GetTimeOut(), 7000u);
    EXPECT_STREQ(socket.GetRemoteHost(), "127.0.0.1");
    // The remote host and port report the relay, not the recorder.
    EXPECT_EQ(socket.GetRemotePort(), static_cast<unsigned int>(relay.Port()));

    CFastRequest request;
    // Command 1 is CheckServer, which the relay and recorder logs are searched for below.
    request.ServerCommand(1);
    request.AddParam("Session", static_cast<long>(session));
    ASSERT_GT(SendRequest(&socket, &request, 0), 0);
    CFastParser reply;
    ASSERT_EQ(ReceiveParser(&socket, &reply), 1);
    EXPECT_EQ(reply.GetLongField("Result", 0), 7);

    // The relay deciphered the payload with the key it rebuilt from the wire form.
    std::string sessionField = R"("session": )" + std::to_string(session) + ",";
    // Each session needs exactly one CONT line carrying serial REC1 and port 22801 and answered
    // CONA. It also needs one CONR line with the 7000 ms time-out.
    EXPECT_EQ(simpeers::LogLines(relayLog, {sessionField, R"("event": "CONT")", R"("serial": "REC1")",
                                            R"("port": 22801)", R"("answer": "CONA")"})
                  .size(),
              1u);
    EXPECT_EQ(simpeers::LogLines(relayLog, {sessionField, R"("event": "CONR")", R"("timeout": 7000)"}).size(), 1u);
    EXPECT_EQ(simpeers::LogLines(relayLog, {sessionField, R"("event": "SEND")", "CheckServer"}).size(), 1u)
        << testkit::ReadFile(relayLog);
    // GE is used because a reply may come back in several pieces.
    EXPECT_GE(simpeers::LogLines(relayLog, {sessionField, R"("event": "RECV")", R"("answer": "data")"}).size(), 1u);
    EXPECT_EQ(simpeers::LogLines(recorderLog, {R"("command": "CheckServer")",
                                               R"("Session": ")" + std::to_string(session) + "\""})
                  .size(),
              1u);
  }
}

TEST(CSimpleSocketTunnel, FailedHandshakesRestoreTheTimeOut) {
  testkit::TempDir dir;
  std::string relayLog = dir / "relay.log";
  simpeers::Sim relay;
  // REC1 is the only target the relay knows, so the first two cases below are refused.
  ASSERT_TRUE(relay.Start("tools/relay_sim.py", {"--target", "REC1=1", "--log", relayLog})) << relay.Output();
  int closedPort = 0;
  {
    LoopbackListener gone;
    closedPort = gone.Port();
  }
  struct Case {
    std::string host;
    int error;
  };
  const std::vector<Case> cases = {
      {TunnelHost("[T]", "NOBODY", relay.Port()), SIMPLESOCKET_ERROR_TUNNEL_REFUSED},
      {TunnelHost("[T]", std::string(40, 'n').c_str(), relay.Port()), SIMPLESOCKET_ERROR_TUNNEL_REFUSED},
      {TunnelHost("[T]", "REC1", closedPort), SIMPLESOCKET_ERROR_RELAY_UNREACHABLE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    CSimpleSocket socket;
    socket.SetTimeOut(4321);
    // Each failure must put back the time-out set before Connect and leave no descriptor.
    EXPECT_FALSE(socket.Connect(c.host.c_str(), 22801));
    EXPECT_EQ(WSAGetLastError(), c.error);
    EXPECT_EQ(socket.GetTimeOut(), 4321u);
    EXPECT_EQ(static_cast<int>(socket), -1);
  }
  // A target name longer than the message's field went out cut, with its terminator.
  EXPECT_EQ(simpeers::LogLines(relayLog, {R"("serial": ")" + std::string(31, 'n') + "\""}).size(), 1u)
      << testkit::ReadFile(relayLog);
}

TEST(CSimpleSocketTunnel, ContinuousModeCarriesTheLocalPortDownstream) {
  // In continuous mode the recorder only reads its local port and writes to the relay.
  std::string sent;
  // 1024 bytes of i*7 wrapped to a char, so the test checks the byte order, not just the count.
  for (int i = 0; i < 1024; ++i) sent.push_back(static_cast<char>(i * 7));
  LoopbackListener target;
  std::thread echo([&] {
    // The target only writes its bytes and closes; it reads nothing.
    int fd = target.Accept();
    if (fd < 0) return;
    LoopbackListener::WriteAll(fd, sent);
    close(fd);
  });
  testkit::TempDir dir;
  std::string relayLog = dir / "relay.log";
  simpeers::Sim relay;
  ASSERT_TRUE(relay.Start("tools/relay_sim.py",
                          {"--target", "CAM=" + std::to_string(target.Port()), "--log", relayLog}))
      << relay.Output();

  CSimpleSocket socket;
  socket.SetTimeOut(10000);
  ASSERT_TRUE(socket.Connect(TunnelHost("[T]", "CAM", relay.Port()).c_str(), 22802));
  char key[16];
  // Fills key with the session key that the relay logs as well.
  socket.SetAESPrivateKeyTo(key, sizeof key);
  socket.SetContinueTransferFlag(1);
  EXPECT_TRUE(socket.GetContinueTransferFlag());

  testkit::JournalCapture journal;
  char up[] = "not read by the recorder";
  // The send is accepted with its full count, although nothing upstream reads it.
  EXPECT_EQ(socket.Send(up, 24, 0), 24);
  std::string received(1024, '\0');
  EXPECT_EQ(socket.Receive(received.data(), 1024, 0, 0), 1024);
  echo.join();
  EXPECT_EQ(received, sent);
  EXPECT_FALSE(journal.Matching("ORVEX Ignored Assert").empty());  // a framed send in continuous mode

  char wire[40] = {};
  // Builds the key's 32 lower-case hex digits. Each snprintf writes two digits and a NUL that the
  // next step overwrites.
  for (int i = 0; i < 16; ++i) snprintf(wire + 2 * i, 3, "%02x", static_cast<unsigned char>(key[i]));
  // The key the relay logged in its CERC event must match the one the socket handed out.
  EXPECT_EQ(simpeers::LogLines(relayLog, {R"("event": "CERC")", std::string(R"("key_wire": ")") + wire}).size(), 1u)
      << testkit::ReadFile(relayLog);
}
