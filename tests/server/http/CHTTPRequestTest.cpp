/*
 * Tests reading an HTTP request off a socket and parsing it. A Connection joins a CSimpleSocket
 * and a raw client descriptor over a Unix socketpair. A writer thread feeds the request in parts
 * while ReceiveRequest reads on the test thread, and Drained makes each part land in a read of its
 * own. Other tests load fixed request text through ReadRequestText and check URL matching, the
 * parameter readers with their sign and range checks, the header getters and the free search
 * helpers. The last test checks the comma-separated reply that CHTTPResponse builds and starts
 * afresh on each GetResponse.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "RequestText.h"
#include "compat/threads/Events.h"
#include "compat/threads/Handles.h"
#include "recorder/wire/CSimpleSocket.h"
#include "server/http/CHTTPRequest.h"
#include "server/http/CHTTPResponse.h"
#include "server/http/ParserString.h"
#include "server/http/SearchStringPos.h"

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds from since until now, truncated by duration_cast; used to bound how long a read
// took.
long Ms(Clock::time_point since) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// The request's connection: a CSimpleSocket on one end of a pair, the client on the other.
struct Connection {
  // If socketpair fails, client and server stay -1, so the destructor closes nothing and the first
  // Write fails its assertion.
  Connection() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
      // The destructor closes only the client end; fds[0] is handed to the socket and not closed
      // here.
      socket.Attach(fds[0], 0);
      client = fds[1];
      server = fds[0];
    }
    socket.SetTimeOut(2760000);  // the session's long socket time-out must not stretch the read
  }
  ~Connection() {
    if (client >= 0) close(client);
  }
  // ASSERT_EQ in a void function returns from Write only, yet still fails the test on a short or
  // failed write.
  void Write(const std::string& s) const { ASSERT_EQ(write(client, s.data(), s.size()), static_cast<ssize_t>(s.size())); }
  // True once the server end has taken every byte written so far.
  bool Drained() const {
    // Polls FIONREAD on the server end, yielding between tries, until nothing is queued or 5
    // seconds pass; pending starts at 1, so a failed ioctl or the deadline reports false.
    auto until = Clock::now() + std::chrono::seconds(5);
    int pending = 1;
    while (Clock::now() < until && ioctl(server, FIONREAD, &pending) == 0 && pending > 0) std::this_thread::yield();
    return pending == 0;
  }
  CSimpleSocket socket;
  int client = -1;
  int server = -1;
};

// Copies exactly GetLength bytes, so bytes past the header terminator (as in the "ignored" case)
// are kept and compared.
std::string Text(const CHTTPRequest& r) {
  return std::string(reinterpret_cast<const char*>(r.GetBuffer()), static_cast<size_t>(r.GetLength()));
}

}  // namespace

// Each case runs on a fresh Connection and request; the result must equal the expected text's
// length, so an empty expected string means the read returned 0 (peer closed or request too
// large).
TEST(HTTPRequest, Reading) {
  // One byte over MAX_REQUEST_LENGTH, so the request can never be taken whole and the read must
  // refuse it.
  const std::string big(CHTTPRequest::MAX_REQUEST_LENGTH + 1, 'a');
  struct Case {
    const char* name;
    std::vector<std::string> writes;  // each after the previous one was read
    bool closeAfter;
    // Set only for the case whose write lacks the method; with SetOffSet(1) its expected text
    // still begins with "GET" ahead of the written bytes.
    bool offset;
    // Passed to the CHTTPRequest constructor; the silence case uses 300 ms so the read ends by
    // time-out.
    long timeoutMs;
    std::string expected;  // the request text read
    long maxMs;            // the read ends within this
  };
  const std::vector<Case> cases = {
      {"whole", {"GET / HTTP/1.0\r\n\r\n"}, false, false, 10000, "GET / HTTP/1.0\r\n\r\n", 5000},
      {"split inside the terminator", {"GET /x HTTP/1.0\r\n\r", "\nignored"}, false, false, 10000,
       "GET /x HTTP/1.0\r\n\r\nignored", 5000},
      {"split over many writes", {"GE", "T /a?camera=1", " HTTP/1.0\r\n", "Host: h\r\n\r\n"}, false, false, 10000,
       "GET /a?camera=1 HTTP/1.0\r\nHost: h\r\n\r\n", 5000},
      {"method taken off before", {" /b HTTP/1.0\r\n\r\n"}, false, true, 10000, "GET /b HTTP/1.0\r\n\r\n", 5000},
      {"silence after GET ends with the time-out", {"GET"}, false, false, 300, "GET", 3000},
      {"peer closes mid-request", {"GE"}, true, false, 10000, "", 5000},
      {"oversized request is refused", {big}, false, false, 10000, "", 5000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Connection conn;
    HANDLE stop = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    CHTTPRequest request(c.timeoutMs);
    request.SetOffSet(c.offset ? 1 : 0);
    long result = -1;
    auto start = Clock::now();
    std::thread writer([&] {
      for (const auto& w : c.writes) {
        conn.Write(w);
        // Every part is taken by a read of its own (the oversized one never is whole).
        if (&w != &c.writes.back()) {
          ASSERT_TRUE(conn.Drained());
        }
      }
      if (c.closeAfter) {
        // Half-closing only the write side makes the server read end of stream, while the client
        // descriptor stays open for the destructor to close.
        shutdown(conn.client, SHUT_WR);
      }
    });
    // The stop event is never signalled in these cases, so the read ends on the terminator, the
    // time-out, the peer's close or the size limit.
    result = request.ReceiveRequest(stop, &conn.socket, 0);
    writer.join();
    EXPECT_EQ(result, static_cast<long>(c.expected.size()));
    // The text is checked only when something was read; after a refused or aborted read the buffer
    // is left unchecked.
    if (result > 0) {
      EXPECT_EQ(Text(request), c.expected);
    }
    // For example, the silence case must finish under 3000 ms although Connection set a far longer
    // socket time-out.
    EXPECT_LT(Ms(start), c.maxMs);
    CloseHandle(stop);
  }
}

// The same event goes to the socket and to ReceiveRequest; setting it after "GET" was taken ends
// the read with those 3 bytes, long before the 10000 ms time-out.
TEST(HTTPRequest, StopEventEndsTheRead) {
  Connection conn;
  HANDLE stop = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  conn.socket.SetStopEvent(stop);
  CHTTPRequest request(10000);
  conn.Write("GET");
  std::thread stopper([&] {
    // Waiting for the bytes to be drained puts the stop after the read has taken them, so the
    // result is 3 and not 0.
    ASSERT_TRUE(conn.Drained());
    SetEvent(stop);
  });
  auto start = Clock::now();
  EXPECT_EQ(request.ReceiveRequest(stop, &conn.socket, 0), 3);
  EXPECT_LT(Ms(start), 3000);
  stopper.join();
  CloseHandle(stop);
}

TEST(HTTPRequest, Queries) {
  {
    CHTTPRequest r(10000);
    EXPECT_TRUE(ReadRequestText(
        r, "GET /LIVE?mycamera=5&camera=7&speed=-3&zoom=1.5&timestamp=2024-01-02%2003:04:05 HTTP/1.0\r\n"
           "Authorization: Basic YWRtaW46YWRtaW4=\r\nUser-Agent: Mozilla/5.0 (X11; Linux) Firefox/115.0<>\r\n"
           "Referer: http://h/viewer.html\r\n\r\n"));
    // CheckURL ignores case: the lower-case pattern matches the request line "GET /LIVE?".
    EXPECT_EQ(r.CheckURL("get /live?"), 1);
    // The pattern is the whole request plus one more byte, so it runs past the buffer and does not
    // match.
    EXPECT_EQ(r.CheckURL("get /live?mycamera=5&camera=7&speed=-3&zoom=1.5&timestamp=2024-01-02%2003:04:05 HTTP/1.0\r\n"
                         "Authorization: Basic YWRtaW46YWRtaW4=\r\nUser-Agent: Mozilla/5.0 (X11; Linux) Firefox/115.0<>\r\n"
                         "Referer: http://h/viewer.html\r\n\r\nX"),
              0);
    EXPECT_EQ(r.CheckURL("get /snapshot"), 0);
    EXPECT_EQ(r.GetParamLong("camera=", 0, 0, 100000), 5);   // inside a longer word, first wins
    EXPECT_EQ(r.GetParamLong("speed=", 9, 0, 100000), 9);    // "-" not allowed
    // With the third argument 1 the minus sign is read as part of the number.
    EXPECT_EQ(r.GetParamLong("speed=", 9, 1, 100000), -3);
    EXPECT_EQ(r.GetParamLong("camera=", 42, 0, 17), 42);     // the key ends at the last byte searched
    EXPECT_EQ(r.GetParamLong("nothere=", 42, 0, 100000), 42);
    EXPECT_FLOAT_EQ(r.GetParamFloat("zoom=", 0.f), 1.5f);
    CDateTime t = r.GetParamDateTime("timestamp=");
    EXPECT_EQ(t.GetYear(), 2024);
    EXPECT_EQ(t.GetDay(), 2);
    EXPECT_EQ(t.GetHour(), 3);
    EXPECT_EQ(t.GetMinute(), 4);
    // The returned text stops before the trailing "=" of the header value.
    EXPECT_EQ(CString(r.GetAuthenticate()), CString("YWRtaW46YWRtaW4"));
    // The space after the colon is kept and the trailing "<>" is dropped.
    EXPECT_EQ(CString(r.GetUserAgent()), CString(" Mozilla/5.0 (X11; Linux) Firefox/115.0"));
    // 1 with this User-Agent; the second request, which has none, gives 0.
    EXPECT_EQ(r.SupportServerPush(), 1);
    EXPECT_EQ(CString(r.GetHTMLPage()), CString(""));  // the Referer names a page, the request line does not
    // A missing key does not give a zero date: the year read back is at least 2024.
    EXPECT_GE(r.GetParamDateTime("missing=").GetYear(), 2024);
  }
  {
    CHTTPRequest r(10000);
    // The header name is lower-case and has no space after the colon, yet it is still found.
    EXPECT_TRUE(ReadRequestText(r, "GET /Viewer.HTML?x=1 HTTP/1.0\r\nauthorization:basic QUJD\r\n\r\n"));
    // The page name comes back lower-cased and without the query after "?".
    EXPECT_EQ(CString(r.GetHTMLPage()), CString("viewer.html"));
    EXPECT_EQ(CString(r.GetAuthenticate()), CString("QUJD"));
    EXPECT_EQ(r.SupportServerPush(), 0);
  }
}

// Numbers at and beyond the limits of int and long: a range-checked read refuses whatever
// lies outside (never wrapped or saturated into it), and a plain read never overflows.
TEST(HTTPRequest, BoundaryNumbers) {
  // Each row reads step= from a fresh request; accepted is the checked reader's return and value
  // what it stored, where 7 is the default passed in.
  struct Case {
    const char* text;
    long minimum, maximum;
    int allowNegative;
    int accepted;
    long value;  // read by the checked reader
  } cases[] = {
      {"2147483647", -INT_MAX, INT_MAX, 1, 1, 2147483647L},
      {"-2147483647", -INT_MAX, INT_MAX, 1, 1, -2147483647L},
      {"-2147483648", -INT_MAX, INT_MAX, 1, 0, 7},
      {"2147483648", -INT_MAX, INT_MAX, 1, 0, 7},
      {"4294967297", -INT_MAX, INT_MAX, 1, 0, 7},  // would narrow to 1
      {"9223372036854775807", 0, LONG_MAX, 0, 1, LONG_MAX},
      {"9223372036854775808", 0, LONG_MAX, 0, 0, 7},
      {"99999999999999999999999", 0, LONG_MAX, 0, 0, 7},
      {"-99999999999999999999999", LONG_MIN, LONG_MAX, 1, 0, 7},
      {"-", -10, 10, 1, 1, 7},  // no digits: as if missing
      {"-5", -10, 10, 0, 1, 7},  // "-" is no digit: the value is missing, the default stands
      {"", -10, 10, 1, 1, 7},
      {"0", 1, 10, 0, 0, 7},
      {"10", 1, 10, 0, 1, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CHTTPRequest r(10000);
    ASSERT_TRUE(ReadRequestText(r, std::string("GET /playback?step=") + c.text + "&x=1 HTTP/1.0\r\n\r\n"));
    long value = -1;
    // The output is written on refusal too: every refused row expects the default 7, so the
    // initial -1 never survives.
    EXPECT_EQ(r.GetParamLongInRange("step=", 7, c.minimum, c.maximum, c.allowNegative, 1024, value), c.accepted);
    EXPECT_EQ(value, c.value);
  }
  CHTTPRequest r(10000);
  ASSERT_TRUE(ReadRequestText(r, "GET /live?camera=99999999999999999999&fps=-99999999999999999999 HTTP/1.0\r\n\r\n"));
  // The plain reader clamps: the 20-digit value reads as LONG_MAX and its negative, with signs
  // allowed, as LONG_MIN.
  EXPECT_EQ(r.GetParamLong("camera=", 1, 0, 1024), LONG_MAX);
  EXPECT_EQ(r.GetParamLong("fps=", 1, 1, 1024), LONG_MIN);
}

TEST(HTTPRequest, TextPrimitives) {
  const std::string buf = "GET /a?Camera=12&x=%41 HTTP/1.0\r\n\r\ncamera=";
  auto b = reinterpret_cast<const unsigned char*>(buf.data());
  const long n = static_cast<long>(buf.size());
  struct Case {
    const char* text;
    long start;
    long found;
  };
  // SearchStringPos ignores case and returns the index just past the match, e.g. "Camera=" spans 7
  // to 13 after "GET /a?", giving 14; the terminator ends at 35, and n is 42.
  for (const auto& c : std::vector<Case>{{"camera=", 0, 14},
                                         {"CAMERA=", 15, n},  // the last occurrence ends at the last byte
                                         {"\r\n\r\n", 0, 35},
                                         {"%41", 0, 22},
                                         {"zzz", 0, -1},
                                         {"camera=", n, -1}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(SearchStringPos(b, n, c.text, c.start), c.found);
  }
  // A null buffer, a zero length and a null pattern each give -1.
  EXPECT_EQ(SearchStringPos(nullptr, n, "a", 0), -1);
  EXPECT_EQ(SearchStringPos(b, 0, "a", 0), -1);
  EXPECT_EQ(SearchStringPos(b, n, nullptr, 0), -1);
  // The reverse search reports the same past-the-end index as the forward one, here the last
  // occurrence ending at n.
  EXPECT_EQ(ReverseSearchStringPos(b, n, "camera=", 0), n);
  // After the key, ParserString takes the run of allowed bytes, so "12" stops at "&".
  EXPECT_EQ(CString(ParserString(b, n, "camera=", "0123456789")), CString("12"));
  EXPECT_EQ(CString(ParserString(b, n, "x=", "0123456789")), CString(""));  // first byte not allowed
  // The key ends at the end of the buffer, so no bytes are left to take.
  EXPECT_EQ(CString(ParserString(b, n, "http/1.0\r\n\r\ncamera=", "0123456789")), CString(""));  // nothing follows
}

// GetResponse returns the pairs added so far, followed by the result, then starts afresh, so an
// empty reply is "result:ok"; an error description turns the result to failed, and repeated
// statuses or errors join with ";".
TEST(HTTPResponse, ReplyLines) {
  CHTTPResponse r;
  r.AddResponse("frames", 12u);
  r.AddResponse("camera", "3");
  EXPECT_EQ(CString(r.GetResponse()), CString("frames:12,camera:3,result:ok"));
  EXPECT_EQ(CString(r.GetResponse()), CString("result:ok"));
  r.AddResponse("a", "1");
  r.AddErrorDescription("bad camera");
  EXPECT_EQ(CString(r.GetResponse()), CString("a:1,result:failed,error:bad camera"));
  r.AddStatus("paused");
  r.AddStatus("slow");
  r.AddErrorDescription("x");
  r.AddErrorDescription("y");
  EXPECT_EQ(CString(r.GetResponse()), CString("result:failed,status:paused;slow,error:x;y"));
  // Both calls return 0; a failure set by UpdateResult(0) is not undone by UpdateResult(1), but
  // the next GetResponse after it starts again at ok.
  EXPECT_EQ(r.UpdateResult(0), 0);
  EXPECT_EQ(r.UpdateResult(1), 0);
  EXPECT_EQ(CString(r.GetResponse()), CString("result:failed"));
  EXPECT_EQ(CString(r.GetResponse()), CString("result:ok"));
}
