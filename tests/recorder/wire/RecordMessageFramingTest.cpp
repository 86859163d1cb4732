/*
 * Drives the frame reader through a socket pair and checks the bracketed length header, the
 * compressed form and the logging of refusals. A frame is "[[", a decimal length, "]]" and that
 * many bytes of record text. In a compressed frame the length covers only a CompressedRequest
 * header message, and the zlib stream follows it. Each case writes raw bytes to one end and calls
 * ReceiveParserEx or ReceiveParser on the other. It then checks the result, the compressed flag,
 * the parsed records, and whether the socket was dropped.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "TestKit.h"
#include "recorder/wire/CFastParser.h"
#include "recorder/wire/CFastRequest.h"
#include "recorder/wire/CSimpleSocket.h"
#include "recorder/wire/RecordMessageFraming.h"

namespace {

// A socket of the class on one end of a connected pair; the test writes the other end.
struct Pipe {
  CSimpleSocket socket;
  int peer = -1;
  Pipe() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
      // Attach takes fds[0]. If socketpair fails, peer stays -1 and each Write stops at its first
      // failed send.
      socket.Attach(fds[0], 0);
      peer = fds[1];
    }
    // The 5 s time-out bounds any read that waits for bytes that never come.
    socket.SetTimeOut(5000);
  }
  ~Pipe() {
    if (peer >= 0) close(peer);
  }
  void Write(const std::string& bytes) const {
    size_t done = 0;
    while (done < bytes.size()) {
      // MSG_NOSIGNAL keeps a closed reader from raising SIGPIPE in the test process.
      ssize_t n = ::send(peer, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      // Stops at the first error or zero-byte send and leaves the rest unwritten.
      if (n <= 0) return;
      done += n;
    }
  }
  // Writes from a thread of its own (for frames larger than the socket buffers).
  std::thread WriteAsync(std::string bytes) const {
    // The thread holds this, so it must be joined before the Pipe is destroyed.
    return std::thread([this, bytes = std::move(bytes)] { Write(bytes); });
  }
};

std::string Frame(const std::string& body) {
  char header[16];
  // The header is fourteen characters; a body of 20 gives "[[0000000020]]", and the 16-byte buffer
  // holds that plus the NUL.
  snprintf(header, sizeof header, "[[%010zu]]", body.size());
  return header + body;
}

// A compressed frame whose header message announces the given lengths.
std::string CompressedFrame(const std::string& text, const std::string& uncompressedLength,
                            const std::string& compressedLength = "") {
  std::vector<unsigned char> packed(compressBound(text.size()));
  uLongf packedLength = packed.size();
  // Uses compression level 1, and packedLength comes back as the real size of the stream.
  compress2(packed.data(), &packedLength, reinterpret_cast<const Bytef*>(text.data()), text.size(), 1);
  CFastRequest header;
  header.ServerCommand(103);
  header.AddParam("UncompressedLength", uncompressedLength.c_str());
  // An empty compressedLength sends the real packed size, while a given one overrides it so bad
  // headers can be tested.
  header.AddParam("CompressedLength",
                  compressedLength.empty() ? std::to_string(packedLength).c_str() : compressedLength.c_str());
  // The frame length counts only the header message, and the packed bytes follow it unframed.
  return Frame(header.Data()) + std::string(reinterpret_cast<char*>(packed.data()), packedLength);
}

}  // namespace

TEST(RecordMessageFraming, FrameHeaders) {
  struct Case {
    const char* name;
    std::string bytes;
    int result;
    bool staysOpen;
  };
  const std::string record5 = "AB\x05x\x05";                      // five bytes, one record
  const std::string record20 = "Command\x05" "CheckServer\x05";  // twenty bytes
  // Plain frames must leave compressed at 0 even when refused, and staysOpen says whether the
  // reader kept the connection. Length 0 returns 0 but keeps the socket, while 67108865, one past
  // 2^26, is refused and dropped. "[[3]]" with nine more bytes overfills the 3 announced within
  // the 14-byte first read.
  const std::vector<Case> cases = {
      {"ten digits", "[[0000000005]]" + record5, 1, true},
      {"short header, body begins inside the first 14 bytes", "[[20]]" + record20, 1, true},
      {"length 0", "[[0000000000]]", 0, true},
      {"eleven digits", "[[00000000005]]" + record5, 0, false},
      {"no closing brackets", "[[0000000005" + record5 + "xx", 0, false},
      {"sign", "[[-000000005]]" + record5, 0, false},
      {"blank", "[[ 000000005]]" + record5, 0, false},
      {"body shorter than the bytes already read", "[[3]]" + record5 + "abcd", 0, false},
      {"huge length refused before allocating", "[[9999999999]]" + record5, 0, false},
      {"above the cap", "[[0067108865]]" + record5, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pipe pipe;
    pipe.Write(c.bytes);
    CFastParser parser;
    int compressed = -1;
    EXPECT_EQ(ReceiveParserEx(&pipe.socket, &parser, compressed), c.result);
    EXPECT_EQ(compressed, 0);
    // With no host and port 0, IsConnected reports whether the reader kept the connection.
    EXPECT_EQ(pipe.socket.IsConnected(nullptr, 0, 0), c.staysOpen ? 1 : 0);
    if (c.result) {
      EXPECT_EQ(parser.GetRecordCount(), 1);
    }
  }
}

TEST(RecordMessageFraming, PreparedFramesCarryTheTextWithoutItsNul) {
  unsigned int length = 0;
  // The text is 20 bytes (7 + 1 + 11 + 1), and its terminating NUL is not sent.
  char* frame = PrepareRequest("Command\x05" "CheckServer\x05", 0, &length, -1);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(std::string(frame, length), "[[0000000020]]Command\x05" "CheckServer\x05");
  // The frame is released with free.
  free(frame);
  // A last argument of 3 sends only the first three bytes.
  frame = PrepareRequest("abcdef", 0, &length, 3);
  EXPECT_EQ(std::string(frame, length), "[[0000000003]]abc");
  free(frame);
}

TEST(RecordMessageFraming, CompressedRoundTrip) {
  // Several megabytes of text that compresses poorly: the compression reserve of such a
  // text does not fit in 32 bits.
  CFastRequest request;
  request.ServerCommand(14);
  unsigned int seed = 12345;
  std::string value;
  for (int row = 0; row < 5000; ++row) {
    value.clear();
    for (int i = 0; i < 1000; ++i) {
      // A fixed-seed linear congruential generator gives the same text on every run, with each
      // character being ' ' plus a value from 0 to 89.
      seed = seed * 1103515245u + 12345u;
      value.push_back(static_cast<char>(' ' + (seed >> 16) % 90));
    }
    // Repeating the field name starts a new record each time, which gives 5000 records.
    request.AddParam("Line", value.c_str());
  }
  std::string text = request.Data();
  ASSERT_GT(text.size(), 5000000u);

  unsigned int length = 0;
  char* frame = PrepareRequest(text.c_str(), 1, &length, -1);
  ASSERT_NE(frame, nullptr);
  std::string bytes(frame, length);
  free(frame);
  ASSERT_LT(bytes.size(), text.size());

  CFastParser header;  // the frame's own length counts the header message only
  // Characters 2 to 11 give the header message's length, and the message starts right after the
  // 14-byte header.
  header.SetData(bytes.substr(14, strtoul(bytes.substr(2, 10).c_str(), nullptr, 10)).c_str());
  ASSERT_TRUE(header.EndData());
  EXPECT_STREQ(header.GetFieldPointer("Command"), "CompressedRequest");
  EXPECT_EQ(header.GetInt64Field("UncompressedLength", 0), static_cast<LONGLONG>(text.size()));
  CString name;
  // Field 0 is Command, so UncompressedLength is field 1.
  header.GetFieldName(1, name);
  EXPECT_STREQ(name, "UncompressedLength");

  Pipe pipe;
  // The frame is larger than the socket buffers, so another thread writes it while the reader
  // drains it.
  std::thread writer = pipe.WriteAsync(bytes);
  CFastParser parser;
  int compressed = 0;
  EXPECT_EQ(ReceiveParserEx(&pipe.socket, &parser, compressed), 1);
  writer.join();
  EXPECT_EQ(compressed, 1);
  EXPECT_EQ(parser.GetRecordCount(), 5000);
  EXPECT_EQ(std::string(parser.GetData()), text);
}

TEST(RecordMessageFraming, BadCompressedHeadersAreRefused) {
  // The text is 308 bytes: 7 + 300 + 1.
  const std::string text = std::string("Result\x05") + std::string(300, 'r') + "\x05";
  const std::string real = std::to_string(text.size());
  struct Case {
    const char* name;
    std::string bytes;
  };
  // Each header misstates a length. The lengths are one below the real inflated size, negative,
  // zero, or beyond 32 bits (4294967296 is 2^32), or negative for the compressed part.
  const std::vector<Case> cases = {
      {"inflates past the announced length", CompressedFrame(text, std::to_string(text.size() - 1))},
      {"negative uncompressed length", CompressedFrame(text, "-1")},
      {"zero uncompressed length", CompressedFrame(text, "0")},
      {"huge uncompressed length", CompressedFrame(text, "99999999999")},
      {"negative compressed length", CompressedFrame(text, real, "-20")},
      {"huge compressed length", CompressedFrame(text, real, "4294967296")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pipe pipe;
    pipe.Write(c.bytes);
    CFastParser parser;
    int compressed = 0;
    EXPECT_EQ(ReceiveParserEx(&pipe.socket, &parser, compressed), 0);
    EXPECT_EQ(compressed, 1);
    EXPECT_FALSE(pipe.socket.IsConnected(nullptr, 0, 0));  // dropped
    // The parser still holds the header message after the refusal.
    EXPECT_STREQ(parser.GetFieldPointer("Command"), "CompressedRequest");
  }

  Pipe exact;  // the announced length itself is fine
  exact.Write(CompressedFrame(text, real));
  CFastParser parser;
  int compressed = 0;
  EXPECT_EQ(ReceiveParserEx(&exact.socket, &parser, compressed), 1);
  EXPECT_EQ(std::string(parser.GetData()), text);
}

TEST(RecordMessageFraming, RefusedMessagesAreLoggedOncePerPeerAndInterval) {
  const std::string record5 = std::string("Result\x05") + "r\x05";
  // The four refusals are letters for digits, a length over the cap, an uncompressed length too
  // large, and a one-byte body after nine bytes were already read.
  const std::string arrivals[] = {"[[abcdefghij]]", "[[9999999999]]" + record5,
                                  CompressedFrame(record5, "99999999999"), "[[1]]---------"};
  testkit::JournalCapture journal;
  for (int round = 0; round < 3; ++round) {
    for (const std::string& bytes : arrivals) {
      Pipe pipe;
      pipe.Write(bytes);
      CFastParser parser;
      EXPECT_EQ(ReceiveParser(&pipe.socket, &parser), 0);
      EXPECT_FALSE(pipe.socket.IsConnected(nullptr, 0, 0));  // still dropped every time
    }
  }
  // Twelve refusals from local peers within one interval yield a single journal line, the first
  // one's.
  EXPECT_EQ(journal.Matching("refused").size(), 1u);
  EXPECT_EQ(journal.Matching("record message from a local peer refused: bad frame header").size(), 1u);
}
