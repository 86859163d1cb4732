/*
 * Checks CRtpUdpSender, which takes RTP packets from a multiudpsink's pad probe and sends them to
 * the sink's clients itself. Two table tests cover its pure helpers: SegmentRuns, which cuts
 * packet sizes into runs the kernel can send as one segmented write, and ParseClients, which reads
 * the sink's client list. The parameterized test pushes a buffer list and a single buffer through
 * appsrc into a real sink on loopback, once per Path, and reads back what two bound UDP receivers
 * get.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gio/gio.h>
#include <gst/app/gstappsrc.h>

#include "server/rtsp/CRtpUdpSender.h"

namespace {

// By the cases, a run holds packets of one size, may end with one shorter packet, and stops at
// maxSegments packets or before passing maxBytes; with the byte limit, 42 packets of 1400 make
// 58800 bytes while 43 would make 60200, over 60000.
TEST(CRtpUdpSender, PacketsAreCutIntoRunsTheKernelCanSegment) {
  struct Case {
    const char* name;
    std::vector<size_t> sizes;
    size_t maxSegments, maxBytes;
    std::vector<std::vector<size_t>> runs;  // first, count, segment
  };
  const std::vector<size_t> seventy(70, 1400), fifty(50, 1400);
  const std::vector<Case> cases = {
      {"fragments of one picture, the last shorter", {1400, 1400, 1400, 700}, 64, 60000, {{0, 4, 1400}}},
      {"a size change starts a run; a longer one never ends one",
       {30, 1400, 1400, 500, 1400},
       64,
       60000,
       {{0, 1, 30}, {1, 3, 1400}, {4, 1, 1400}}},
      {"the segment limit", seventy, 64, 200000, {{0, 64, 1400}, {64, 6, 1400}}},
      {"the byte limit", fifty, 64, 60000, {{0, 42, 1400}, {42, 8, 1400}}},
      {"an empty packet goes alone", {1400, 0, 1400}, 64, 60000, {{0, 1, 1400}, {1, 1, 0}, {2, 1, 1400}}},
      {"one packet per run when segmentation is off", {1400, 1400}, 1, 0, {{0, 1, 1400}, {1, 1, 1400}}},
      {"nothing", {}, 64, 60000, {}},
  };
  // Each run is flattened to {first, count, segment}, so a mismatch prints both whole lists under
  // the case's name.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<size_t>> got;
    for (const CRtpUdpSender::Run& r : CRtpUdpSender::SegmentRuns(c.sizes, c.maxSegments, c.maxBytes))
      got.push_back({r.first, r.count, r.segment});
    EXPECT_EQ(got, c.runs);
  }
}

// By the cases, IPv6, multicast, a port above 65535, a host name or a missing port makes the text
// unusable, while a duplicate collapses and port 0 is dropped without refusing the rest.
TEST(CRtpUdpSender, OnlyIPv4UnicastClientsAreSentToDirectly) {
  struct Case {
    const char* text;
    bool usable;
    size_t clients;
  };
  for (const Case& c : std::vector<Case>{{"127.0.0.1:5000,127.0.0.2:6000", true, 2},
                                         {"127.0.0.1:5000,127.0.0.1:5000", true, 1},  // added twice, sent once
                                         {"", true, 0},
                                         {"::1:5000", false, 0},
                                         {"239.1.1.1:5000", false, 0},
                                         {"127.0.0.1:0,127.0.0.1:5000", true, 1},  // nowhere to send to
                                         {"127.0.0.1:70000", false, 0},
                                         {"camera:5000", false, 0},
                                         {"127.0.0.1", false, 0}}) {
    SCOPED_TRACE(c.text);
    std::vector<sockaddr_in> clients;
    EXPECT_EQ(CRtpUdpSender::ParseClients(c.text, clients), c.usable);
    if (c.usable) {
      EXPECT_EQ(clients.size(), c.clients);
    }
  }
}

// Binding to port 0 lets the kernel pick a free loopback port, which getsockname reads back; the
// caller closes the descriptor.
int BoundUdp(uint16_t* port) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
  return fd;
}

// size must be at least 12, the header length; header bytes are all tag and payload bytes all tag
// + 1, which the receiver checks at the first, thirteenth and last byte.
GstBuffer* Packet(size_t size, unsigned char tag) {
  // Header and payload in memories of their own, as the payloader makes them.
  GstBuffer* b = gst_buffer_new_allocate(nullptr, 12, nullptr);
  gst_buffer_memset(b, 0, tag, 12);
  GstBuffer* payload = gst_buffer_new_allocate(nullptr, size - 12, nullptr);
  gst_buffer_memset(payload, 0, static_cast<unsigned char>(tag + 1), size - 12);
  return gst_buffer_append(b, payload);
}

// Segmented and SegmentingRefused build the sender with segmentation on, OneByOne with it off.
enum class Path { Segmented, OneByOne, SegmentingRefused };

class CRtpUdpSenderPaths : public ::testing::TestWithParam<Path> {};

// Two clients get the very datagrams the sink would have sent, in order, from the sink's own
// socket, whichever way they went out; none twice.
TEST_P(CRtpUdpSenderPaths, EveryClientGetsEachPacketAsItsOwnDatagramFromTheSinksPort) {
  gst_init(nullptr, nullptr);
  uint16_t ports[2], sinkPort = 0;
  int receivers[2] = {BoundUdp(&ports[0]), BoundUdp(&ports[1])};
  // The sink gets its own socket on a kernel-picked loopback port, so each received datagram's
  // source port can be compared with sinkPort.
  GSocket* socket = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_DATAGRAM, G_SOCKET_PROTOCOL_UDP, nullptr);
  ASSERT_NE(socket, nullptr);
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* local = g_inet_socket_address_new(loopback, 0);
  ASSERT_TRUE(g_socket_bind(socket, local, TRUE, nullptr));
  g_object_unref(local);
  g_object_unref(loopback);
  GSocketAddress* bound = g_socket_get_local_address(socket, nullptr);
  sinkPort = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
  g_object_unref(bound);
  if (GetParam() == Path::SegmentingRefused) {
    // A socket without UDP checksums: the kernel refuses to segment for it.
    int one = 1;
    ASSERT_EQ(setsockopt(g_socket_get_fd(socket), SOL_SOCKET, SO_NO_CHECK, &one, sizeof one), 0);
  }

  GstElement* pipeline =
      gst_parse_launch("appsrc name=src format=time ! multiudpsink name=sink sync=false async=false", nullptr);
  ASSERT_NE(pipeline, nullptr);
  GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
  std::string clients = "127.0.0.1:" + std::to_string(ports[0]) + ",127.0.0.1:" + std::to_string(ports[1]);
  // close-socket FALSE leaves the socket to the test, which unrefs it at the end.
  g_object_set(sink, "socket", socket, "close-socket", FALSE, "clients", clients.c_str(), nullptr);
  CRtpUdpSender sender(sink, GetParam() != Path::OneByOne);
  GstPad* pad = gst_element_get_static_pad(sink, "sink");
  // Each buffer and buffer list reaching the sink's pad goes to the sender's OnData; the sender,
  // on the stack, outlives the pipeline, which is set to NULL first.
  gst_pad_add_probe(
      pad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
      [](GstPad*, GstPadProbeInfo* info, gpointer s) { return static_cast<CRtpUdpSender*>(s)->OnData(info); },
      &sender, nullptr);
  ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);

  // Under the first table's rules the first four form one run of 1400, 40 goes alone and the two
  // of 1200 form another; packet i carries tags 2i and 2i + 1, so packet 3 starts with 6 and its
  // payload holds 7.
  const std::vector<size_t> sizes = {1400, 1400, 1400, 700, 40, 1200, 1200};
  GstBufferList* list = gst_buffer_list_new();
  for (size_t i = 0; i < sizes.size(); ++i) gst_buffer_list_add(list, Packet(sizes[i], static_cast<unsigned char>(i * 2)));
  ASSERT_EQ(gst_app_src_push_buffer_list(GST_APP_SRC(src), list), GST_FLOW_OK);
  // The single buffer takes the non-list path; its tag 0xF0 marks the end and stops each
  // receiver's loop.
  ASSERT_EQ(gst_app_src_push_buffer(GST_APP_SRC(src), Packet(100, 0xF0)), GST_FLOW_OK);  // the last

  for (int r = 0; r < 2; ++r) {
    SCOPED_TRACE(r);
    std::vector<size_t> got;
    for (;;) {
      pollfd p{receivers[r], POLLIN, 0};
      ASSERT_EQ(poll(&p, 1, 10000), 1) << "datagrams so far: " << got.size();
      unsigned char data[65536];
      sockaddr_in from{};
      socklen_t len = sizeof from;
      ssize_t n = recvfrom(receivers[r], data, sizeof data, 0, reinterpret_cast<sockaddr*>(&from), &len);
      ASSERT_GT(n, 12);
      EXPECT_EQ(ntohs(from.sin_port), sinkPort);
      got.push_back(static_cast<size_t>(n));
      // Tested before the index checks, since the end marker's tag does not follow the 2i pattern.
      if (data[0] == 0xF0) break;
      size_t i = got.size() - 1;
      ASSERT_LT(i, sizes.size());
      EXPECT_EQ(data[0], i * 2);
      EXPECT_EQ(data[12], i * 2 + 1);
      EXPECT_EQ(data[n - 1], i * 2 + 1);
    }
    std::vector<size_t> expected = sizes;
    expected.push_back(100);
    // Comparing the whole sequence of sizes also catches a duplicate or a reordering, since either
    // shifts every later entry.
    EXPECT_EQ(got, expected);
  }

  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pad);
  gst_object_unref(src);
  gst_object_unref(sink);
  gst_object_unref(pipeline);
  g_object_unref(socket);
  close(receivers[0]);
  close(receivers[1]);
}

// Names each instance after its Path, so a failure shows which sending path broke.
INSTANTIATE_TEST_SUITE_P(Paths, CRtpUdpSenderPaths,
                         ::testing::Values(Path::Segmented, Path::OneByOne, Path::SegmentingRefused),
                         [](const ::testing::TestParamInfo<Path>& info) {
                           switch (info.param) {
                             case Path::Segmented: return std::string("Segmented");
                             case Path::OneByOne: return std::string("OneByOne");
                             default: return std::string("SegmentingRefused");
                           }
                         });

}  // namespace
