/*
 * Takes over the sending of every multiudpsink in a pipeline. AttachToSink puts a buffer probe on
 * each such sink, whether Attach finds it now or the pipeline adds it later. The probe's sender
 * re-reads the sink's client list and socket for each buffer. It then maps every buffer's memories
 * into one shared iovec array, with one Packet per buffer marking its slice. Send groups the
 * packets into equal-size runs with SegmentRuns and sends them to all clients in sendmmsg batches,
 * each batch carrying a UDP_SEGMENT size. A buffer is taken from the sink (DROP) only when all its
 * memories mapped; otherwise the sink sends it itself.
 */
#include "server/rtsp/CRtpUdpSender.h"

#include <arpa/inet.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <gio/gio.h>

#include "compat/threads/TsanAnnotations.h"

#ifndef UDP_SEGMENT
#define UDP_SEGMENT 103
#endif

namespace {

// Object-data key that marks a sink as already having a sender, so that Attach and the
// element-added signal never put two probes on one sink.
constexpr const char* kSenderKey = "orvex-udp-sender";

// Probe callback whose user data is the sender made in AttachToSink; PASS lets the sink send the
// buffer itself, DROP keeps it from sending what was already sent here.
GstPadProbeReturn OnProbe(GstPad*, GstPadProbeInfo* info, gpointer sender) {
  return static_cast<CRtpUdpSender*>(sender)->OnData(info);
}

// Destroy notify of the probe, so the sender is freed together with its probe.
void DeleteSender(gpointer sender) { delete static_cast<CRtpUdpSender*>(sender); }

// Handler of the pipeline's element-added signal; AttachToSink itself skips anything that is not a
// multiudpsink.
void OnElementAdded(GstBin*, GstElement* element, gpointer) { CRtpUdpSender::AttachToSink(element); }

// Errors after which a segmented message is resent packet by packet in Send; any other error skips
// that message as an unreachable client.
bool Refused(int error) {
  return error == EIO || error == EINVAL || error == EMSGSIZE || error == EOPNOTSUPP || error == ENOPROTOOPT;
}

using Clock = std::chrono::steady_clock;

// Waits until the socket takes more, up to the deadline; false when the time is up.
bool WaitWritable(int fd, Clock::time_point deadline) {
  // The time left is rounded down to whole milliseconds, so with under 1 ms left the wait is
  // skipped and the caller gives up.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return false;
  pollfd p{fd, POLLOUT, 0};
  // poll returns 0 on timeout and -1 on error, including EINTR; both count as not writable.
  return poll(&p, 1, static_cast<int>(left)) > 0;
}

// One datagram; a full socket buffer is waited for until the deadline.
void SendOne(int fd, msghdr* msg, Clock::time_point deadline) {
  for (;;) {
    if (sendmsg(fd, msg, MSG_NOSIGNAL) >= 0) return;
    // EINTR retries at once without using the deadline; EAGAIN waits for room; any other error
    // gives up on this one datagram.
    if (errno == EINTR) continue;
    if ((errno == EAGAIN || errno == EWOULDBLOCK) && WaitWritable(fd, deadline)) continue;
    return;  // this client cannot be reached now; the others still get theirs
  }
}

}  // namespace

void CRtpUdpSender::Attach(GstElement* pipeline) {
  // Only a bin has child elements to iterate and an element-added signal.
  if (!pipeline || !GST_IS_BIN(pipeline)) return;
  // Connected before the iteration so that a sink added in between is not missed; a sink reached
  // both ways is caught by the data key.
  g_signal_connect(pipeline, "element-added", G_CALLBACK(OnElementAdded), nullptr);
  GstIterator* it = gst_bin_iterate_elements(GST_BIN(pipeline));
  GValue item = G_VALUE_INIT;
  // Any result other than OK ends the loop, including GST_ITERATOR_RESYNC when the bin changes
  // during the iteration.
  while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    AttachToSink(GST_ELEMENT(g_value_get_object(&item)));
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(it);
}

void CRtpUdpSender::AttachToSink(GstElement* sink) {
  GstElementFactory* factory = gst_element_get_factory(sink);
  // Matched by factory name, so only multiudpsink elements get a sender; an element without a
  // factory is skipped.
  if (!factory || std::strcmp(GST_OBJECT_NAME(factory), "multiudpsink") != 0) return;
  // Already has a sender, from Attach or from element-added.
  if (g_object_get_data(G_OBJECT(sink), kSenderKey)) return;
  GstPad* pad = gst_element_get_static_pad(sink, "sink");
  if (!pad) return;
  auto* sender = new CRtpUdpSender(sink);
  g_object_set_data(G_OBJECT(sink), kSenderKey, sender);
  // Takes both single buffers and buffer lists; from here on the probe owns the sender and frees
  // it through DeleteSender.
  gst_pad_add_probe(pad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                    OnProbe, sender, DeleteSender);
  gst_object_unref(pad);
}

// Greedy grouping: a run starts at packet i with segment size sizes[i]. It takes following packets
// while they are non-empty, no larger than the segment and within both limits, and it ends right
// after taking a shorter one. Example with sizes {1400,1400,1400,900,1400}, 64 segments and 60000
// bytes: run {0,4,1400}, because the 900 ends it at 5100 bytes, then run {4,1,1400}.
std::vector<CRtpUdpSender::Run> CRtpUdpSender::SegmentRuns(const std::vector<size_t>& sizes, size_t maxSegments,
                                                           size_t maxBytes) {
  std::vector<Run> runs;
  size_t i = 0;
  while (i < sizes.size()) {
    size_t segment = sizes[i], count = 1, bytes = segment;
    // A zero-size first packet stays alone; with maxSegments 1 every run is a single packet.
    while (segment > 0 && i + count < sizes.size() && count < maxSegments) {
      size_t next = sizes[i + count];
      // A larger packet cannot be cut at this segment size and an empty one would give no
      // datagram, so either starts a new run.
      if (next == 0 || next > segment || bytes + next > maxBytes) break;
      ++count;
      bytes += next;
      if (next < segment) break;  // only the last of a run may be shorter
    }
    runs.push_back({i, count, segment});
    i += count;
  }
  return runs;
}

bool CRtpUdpSender::ParseClients(const char* text, std::vector<sockaddr_in>& out) {
  out.clear();
  std::string_view rest(text ? text : "");
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    std::string item(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (item.empty()) continue;
    size_t colon = item.rfind(':');
    if (colon == std::string::npos) return false;
    std::string host = item.substr(0, colon);
    char* end = nullptr;
    long port = std::strtol(item.c_str() + colon + 1, &end, 10);
    if (!end || *end || port < 0 || port > 65535) return false;
    if (port == 0) continue;  // nothing can be sent there (the sink's own send fails too)
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1 || IN_MULTICAST(ntohl(a.sin_addr.s_addr))) return false;
    bool seen = false;
    // Linear search keeps each address and port pair once, so a client listed twice gets each
    // packet once from here.
    for (const sockaddr_in& b : out)
      seen = seen || (b.sin_addr.s_addr == a.sin_addr.s_addr && b.sin_port == a.sin_port);
    if (!seen) out.push_back(a);
  }
  return true;
}

// The release pairs with the acquire in OnData, so the thread sanitizer orders construction on the
// attaching thread before the first probe call.
CRtpUdpSender::CRtpUdpSender(GstElement* sink, bool segment) : m_sink(sink), m_segment(segment) {
  ORVEX_TSAN_RELEASE(this);
}

// The acquire pairs with OnData's release, ordering deletion by the destroy notify after the last
// probe call.
CRtpUdpSender::~CRtpUdpSender() { ORVEX_TSAN_ACQUIRE(this); }

// The list is parsed again only when the sink's text differs from the last one; a null text clears
// the clients, which Handle treats as none.
bool CRtpUdpSender::RefreshClients() {
  gchar* text = nullptr;
  g_object_get(m_sink, "clients", &text, nullptr);
  if (!text || m_clientsText != text) {
    m_clientsText = text ? text : "";
    m_clientsUsable = ParseClients(text, m_clients);
  }
  g_free(text);
  return m_clientsUsable;
}

// Re-read for every buffer; a socket that is missing or not IPv4 gives -1, which leaves the buffer
// to the sink.
int CRtpUdpSender::SocketFd() {
  GSocket* socket = nullptr;
  g_object_get(m_sink, "used-socket", &socket, nullptr);
  if (!socket) return -1;
  int fd = g_socket_get_family(socket) == G_SOCKET_FAMILY_IPV4 ? g_socket_get_fd(socket) : -1;
  // The RTSP stream owns the socket and keeps it as long as the sink.
  g_object_unref(socket);
  // Asked once for each new descriptor, since Handle stores the result in m_fd afterwards. If
  // getsockopt rejects UDP_SEGMENT, m_segment stays false from then on and every run is a single
  // packet.
  if (fd >= 0 && fd != m_fd) {
    // A kernel without segmentation offload would send a run as one datagram: ask it first.
    int size = 0;
    socklen_t len = sizeof size;
    if (getsockopt(fd, SOL_UDP, UDP_SEGMENT, &size, &len) != 0) m_segment = false;
  }
  return fd;
}

GstPadProbeReturn CRtpUdpSender::OnData(GstPadProbeInfo* info) {
  // The acquire and release bracket Handle, so the sanitizer sees each probe call ordered after
  // the previous one.
  ORVEX_TSAN_ACQUIRE(this);
  GstPadProbeReturn ret = Handle(info);
  ORVEX_TSAN_RELEASE(this);
  return ret;
}

GstPadProbeReturn CRtpUdpSender::Handle(GstPadProbeInfo* info) {
  // No usable list (multicast or unparseable) or no clients at all leaves the buffer to the sink.
  if (!RefreshClients() || m_clients.empty()) return GST_PAD_PROBE_PASS;
  m_fd = SocketFd();
  if (m_fd < 0) return GST_PAD_PROBE_PASS;

  // Each buffer is one packet; its memories (header, payload) are mapped in place, not merged.
  m_iov.clear();
  m_packets.clear();
  bool mapped = true;
  auto add = [&](GstBuffer* buffer) {
    // Records where this packet's memories start in m_iov; zero-size memories are still mapped, so
    // they get unmapped later, but they add no iovec.
    Packet p{m_iov.size(), 0, 0};
    for (guint m = 0, n = gst_buffer_n_memory(buffer); m < n && mapped; ++m) {
      GstMemory* memory = gst_buffer_peek_memory(buffer, m);
      GstMapInfo map;
      // One failed map stops all further mapping. The buffer then passes to the sink, and the
      // memories mapped so far are still unmapped below.
      if (!gst_memory_map(memory, &map, GST_MAP_READ)) {
        mapped = false;
        break;
      }
      m_mapped.push_back(memory);
      m_maps.push_back(map);
      if (map.size == 0) continue;
      m_iov.push_back({map.data, map.size});
      ++p.iovCount;
      p.size += map.size;
    }
    m_packets.push_back(p);
  };
  if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
    GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
    for (guint i = 0, n = gst_buffer_list_length(list); i < n && mapped; ++i) add(gst_buffer_list_get(list, i));
  } else if (GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info)) {
    add(buffer);
  }
  if (mapped) Send();
  for (size_t i = 0; i < m_mapped.size(); ++i) gst_memory_unmap(m_mapped[i], &m_maps[i]);
  m_mapped.clear();
  m_maps.clear();
  // Drops made inside Send, such as a socket buffer still full at the deadline, still return DROP.
  return mapped ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_PASS;
}

void CRtpUdpSender::Send() {
  const std::vector<Packet>& packets = m_packets;
  m_sizes.clear();
  for (const Packet& p : packets) m_sizes.push_back(p.size);
  // With segmentation off, maxSegments is 1, so the same loop sends one datagram per packet per
  // client.
  const std::vector<Run> runs = SegmentRuns(m_sizes, m_segment ? kMaxSegments : 1, kMaxRunBytes);

  // Messages client by client, each client's runs in order: message k carries run k % runs.
  constexpr size_t kControl = CMSG_SPACE(sizeof(uint16_t));
  // One control block per run, shared by every client's message for that run because it holds only
  // the segment size.
  m_control.assign(runs.size() * kControl, 0);
  m_msgs.assign(m_clients.size() * runs.size(), mmsghdr{});
  std::vector<mmsghdr>& msgs = m_msgs;
  size_t k = 0;
  for (sockaddr_in& client : m_clients) {
    for (size_t r = 0; r < runs.size(); ++r, ++k) {
      const Run& run = runs[r];
      const Packet& first = packets[run.first];
      const Packet& last = packets[run.first + run.count - 1];
      msghdr& h = msgs[k].msg_hdr;
      // Points into m_clients, which must stay unchanged until the sends below finish.
      h.msg_name = &client;
      h.msg_namelen = sizeof client;
      h.msg_iov = m_iov.data() + first.iovFirst;
      // The iovecs of consecutive packets are adjacent in m_iov. Example: packets at iovFirst 0
      // and 2, each with 2 iovecs, give a run of 2 + 2 - 0 = 4 iovecs.
      h.msg_iovlen = last.iovFirst + last.iovCount - first.iovFirst;
      if (run.count > 1) {
        char* c = m_control.data() + r * kControl;
        h.msg_control = c;
        h.msg_controllen = kControl;
        cmsghdr* cm = CMSG_FIRSTHDR(&h);
        cm->cmsg_level = SOL_UDP;
        cm->cmsg_type = UDP_SEGMENT;
        cm->cmsg_len = CMSG_LEN(sizeof(uint16_t));
        // A run of more than one packet stays within kMaxRunBytes, so its segment size fits in 16
        // bits.
        uint16_t segment = static_cast<uint16_t>(run.segment);
        std::memcpy(CMSG_DATA(cm), &segment, sizeof segment);
      }
    }
  }

  // One deadline for the whole buffer: batched waits and one-by-one waits together share
  // kSendWaitMs.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kSendWaitMs);
  size_t off = 0;
  while (off < msgs.size()) {
    // sendmmsg reports an error only when msgs[off] itself fails, so errno below concerns that
    // message; a partial count moves off past the messages already sent.
    int sent = sendmmsg(m_fd, msgs.data() + off, static_cast<unsigned>(msgs.size() - off), MSG_NOSIGNAL);
    if (sent > 0) {
      off += static_cast<size_t>(sent);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (WaitWritable(m_fd, deadline)) continue;
      return;  // still full: the rest of this buffer is dropped, as a late packet would be
    }
    msghdr& h = msgs[off].msg_hdr;
    // Only a segmented message is resent; a refused plain message is skipped by ++off.
    if (h.msg_control && Refused(errno)) {
      // The path will not take this run in one: its packets one by one, as the sink sends them.
      if (++m_refusals >= kMaxRefusals) m_segment = false;
      // With 2 runs, message 3 is client 1's second run: 3 % 2 = 1.
      const Run& run = runs[off % runs.size()];
      for (size_t i = run.first; i < run.first + run.count; ++i) {
        msghdr one{};
        one.msg_name = h.msg_name;
        one.msg_namelen = h.msg_namelen;
        one.msg_iov = m_iov.data() + packets[i].iovFirst;
        one.msg_iovlen = packets[i].iovCount;
        SendOne(m_fd, &one, deadline);
      }
    }
    ++off;  // otherwise this client cannot be reached now; the others still get theirs
  }
}
