// Sends a shared media's RTP (and RTCP) to its UDP clients in place of the rendering of
// GStreamer's multiudpsink, which sends every packet to every client as a datagram of its
// own: the kernel then walks its whole send path (and, on loopback, the receive path) once
// per packet and client, which is most of what a busy RTSP server spends. Here each run of
// equal-sized packets of a buffer list (the fragments of a coded picture) goes to a client in
// one send with UDP segmentation offload (UDP_SEGMENT): one walk of the send path per run and
// client, cut into the same datagrams by the kernel or the network card. The datagrams on the
// wire are those the sink would have sent, in the same order, from the same socket and port.
//
// A probe on each multiudpsink's input takes the buffers; the sink keeps its client list
// (added and removed by the RTSP server as ever) and socket, which the probe reads. Anything
// it cannot send the same way (no clients yet, a multicast or IPv6 client, no socket) is
// left to the sink. A run the kernel refuses to segment (a path whose MTU is smaller than a
// packet, a device without checksum offload) is sent packet by packet; after a few such
// refusals the sink's sends stay packet by packet. A full socket buffer is waited for, at
// most kSendWaitMs per buffer; what is still unsent then is dropped, as a late packet is.
//
// The probe runs on the sink's streaming thread, one buffer at a time, and is the only user
// of the sender's state, which needs no lock; Attach runs on the RTSP server's threads while
// a media is configured, AttachToSink on the thread that adds a sink. The hand-overs between
// those threads go through GStreamer's locks, which the thread sanitizer cannot see into:
// they are told to it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <gst/gst.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>

class CRtpUdpSender {
 public:
  static constexpr int kSendWaitMs = 200;
  // Segments per send: the kernel's limit since segmentation offload came (later kernels take more).
  static constexpr size_t kMaxSegments = 64;
  // Bytes per send: a UDP datagram's length field, less headers, with room to spare.
  static constexpr size_t kMaxRunBytes = 60000;
  // Refused segmented sends before a sink sends packet by packet for good.
  static constexpr int kMaxRefusals = 8;

  // Puts a sender on every multiudpsink of the pipeline, those there now and those added later.
  static void Attach(GstElement* pipeline);

  // A run of consecutive packets sent as one: every packet `segment` bytes but the last, which
  // may be shorter.
  struct Run {
    size_t first;
    size_t count;
    size_t segment;
  };
  // Packet sizes cut into runs of at most maxSegments packets and maxBytes bytes.
  static std::vector<Run> SegmentRuns(const std::vector<size_t>& sizes, size_t maxSegments, size_t maxBytes);
  // "host:port,host:port" as the sink lists its clients, read into IPv4 addresses (once each);
  // false when a client is not an IPv4 unicast address.
  static bool ParseClients(const char* text, std::vector<sockaddr_in>& out);

  // The probe's work on one buffer or buffer list; exposed for the tests, which also turn
  // segmentation off to check the packet-by-packet path.
  explicit CRtpUdpSender(GstElement* sink, bool segment = true);
  ~CRtpUdpSender();
  CRtpUdpSender(const CRtpUdpSender&) = delete;
  CRtpUdpSender& operator=(const CRtpUdpSender&) = delete;
  GstPadProbeReturn OnData(GstPadProbeInfo* info);

  static void AttachToSink(GstElement* sink);

 private:
  struct Packet {
    size_t iovFirst;
    size_t iovCount;
    size_t size;
  };
  GstPadProbeReturn Handle(GstPadProbeInfo* info);
  bool RefreshClients();
  int SocketFd();
  void Send();

  GstElement* m_sink;
  bool m_segment;
  int m_refusals = 0;
  int m_fd = -1;
  std::string m_clientsText;
  bool m_clientsUsable = false;
  std::vector<sockaddr_in> m_clients;
  // Kept from buffer to buffer so that a send allocates nothing once they have grown.
  std::vector<struct iovec> m_iov;
  std::vector<GstMapInfo> m_maps;
  std::vector<GstMemory*> m_mapped;
  std::vector<Packet> m_packets;
  std::vector<size_t> m_sizes;
  std::vector<char> m_control;
  std::vector<mmsghdr> m_msgs;
};
