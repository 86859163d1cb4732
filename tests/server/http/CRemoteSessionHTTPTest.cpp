// The HTTP session end to end over loopback, logging in against the SQL stand-in: the 401
// challenge, the URL table and its order, the load guard, the root page, pages and pictures
// from the resources directory, and hostile requests after which the server keeps serving.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "DatabaseTestSupport.h"
#include "HTTPCredentials.h"
#include "HTTPDaemonSupport.h"
#include "common/settings/CDvrSettings.h"
#include "common/settings/OEMBranding.h"
#include "server/http/CHTTPAuthenticationManager.h"
#include "server/http/CHTTPDaemon.h"
#include "server/http/CRemoteSessionHTTP.h"
#include "server/http/ConvertParam.h"

namespace dbtest {
namespace {

class SeamDaemon;

// The real session; the load gauges and fast mode come from the test, and with codes on it
// answers each request with its result code instead of the reply.
class SeamSession : public CRemoteSessionHTTP {
 public:
  SeamSession(long id, SeamDaemon* daemon);
  int IsCPUMemHigh(int& cpuHigh, int& memHigh) override;
  int IsFastMode() override;
  void SendResult(int code) override;

 private:
  // The daemon that created this session in NewSession; its gauges, fast flag and code switch are
  // read on each request.
  SeamDaemon* m_seam;
};

// Listening HTTP daemon whose sessions are SeamSessions; the test thread sets the four atomic
// fields and the running set, while session threads read them.
class SeamDaemon : public CHTTPDaemon {
 public:
  SeamDaemon() : CHTTPDaemon(IP_DAEMON_HTTP, nullptr, nullptr) {}
  // Stops listening before the base class is torn down.
  ~SeamDaemon() override { Listening(0); }
  int Start() {
    // More slots than any test makes requests: finished sessions are reaped only once a second.
    MaxConnections(100);
    // Start returns the port read back after Listening(1), or 0 if listening did not start, which
    // SetUp treats as failure.
    LocalPort(0);
    Listening(1);
    return Listening() == 1 ? LocalPort() : 0;
  }
  // Cameras whose live stream runs (0-based).
  void SetRunning(std::set<long> running) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_running = std::move(running);
  }
  // The lock is needed because sessions call GetFeed on their own threads while a test may call
  // SetRunning.
  CLiveVideoStream* GetFeed(long channel) override {
    std::lock_guard<std::mutex> hold(m_lock);
    // Only ever compared with null by the dispatch.
    return m_running.count(channel) ? reinterpret_cast<CLiveVideoStream*>(this) : nullptr;
  }
  std::atomic<int> cpuHigh{0};
  std::atomic<int> memHigh{0};
  std::atomic<int> fastMode{1};
  // When nonzero, SendResult writes "code=N" in place of the normal reply.
  std::atomic<int> reportCodes{0};

 protected:
  // Every accepted connection becomes a SeamSession bound to this daemon.
  CRemoteSession* NewSession(long id) override { return new SeamSession(id, this); }

 private:
  std::mutex m_lock;
  std::set<long> m_running;
};

SeamSession::SeamSession(long id, SeamDaemon* daemon) : CRemoteSessionHTTP(id, daemon, nullptr), m_seam(daemon) {}

int SeamSession::IsCPUMemHigh(int& cpuHigh, int& memHigh) {
  cpuHigh = m_seam->cpuHigh;
  memHigh = m_seam->memHigh;
  // Nonzero when either gauge is set; both out-arguments are always written.
  return cpuHigh || memHigh;
}

int SeamSession::IsFastMode() { return m_seam->fastMode; }

// With codes off the base class sends the normal reply; with them on, a result of 2 goes out as
// the bare bytes "code=2", with no HTTP header.
void SeamSession::SendResult(int code) {
  if (!m_seam->reportCodes) return CRemoteSessionHTTP::SendResult(code);
  std::string text = "code=" + std::to_string(code);
  SocketSend(text.data(), static_cast<long>(text.size()));
}

using httpcredentials::Basic;
using httpcredentials::TokenHalf;

std::string Credentials(const std::string& user) {
  // An empty user adds no Authorization header, so the request arrives without credentials.
  if (user.empty()) return "";
  return "Authorization: Basic " + Basic(user) + "\r\n";
}

std::string Resources() { return testkit::InRoot(CRemoteSessionHTTP::RESOURCES_DIRECTORY); }

class CRemoteSessionHTTPTest : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    // bob sees cameras 1 and 3 live; no other feature right.
    Seed({"user", "bob", "secret", "viewers", "100", "300", "61"});
    testkit::MakeDirs(Resources());
    testkit::WriteFile(Resources() + "/default.html",
                       "<title><!-- @LabelSiteName --></title>v=<!-- @LabelVersion -->;c=<!-- @LabelCompany -->;"
                       "<!-- @LabelChannel --><script>function openViewer(f){}</script>");
    testkit::WriteFile(Resources() + "/player.html", "player <!-- @LabelSiteName -->");
    testkit::WriteFile(Resources() + "/viewer.html", "viewer");
    testkit::WriteFile(Resources() + "/custom.html", "custom page");
    testkit::WriteFile(Resources() + "/CPU High.jpg", std::string("\xff\xd8 cpu \xff\xd9", 9));
    testkit::WriteFile(Resources() + "/Mem High.jpg", std::string("\xff\xd8 mem \xff\xd9", 9));
    // After the fixture: the daemon's login cache reaches the database.
    m_daemon = std::make_unique<SeamDaemon>();
    // The daemon is built after Seed and the resource files, so its first logins and pages find
    // both in place.
    m_port = m_daemon->Start();
    ASSERT_GT(m_port, 0);
  }

  // One request on a fresh connection; everything the server sends until it closes.
  std::string Ask(const std::string& request) {
    // One connection per request; the server must close it after replying, within 15000 ms, or the
    // closed check fails.
    int fd = httptest::ConnectFrom("127.0.0.1", m_port);
    EXPECT_GE(fd, 0);
    if (fd < 0) return "";
    EXPECT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    httptest::Outcome o = httptest::ReadToEnd(fd, 15000);
    close(fd);
    EXPECT_TRUE(o.closed) << request;
    return o.bytes;
  }
  std::string Get(const std::string& path, const std::string& user = "admin:admin") {
    return Ask("GET " + path + " HTTP/1.0\r\n" + Credentials(user) + "\r\n");
  }
  std::string Body(const std::string& reply) {
    // Text after the first blank line, or "" when the reply has no header end.
    size_t at = reply.find("\r\n\r\n");
    return at == std::string::npos ? "" : reply.substr(at + 4);
  }
  // Product name and site name joined by " - ", as the server puts them in page titles.
  static std::string Title() {
    CDvrSettings settings;
    return std::string(GetOEMServerProductName()) + " - " + std::string(settings.GetSiteName());
  }
  // Must match the server's header byte for byte, spacing included; length is the body size.
  static std::string Header(const std::string& status, size_t length) {
    return "HTTP/1.0 " + status + "\r\nServer:Orvex-DVR\r\nContent-Type: text/html\r\nContent-Length: " +
           std::to_string(length) +
           "\r\nAccess-Control-Allow-Origin: *\r\nAccess-Control-Allow-Methods: GET, POST, PUT, DELETE,  "
           "OPTIONS\r\nAccess-Control-Allow-Headers: X-Requested-With, Authorization, Content-Type\r\n\r\n";
  }
  // The status may carry further header lines, as the 401 case passes WWW-Authenticate after the
  // status text.
  static std::string MessagePage(const std::string& status, const std::string& text) {
    std::string body = "<html><head><title>" + Title() +
                       "</title></head><body bgcolor=#ffffff text=#000000 link=#0000cc vlink=#551a8b "
                       "alink=#ff0000>" +
                       text + "</body></html>";
    return Header(status, body.size()) + body;
  }

  std::unique_ptr<SeamDaemon> m_daemon;
  int m_port = 0;
};

// Every request without a valid login gets the same 401 page; only the wrong password is counted,
// so the failed count is 1 after five refusals.
TEST_F(CRemoteSessionHTTPTest, UnauthorizedReplyWithoutTouchingTheDatabase) {
  const std::string expected = MessagePage("401 Unauthroized\r\nWWW-Authenticate: Basic realm=\"OrvexDVR\"",
                                           "Error: Unauthorized, please input user name and password");
  const std::string requests[] = {
      "GET / HTTP/1.0\r\n\r\n",                      // no credentials
      "GET /\r\n\r\n",                               // under 20 bytes
      "GET /live?camera=1 HTTP/1.0\r\n\r\n",         // a command without a login
      "GET /rtmp?camera=1&action=1 HTTP/1.0\r\n\r\n",  // only stopping is served without a login
  };
  for (const std::string& request : requests) EXPECT_EQ(Ask(request), expected) << request;
  // A wrong password is asked of the database and audited; no credentials never is.
  EXPECT_EQ(Get("/", "admin:wrong"), expected);
  m_daemon->Listening(0);
  CHTTPAuthenticationManager* manager = m_daemon->GetHTTPAuthenticationManager();
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(manager->GetFailedCount(), 1);
}

// Channels 0, 1 and 32 run (0-based), so camera=1 in a URL is channel 0; with codes on, each
// request answers with the code its handler chose.
TEST_F(CRemoteSessionHTTPTest, UrlTableInOrder) {
  m_daemon->reportCodes = 1;
  m_daemon->SetRunning({0, 1, 32});
  // The recorder's services are down: nothing on this machine answers the commands.
  const std::string dead = "dword:" + std::to_string(testkit::FreeLoopbackPort());
  for (const char* name : {"Data", "CameraControl", "SmartSearch"}) SetSetting("Orvex DVR\\IPPorts\\", name, dead);
  struct Case {
    std::string request;  // request line and headers, without the blank line
    const char* user;     // "" for no login
    int code;
  };
  const Case cases[] = {
      {"GET /live?camera=1 HTTP/1.0", "admin:admin", 2},
      {"get /LIVE?camera=2 HTTP/1.0", "bob:secret", 7},  // running, no right
      {"GET /live?camera=3 HTTP/1.0", "admin:admin", 6},  // permitted, not running
      {"GET /live?camera=0 HTTP/1.0", "admin:admin", 6},
      {"GET /live?camera=10001 HTTP/1.0", "bob:secret", 2},  // the stream of 10000 % 10000
      {"GET /live?camera=10033 HTTP/1.0", "admin:admin", 7},  // index 32: outside the rights
      {"GET /jpg/image.jpg?camera=1 HTTP/1.0", "admin:admin", 2},
      {"GET /axis-cgi/mjpg/video.cgi?camera=2 HTTP/1.0", "admin:admin", 2},
      {"GET /now.jpg?camera=1&snap=spush0.2 HTTP/1.0", "admin:admin", 2},
      {"GET /live?camera=1&page=x.html HTTP/1.0", "admin:admin", 2},  // commands before pages
      {"GET /rtmp?camera=1&action=1&url=rtmp://h/a HTTP/1.0", "admin:admin", 32},
      {"GET /rtmp?camera=2&action=1&url=rtmp://h/a HTTP/1.0", "bob:secret", 7},
      {"GET /rtmp?camera=1&action=2&url=rtmp://h/a HTTP/1.0", "", 33},  // stop without a login
      {"GET /rtmp?camera=1&action=3 HTTP/1.0", "admin:admin", 0},
      {"GET /playback?cmd=STARTSESSION&camera=1 HTTP/1.0", "admin:admin", 10},
      {"GET /player.html HTTP/1.0", "admin:admin", 12},
      {"GET /playerex.html HTTP/1.0", "admin:admin", 15},
      {"GET /RUDPlayback.html HTTP/1.0", "admin:admin", 24},
      {"GET /rudreceiptplayback.html HTTP/1.0", "admin:admin", 25},
      {"GET /receiptplaybackmetadata?x=1 HTTP/1.0", "admin:admin", 26},
      {"GET /viewer.html HTTP/1.0", "admin:admin", 14},
      {"GET /RUDLive.html HTTP/1.0", "admin:admin", 23},
      {"GET /XML HTTP/1.0", "admin:admin", 8},
      {"GET /xmlanything HTTP/1.0", "admin:admin", 8},
      {"GET /pos?x=1 HTTP/1.0", "admin:admin", 20},
      {"GET /qpos-search?x=1 HTTP/1.0", "admin:admin", 27},
      {"GET /alarm?x=1 HTTP/1.0", "admin:admin", 21},
      {"GET /ptz?camera=1&pan=1 HTTP/1.0", "admin:admin", 9},
      {"GET /heatmap?camera=3 HTTP/1.0", "admin:admin", 6},  // not running
      {"GET /custom.html HTTP/1.0", "admin:admin", 13},
      {"GET /dio.html HTTP/1.0", "admin:admin", 13},  // pages before the digital I/O
      {"GET /dio HTTP/1.0", "admin:admin", 22},
      {"GET /dio HTTP/1.0", "bob:secret", 7},  // no relay right
      {"GET /dio HTTP/1.0\r\nReferer: http://h/default.html", "admin:admin", 22},  // the page is the path's
      {"GET /serial HTTP/1.0", "admin:admin", 30},
      {"GET /snapshot?camera=1 HTTP/1.0", "admin:admin", 31},
      {"GET /somewhere HTTP/1.0", "admin:admin", 1},
      {"GET / HTTP/1.0", "bob:secret", 1},
      {"GET /?username=bob&password=secret HTTP/1.0", "", 1},
      {"GET /?username=bob&password=secret HTTP/1.0", "bob:wrong", 1},  // each form until one succeeds
      {"GET /?username=bob&password=wrong HTTP/1.0", "", 3},
      {"GET /?access_token=" + TokenHalf("bob") + "KHCYNS5" + TokenHalf("secret") + " HTTP/1.0", "", 1},
      {"GET /?access_token=" + TokenHalf("bob") + "KHCYNS5" + TokenHalf("wrong") + " HTTP/1.0", "", 3},
      {"GET /live?camera=1 HTTP/1.0", "", 3},
  };
  for (const Case& c : cases) {
    // Handlers that send their own reply have done so before the code.
    std::string reply = Ask(c.request + "\r\n" + Credentials(c.user) + "\r\n");
    // rfind takes the last "code=", skipping any reply a handler sent first; when no code came at
    // all, the whole reply is compared so a failure shows it.
    size_t at = reply.rfind("code=");
    EXPECT_EQ(at == std::string::npos ? reply : reply.substr(at), "code=" + std::to_string(c.code))
        << c.request << " as " << c.user;
  }
}

// With fast mode, high CPU gives 28 and high memory 29, with CPU winning when both are high; pages
// and /xml still pass. Without fast mode, live and player pages give 16 while /xml and / pass.
TEST_F(CRemoteSessionHTTPTest, LoadGuard) {
  m_daemon->reportCodes = 1;
  m_daemon->SetRunning({0});
  struct Case {
    int fast, cpu, mem;
    const char* path;
    int code;
  };
  const Case cases[] = {
      {1, 0, 0, "/live?camera=1", 2},       {1, 1, 0, "/live?camera=1", 28},    {1, 0, 1, "/live?camera=1", 29},
      {1, 1, 1, "/live?camera=1", 28},      {1, 1, 0, "/player.html", 12},      {1, 1, 0, "/xml", 8},
      {1, 1, 0, "/live?camera=2", 6},       {0, 1, 0, "/live?camera=1", 16},    {0, 0, 1, "/player.html", 16},
      {0, 1, 0, "/viewer.html", 16},        {0, 1, 0, "/playerex.html", 16},    {0, 1, 1, "/xml", 8},
      {0, 1, 0, "/", 1},                    {0, 0, 0, "/player.html", 12},
  };
  for (const Case& c : cases) {
    m_daemon->fastMode = c.fast;
    m_daemon->cpuHigh = c.cpu;
    m_daemon->memHigh = c.mem;
    EXPECT_EQ(Get(c.path), "code=" + std::to_string(c.code)) << c.path << " fast " << c.fast << " cpu " << c.cpu
                                                             << " mem " << c.mem;
  }

  // The pictures sent in place of live images.
  m_daemon->reportCodes = 0;
  // Content-Length 9 matches the two 9-byte pictures written in SetUp.
  const std::string image = "HTTP/1.0 200 OK\r\nServer:Orvex-DVR\r\nCache-Control: no-cache\r\n"
                            "Content-Type: image/jpeg\r\nContent-Length: 9\r\n\r\n";
  m_daemon->fastMode = 1;
  m_daemon->cpuHigh = 1;
  EXPECT_EQ(Get("/live?camera=1"), image + std::string("\xff\xd8 cpu \xff\xd9", 9));
  m_daemon->cpuHigh = 0;
  m_daemon->memHigh = 1;
  EXPECT_EQ(Get("/live?camera=1"), image + std::string("\xff\xd8 mem \xff\xd9", 9));
  m_daemon->fastMode = 0;
  // Without fast mode the refusal is a text page instead of a picture.
  EXPECT_EQ(Get("/live?camera=1"), MessagePage("200 OK", "CPU/Memory usage is high on remotehost, request is denied."));
}

// Admin, with channels 0 and 2 running, sees rows 1 and 3 but not 2; bob, permitted cameras 1 and
// 3 with channels 0 and 1 running, sees only row 1. Rows are numbered from 1 and named by channel
// n-1.
TEST_F(CRemoteSessionHTTPTest, RootPageListsPermittedRunningCameras) {
  const std::string url = "http://127.0.0.1:" + std::to_string(m_port) + "/";
  auto row = [](int n) {
    CDvrSettings settings;
    return "<b>" + std::to_string(n) + ". " + std::string(settings.GetCameraName(n - 1)) + "</b>";
  };
  auto root = [&](const std::string& user) {
    return testkit::RunProgram({"curl", "-s", "-i", "--max-time", "15", "-u", user, url}).output;
  };
  m_daemon->SetRunning({0, 2});
  std::string admin = root("admin:admin");
  EXPECT_EQ(admin.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << admin;
  // The template's markers for site name, version and company are replaced in the served page.
  EXPECT_NE(admin.find("<title>" + Title() + "</title>v=12.49.0000;c=" + std::string(GetOEMCompanyName()) + ";"),
            std::string::npos)
      << admin;
  EXPECT_NE(admin.find(row(1)), std::string::npos);
  EXPECT_NE(admin.find(row(3)), std::string::npos);
  EXPECT_EQ(admin.find("<b>2. "), std::string::npos);
  EXPECT_NE(admin.find("onclick=\"openViewer(this.form)\""), std::string::npos);
  EXPECT_NE(admin.find("value=\"75\" selected"), std::string::npos);

  m_daemon->SetRunning({0, 1});
  std::string bob = root("bob:secret");  // cameras 1 and 3 permitted
  EXPECT_NE(bob.find(row(1)), std::string::npos) << bob;
  EXPECT_EQ(bob.find("<b>2. "), std::string::npos);
  EXPECT_EQ(bob.find("<b>3. "), std::string::npos);

  // Nothing to list: still the page.
  m_daemon->SetRunning({});
  // With nothing running the page still comes back, with no rows but with its script.
  std::string empty = Body(root("admin:admin"));
  EXPECT_EQ(empty.find("<b>"), std::string::npos);
  EXPECT_NE(empty.find("function openViewer"), std::string::npos);
}

// Each page is sent as 200 with its body; an unknown name gives the text "Page Not Found", and an
// uninstalled numbered page an empty body.
TEST_F(CRemoteSessionHTTPTest, PagesFromTheResourcesDirectory) {
  struct Case {
    const char* path;
    std::string body;
  };
  const Case cases[] = {
      {"/player.html", "player " + Title()},
      {"/viewer.html?camera=1", "viewer"},
      {"/CUSTOM.html", "custom page"},  // named pages are lower-cased
      {"/missing.html", "Page Not Found"},
      {"/playerex.html", ""},  // a numbered page that is not installed
  };
  for (const Case& c : cases) EXPECT_EQ(Get(c.path), Header("200 OK", c.body.size()) + c.body) << c.path;
}

// After each hostile request a normal page is fetched on a new connection, proving the server
// still serves.
TEST_F(CRemoteSessionHTTPTest, HostileRequestsAndTheServerKeepsServing) {
  // Outside the resources directory, and a link leading there.
  testkit::WriteFile(Resources() + "/../secret.html", "SECRET");
  // The link lies inside the resources directory but points outside it, and it must still be
  // refused.
  ASSERT_EQ(symlink((Resources() + "/../secret.html").c_str(), (Resources() + "/link.html").c_str()), 0);
  m_daemon->SetRunning({0, 32});
  // 14 is the length of "Page Not Found".
  const std::string notFound = Header("200 OK", 14) + "Page Not Found";
  const std::string noRight = MessagePage("200 OK", "You do not have permission on this camera");
  struct Case {
    std::string request;
    std::string reply;  // empty: the connection is closed without one
  };
  // The explicit length 36 keeps the NUL after "/a", which a C string would cut off.
  const Case cases[] = {
      {"GET /../secret.html HTTP/1.0\r\n" + Credentials("admin:admin") + "\r\n", notFound},
      {"GET /x/../../secret.html HTTP/1.0\r\n" + Credentials("admin:admin") + "\r\n", notFound},
      {"GET //etc/secret.html HTTP/1.0\r\n" + Credentials("admin:admin") + "\r\n", notFound},
      {"GET /..%2fsecret.html HTTP/1.0\r\n" + Credentials("admin:admin") + "\r\n", notFound},
      {"GET /link.html HTTP/1.0\r\n" + Credentials("admin:admin") + "\r\n", notFound},
      {std::string("GET /a\0/../../secret.html HTTP/1.0\r\n", 36) + Credentials("admin:admin") + "\r\n", notFound},
      {"GET /live?camera=10033 HTTP/1.0\r\n" + Credentials("admin:admin") + "\r\n", noRight},
      {"GET /live?camera=99999999999999999999999 HTTP/1.0\r\n" + Credentials("admin:admin") + "\r\n",
       MessagePage("200 OK", "Camera is not available")},
      {"GET / HTTP/1.0\r\nReferer: http://h/../secret.html\r\n" + Credentials("admin:admin") + "\r\n", ""},
      {"GET / HTTP/1.0\r\n" + Credentials(std::string(5000, 'u') + ":pw") + "\r\n",
       MessagePage("401 Unauthroized\r\nWWW-Authenticate: Basic realm=\"OrvexDVR\"",
                   "Error: Unauthorized, please input user name and password")},
      {"GET / HTTP/1.0\r\nX: " + std::string(20000, 'x') + "\r\n\r\n", ""},  // oversized request
  };
  for (const Case& c : cases) {
    std::string reply = Ask(c.request);
    // Where no reply is expected, the only demand is that the secret's text never appears.
    if (c.reply.empty())
      EXPECT_EQ(reply.find("SECRET"), std::string::npos) << c.request.substr(0, 60);
    else
      EXPECT_EQ(reply, c.reply) << c.request.substr(0, 60);
    std::string after = Get("/custom.html");
    EXPECT_NE(after.find("custom page"), std::string::npos) << "after " << c.request.substr(0, 60);
  }
}

// Each text goes through both checks; e.g. "" passes as a callback but not as a page, and
// "my-page_2.html" is a page but not a callback.
TEST(CRemoteSessionHTTPNames, CallbacksAndPageNames) {
  struct Case {
    const char* text;
    int callback;
    int page;
  };
  const Case cases[] = {
      {"cb", 1, 0},
      {"jQuery_123.$cb", 1, 0},
      {"", 1, 0},
      {"alert(1)", 0, 0},
      {"cb<script>", 0, 0},
      {"a b", 0, 0},
      {"default.html", 1, 1},
      {"my-page_2.html", 0, 1},
      {"../x.html", 0, 0},
      {"/etc/x.html", 0, 0},
      {".html", 1, 0},
      {".hidden.html", 1, 0},
      {"Upper.html", 1, 0},
      {"x.htm", 1, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsSafeCallbackName(c.text), c.callback) << c.text;
    EXPECT_EQ(CRemoteSessionHTTP::IsValidPageName(c.text), c.page) << c.text;
  }
  // 200 letters are refused as a callback name, although short names of letters pass.
  EXPECT_EQ(IsSafeCallbackName(std::string(200, 'a').c_str()), 0);
}

}  // namespace
}  // namespace dbtest
