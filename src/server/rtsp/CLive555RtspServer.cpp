#include "server/rtsp/CLive555RtspServer.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include <gst/gst.h>
#include <gst/rtsp-server/rtsp-server.h>

#include "compat/threads/CVThread.h"
#include "compat/system/Logger.h"
#include "compat/system/Redirect.h"
#include "compat/threads/TsanAnnotations.h"
#include "server/rtsp/RtspServerTypes.h"
#include "server/rtsp/VideoServerMediaSubsession.h"

namespace {

// The first port of each kind of listener; instance i adds i.
constexpr const char* kRtspEndpoint = "0.0.0.0:554";
const struct {
  const char* name;
  const char* address;
} kTunnelEndpoints[] = {{"RTSPTUNNEL1", "0.0.0.0:80"}, {"RTSPTUNNEL2", "0.0.0.0:8000"}, {"RTSPTUNNEL3", "0.0.0.0:8080"}};

void SplitAddress(const std::string& text, std::string& host, int& port) {
  size_t colon = text.rfind(':');
  host = colon == std::string::npos ? "0.0.0.0" : text.substr(0, colon);
  port = atoi(colon == std::string::npos ? text.c_str() : text.c_str() + colon + 1);
}

// A listening source for the server on host:port attached to the context; null (with the
// reason) when it cannot listen.
GSource* Listen(GstRTSPServer* server, const std::string& host, int port, GMainContext* context, std::string* why) {
  gst_rtsp_server_set_address(server, host.c_str());
  gst_rtsp_server_set_service(server, std::to_string(port).c_str());
  GError* error = nullptr;
  GSource* source = gst_rtsp_server_create_source(server, nullptr, &error);
  if (!source) {
    if (why) *why = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return nullptr;
  }
  g_source_attach(source, context);
  return source;
}

gboolean CleanupSessions(GstRTSPSessionPool* pool, gpointer) {
  gst_rtsp_session_pool_cleanup(pool);
  return TRUE;
}

GstRTSPFilterResult CloseClient(GstRTSPServer*, GstRTSPClient* client, gpointer) {
  gst_rtsp_client_close(client);
  return GST_RTSP_FILTER_KEEP;
}

GstRTSPFilterResult RemoveSession(GstRTSPSessionPool*, GstRTSPSession*, gpointer) { return GST_RTSP_FILTER_REMOVE; }

// One pool of RTP server ports for every instance: two of them must never hand out the same.
GstRTSPAddressPool* RtpPorts() {
  static GstRTSPAddressPool* pool = [] {
    GstRTSPAddressPool* p = gst_rtsp_address_pool_new();
    gst_rtsp_address_pool_add_range(p, GST_RTSP_ADDRESS_POOL_ANY_IPV4, GST_RTSP_ADDRESS_POOL_ANY_IPV4,
                                    CLive555RtspServer::kFirstRtpPort, CLive555RtspServer::kLastRtpPort, 0);
    gst_rtsp_address_pool_add_range(p, GST_RTSP_ADDRESS_POOL_ANY_IPV6, GST_RTSP_ADDRESS_POOL_ANY_IPV6,
                                    CLive555RtspServer::kFirstRtpPort, CLive555RtspServer::kLastRtpPort, 0);
    return p;
  }();
  return pool;
}

GstRTSPFilterResult SameMedia(GstRTSPSession*, GstRTSPSessionMedia* sessionMedia, gpointer media) {
  return gst_rtsp_session_media_get_media(sessionMedia) == media ? GST_RTSP_FILTER_REF : GST_RTSP_FILTER_KEEP;
}

// A stream that a session has set up is not set up again (455). GStreamer's client would
// switch the running transport in place: moved to UDP or to other interleaved channels, the
// stream's next packet goes out on a channel the connection never registered, and the
// library aborts the process.
GstRTSPStatusCode RefuseSecondSetup(GstRTSPClient*, GstRTSPContext* ctx, gpointer) {
  if (!ctx->session || !ctx->media || !ctx->stream) return GST_RTSP_STS_OK;
  GList* found = gst_rtsp_session_filter(ctx->session, SameMedia, ctx->media);
  bool configured = false;
  for (GList* item = found; item && !configured; item = item->next)
    configured = gst_rtsp_session_media_get_transport(static_cast<GstRTSPSessionMedia*>(item->data),
                                                      gst_rtsp_stream_get_index(ctx->stream)) != nullptr;
  g_list_free_full(found, g_object_unref);
  return configured ? GST_RTSP_STS_METHOD_NOT_VALID_IN_THIS_STATE : GST_RTSP_STS_OK;
}

void WatchClient(GstRTSPServer*, GstRTSPClient* client, gpointer) {
  g_signal_connect(client, "pre-setup-request", G_CALLBACK(RefuseSecondSetup), nullptr);
}

// The tick's source: dispatched at the ready time that TickStreams and SourceCreated set.
gboolean DispatchTick(GSource*, GSourceFunc callback, gpointer data) { return callback(data); }
GSourceFuncs kTickFuncs = {nullptr, nullptr, DispatchTick, nullptr, nullptr, nullptr};

gint64 NextTickUs() { return g_get_monotonic_time() + gint64{CLive555RtspServer::kTickMs} * 1000; }

gboolean QuitLoop(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

}  // namespace

CLive555RtspServer::CLive555RtspServer() {}

CLive555RtspServer::~CLive555RtspServer() {
  Stop();
  if (m_nInstance >= 0) ORVEX_LOG(6, "RTSP server %d stopped", m_nInstance);
}

int CLive555RtspServer::Start(CLiveVideoStreamManager* mainStreams, CLiveVideoStreamManager* subStreams,
                              int instance) {
  static std::once_flag initialised;
  std::call_once(initialised, [] { gst_init(nullptr, nullptr); });
  Stop();
  m_pMainManager = mainStreams;
  m_pSubManager = subStreams;
  m_nInstance = instance;
  m_watchVariable = 0;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_bReady = false;
  }
  m_pThread = std::make_unique<CVThread>();
  m_pThread->StartThread(StartRTSPServerThread, this, 4, "ORVEX");
  std::unique_lock<std::mutex> lock(m_lock);
  m_changed.wait(lock, [this] { return m_bReady; });
  return 1;
}

void CLive555RtspServer::Stop() {
  if (!m_pThread) return;
  m_watchVariable = 1;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    // Queued on the instance's context, so that a loop that has not begun yet still ends.
    if (m_pContext && m_pLoop) g_main_context_invoke(m_pContext, QuitLoop, m_pLoop);
  }
  m_pThread.reset();
}

int CLive555RtspServer::GetSourceCount() { return m_pCounts->GetSourceCount(); }

unsigned int CLive555RtspServer::StartRTSPServerThread(void* self) {
  return static_cast<CLive555RtspServer*>(self)->RunRTSPServerThread();
}

unsigned int CLive555RtspServer::RunRTSPServerThread() {
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  GMainLoop* loop = g_main_loop_new(context, FALSE);

  GstRTSPServer* server = OrvexRtspServerNew();
  g_signal_connect(server, "client-connected", G_CALLBACK(WatchClient), nullptr);
  GstRTSPMountPoints* mounts = OrvexRtspMountPointsNew();
  gst_rtsp_server_set_mount_points(server, mounts);
  GstRTSPSessionPool* pool = gst_rtsp_server_get_session_pool(server);
  // Requests are short (no DESCRIBE waits for video): a few threads serve every client.
  GstRTSPThreadPool* threads = gst_rtsp_server_get_thread_pool(server);
  gst_rtsp_thread_pool_set_max_threads(threads, kMaxThreads);
  gst_rtsp_server_set_backlog(server, kListenBacklog);
  g_signal_connect(server, "client-connected", G_CALLBACK(OnClientConnected), this);

  for (long c = 0; c < kChannels; ++c) {
    for (int sub = 0; sub < 2; ++sub) {
      m_parameters.push_back(std::make_unique<CRTSPParameters>(c, m_pMainManager, m_pSubManager, sub));
      m_sessions.push_back(std::make_shared<CRemoteSessionRTSP>(c, m_pMainManager, m_pSubManager, sub));
      // The main stream's two names share one factory, and so one media.
      const char* formats[2] = {sub ? "ch%ld?stream=2" : "ch%ld", sub ? nullptr : "ch%ld?stream=1"};
      char name[32];
      snprintf(name, sizeof name, formats[0], c + 1);
      GstRTSPMediaFactory* factory =
          VideoServerMediaSubsession::createNew(m_sessions.back(), m_pCounts, name, RtpPorts());
      for (const char* format : formats) {
        if (!format) continue;
        snprintf(name, sizeof name, format, c + 1);
        gst_rtsp_mount_points_add_factory(mounts, (std::string("/") + name).c_str(),
                                          GST_RTSP_MEDIA_FACTORY(g_object_ref(factory)));
      }
      g_object_unref(factory);
    }
  }

  std::string host, why;
  int base = 0;
  SplitAddress(RedirectEndpoint("RTSP", kRtspEndpoint), host, base);
  GSource* listener = Listen(server, host, base + m_nInstance, context, &why);
  GSource* tunnelListener = nullptr;
  GSource* poolWatch = nullptr;
  GSource* ticks = nullptr;
  GstRTSPServer* tunnel = nullptr;
  if (!listener) {
    printf("Failed to create RTSP server: %s\n", why.c_str());
    fflush(stdout);
  } else {
    m_nRtspPort = gst_rtsp_server_get_bound_port(server);
    // Without the watch, expired sessions would never be reclaimed.
    poolWatch = gst_rtsp_session_pool_create_watch(pool);
    g_source_set_callback(poolWatch, reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(CleanupSessions)), nullptr, nullptr);
    g_source_attach(poolWatch, context);
    // Armed only while a media is fed (see TickStreams): idle, the eight instances would
    // otherwise each wake twice a second for nothing.
    ticks = g_source_new(&kTickFuncs, sizeof(GSource));
    g_source_set_callback(ticks, reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(TickStreams)), this, nullptr);
    g_source_attach(ticks, context);

    // RTSP over HTTP on a port of its own, sharing the streams and sessions.
    for (const auto& t : kTunnelEndpoints) {
      std::string tunnelHost;
      int tunnelBase = 0;
      SplitAddress(RedirectEndpoint(t.name, t.address), tunnelHost, tunnelBase);
      tunnel = OrvexRtspServerNew();
      g_signal_connect(tunnel, "client-connected", G_CALLBACK(WatchClient), nullptr);
      gst_rtsp_server_set_mount_points(tunnel, mounts);
      gst_rtsp_server_set_session_pool(tunnel, pool);
      gst_rtsp_server_set_thread_pool(tunnel, threads);
      gst_rtsp_server_set_backlog(tunnel, kListenBacklog);
      g_signal_connect(tunnel, "client-connected", G_CALLBACK(OnClientConnected), this);
      tunnelListener = Listen(tunnel, tunnelHost, tunnelBase + m_nInstance, context, nullptr);
      if (tunnelListener) break;
      g_object_unref(tunnel);
      tunnel = nullptr;
    }
    if (tunnel) {
      m_nTunnelPort = gst_rtsp_server_get_bound_port(tunnel);
      printf("\n(We use port %d for optional RTSP-over-HTTP tunneling.)\n", m_nTunnelPort);
    } else {
      printf("\n(RTSP-over-HTTP tunneling is not available.)\n");
    }
    fflush(stdout);
  }

  {
    std::lock_guard<std::mutex> lock(m_lock);
    if (listener) {
      m_pContext = context;
      m_pLoop = loop;
      m_pTicks = ticks;
      // A media's source wakes the tick (from a client's thread).
      m_pCounts->SetOnSourceCreated([ticks] {
        if (g_source_get_ready_time(ticks) < 0) g_source_set_ready_time(ticks, NextTickUs());
      });
      if (m_pCounts->GetSourceCount() > 0) g_source_set_ready_time(ticks, NextTickUs());
    }
    m_bReady = true;
    m_changed.notify_all();
  }
  if (listener) {
    g_main_loop_run(loop);
    {
      std::lock_guard<std::mutex> lock(m_lock);
      m_pContext = nullptr;
      m_pLoop = nullptr;
      m_pTicks = nullptr;
    }
    // No source reaches the tick once it is gone.
    m_pCounts->SetOnSourceCreated(nullptr);
    g_source_destroy(listener);
    g_source_unref(listener);
    if (tunnelListener) {
      g_source_destroy(tunnelListener);
      g_source_unref(tunnelListener);
    }
    g_source_destroy(ticks);
    g_source_unref(ticks);
    CloseClients(server, tunnel, pool);
    g_source_destroy(poolWatch);
    g_source_unref(poolWatch);
  }
  if (tunnel) g_object_unref(tunnel);
  g_object_unref(threads);
  g_object_unref(pool);
  g_object_unref(mounts);
  g_object_unref(server);
  // Drain what the release queued on the context.
  while (g_main_context_iteration(context, FALSE)) {
  }
  g_main_context_pop_thread_default(context);
  g_main_loop_unref(loop);
  g_main_context_unref(context);
  // The medias are gone, or left behind by a client that never reads: the camera streams'
  // consumers leave their live streams last, for good, so that nothing left behind reaches a
  // live stream (or its manager) after the stop.
  for (auto& session : m_sessions) session->Close();
  m_sessions.clear();
  m_parameters.clear();
  m_nRtspPort = m_nTunnelPort = 0;
  return 0;
}

int CLive555RtspServer::TickStreams(void* self) {
  auto* server = static_cast<CLive555RtspServer*>(self);
  for (auto& session : server->m_sessions) session->Tick();
  // Again in a tick while a media is fed; else not until a source is made.
  const bool fed = server->m_pCounts->GetSourceCount() > 0;
  std::lock_guard<std::mutex> lock(server->m_lock);
  if (server->m_pTicks) g_source_set_ready_time(server->m_pTicks, fed ? NextTickUs() : -1);
  return G_SOURCE_CONTINUE;
}

int CLive555RtspServer::GetConnectionCount() { return m_pCounts->GetConnectionCount(); }

void CLive555RtspServer::OnClientConnected(void*, void* rtspClient, void* self) {
  auto* server = static_cast<CLive555RtspServer*>(self);
  auto* client = static_cast<GstRTSPClient*>(rtspClient);
  const bool over = server->m_pCounts->ConnectionOpened(server->m_nMaxConnections);
  // The client may close after the server is gone: its signal holds the counts, not the server.
  // (It closes on another thread, reached through GLib's locks.)
  auto* counts = new std::shared_ptr<CRtspClientCounts>(server->m_pCounts);
  ORVEX_TSAN_RELEASE(counts);
  g_signal_connect_data(
      client, "closed",
      G_CALLBACK(+[](GstRTSPClient*, gpointer counts) {
        ORVEX_TSAN_ACQUIRE(counts);
        (*static_cast<std::shared_ptr<CRtspClientCounts>*>(counts))->ConnectionClosed();
        ORVEX_TSAN_RELEASE(counts);
      }),
      counts,
      [](gpointer counts, GClosure*) {
        ORVEX_TSAN_ACQUIRE(counts);
        delete static_cast<std::shared_ptr<CRtspClientCounts>*>(counts);
      },
      GConnectFlags(0));
  g_signal_connect(client, "play-request",
                   G_CALLBACK(+[](GstRTSPClient*, GstRTSPContext* ctx, gpointer) {
                     if (ctx) VideoServerMediaSubsession::ClientPlays(ctx->media);
                   }),
                   nullptr);
  if (!over) return;
  // Refused at once rather than left waiting for a thread or a media: closed as soon as the
  // server has finished taking it in (closing it now would leave it half made).
  GSource* idle = g_idle_source_new();
  g_source_set_priority(idle, G_PRIORITY_HIGH);
  g_source_set_callback(
      idle,
      [](gpointer c) -> gboolean {
        gst_rtsp_client_close(GST_RTSP_CLIENT(c));
        return G_SOURCE_REMOVE;
      },
      g_object_ref(client), g_object_unref);
  g_source_attach(idle, g_main_context_get_thread_default());
  g_source_unref(idle);
}

void CLive555RtspServer::CloseClients(void* rtspServer, void* tunnelServer, void* sessionPool) {
  auto* server = static_cast<GstRTSPServer*>(rtspServer);
  auto* tunnel = static_cast<GstRTSPServer*>(tunnelServer);
  auto* pool = static_cast<GstRTSPSessionPool*>(sessionPool);
  gst_rtsp_server_client_filter(server, CloseClient, nullptr);
  if (tunnel) gst_rtsp_server_client_filter(tunnel, CloseClient, nullptr);
  g_list_free_full(gst_rtsp_session_pool_filter(pool, RemoveSession, nullptr), g_object_unref);
  // The clients' media end on their own threads; the managers they feed from must outlive
  // them.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_nStopWaitMs);
  GMainContext* context = g_main_context_get_thread_default();
  if (!m_pCounts->WaitUntilEmpty(deadline, [context] {
        while (g_main_context_iteration(context, FALSE)) {
        }
      }))
    ORVEX_LOG(3, "RTSP server %d: %d client streams still open at stop", m_nInstance, m_pCounts->GetSourceCount());
}
