/*
 * Subclasses three GStreamer RTSP server types by overriding one or two class methods each. Mount
 * points build lookup paths that keep the URL query. Clients build the same paths from request
 * URIs and set the SDP's names. The server creates these clients, hands them its session pool,
 * mounts, auth and thread pool, and sets each new session's time-out. The stream name reaches the
 * SDP through object data that OrvexRtspSetStreamName attaches to a media.
 */
#include "server/rtsp/RtspServerTypes.h"

#include <cstring>

namespace {
constexpr const char* kStreamNameKey = "orvex-stream-name";
}

// ---- mount points

struct OrvexRtspMountPoints {
  GstRTSPMountPoints parent;
};
struct OrvexRtspMountPointsClass {
  GstRTSPMountPointsClass parent_class;
};
G_DEFINE_TYPE(OrvexRtspMountPoints, orvex_rtsp_mount_points, GST_TYPE_RTSP_MOUNT_POINTS)

static gchar* OrvexMakePath(GstRTSPMountPoints*, const GstRTSPUrl* url) {
  // Builds the path as abspath?query, so /ch1?stream=2 and /ch1 are looked up as different mounts.
  if (url->query) return g_strconcat(url->abspath, "?", url->query, nullptr);
  return g_strdup(url->abspath);
}

static void orvex_rtsp_mount_points_class_init(OrvexRtspMountPointsClass* klass) {
  GST_RTSP_MOUNT_POINTS_CLASS(klass)->make_path = OrvexMakePath;
}
static void orvex_rtsp_mount_points_init(OrvexRtspMountPoints*) {}

GstRTSPMountPoints* OrvexRtspMountPointsNew() {
  return GST_RTSP_MOUNT_POINTS(g_object_new(orvex_rtsp_mount_points_get_type(), nullptr));
}

// ---- clients

struct OrvexRtspClient {
  GstRTSPClient parent;
};
struct OrvexRtspClientClass {
  GstRTSPClientClass parent_class;
};
G_DEFINE_TYPE(OrvexRtspClient, orvex_rtsp_client, GST_TYPE_RTSP_CLIENT)

static gchar* OrvexMakePathFromUri(GstRTSPClient*, const GstRTSPUrl* uri) {
  if (!uri->query) return g_strdup(uri->abspath);
  gchar* path = g_strconcat(uri->abspath, "?", uri->query, nullptr);
  // "rtsp://host/ch1?stream=1/" (the Content-Base) names "ch1?stream=1".
  size_t n = strlen(path);
  // Only one trailing slash is cut, the one after the query, so the path matches what the mount
  // points built.
  if (n > 1 && path[n - 1] == '/') path[n - 1] = '\0';
  return path;
}

static GstSDPMessage* OrvexCreateSdp(GstRTSPClient* client, GstRTSPMedia* media) {
  // The parent builds the SDP; on success only its session name and information line change, and a
  // media without the name key gets no information line.
  GstSDPMessage* sdp = GST_RTSP_CLIENT_CLASS(orvex_rtsp_client_parent_class)->create_sdp(client, media);
  if (sdp) {
    gst_sdp_message_set_session_name(sdp, kRtspSessionName);
    const char* name = static_cast<const char*>(g_object_get_data(G_OBJECT(media), kStreamNameKey));
    if (name) gst_sdp_message_set_information(sdp, name);
  }
  return sdp;
}

static void orvex_rtsp_client_class_init(OrvexRtspClientClass* klass) {
  GST_RTSP_CLIENT_CLASS(klass)->make_path_from_uri = OrvexMakePathFromUri;
  GST_RTSP_CLIENT_CLASS(klass)->create_sdp = OrvexCreateSdp;
}
static void orvex_rtsp_client_init(OrvexRtspClient*) {}

static void OnNewSession(GstRTSPClient*, GstRTSPSession* session, gpointer) {
  // Set on each session as its client makes it; the extra-timeout of 0 below leaves no allowance
  // beyond this.
  gst_rtsp_session_set_timeout(session, kRtspSessionTimeoutSeconds);
  // No grace beyond the time-out: a silent session goes at 65 s.
  g_object_set(session, "extra-timeout", 0u, nullptr);
}

// ---- servers

struct OrvexRtspServer {
  GstRTSPServer parent;
};
struct OrvexRtspServerClass {
  GstRTSPServerClass parent_class;
};
G_DEFINE_TYPE(OrvexRtspServer, orvex_rtsp_server, GST_TYPE_RTSP_SERVER)

static GstRTSPClient* OrvexCreateClient(GstRTSPServer* server) {
  // Each getter returns a reference, which is released once the client has been given the object.
  GstRTSPClient* client = GST_RTSP_CLIENT(g_object_new(orvex_rtsp_client_get_type(), nullptr));
  GstRTSPSessionPool* pool = gst_rtsp_server_get_session_pool(server);
  gst_rtsp_client_set_session_pool(client, pool);
  if (pool) g_object_unref(pool);
  GstRTSPMountPoints* mounts = gst_rtsp_server_get_mount_points(server);
  gst_rtsp_client_set_mount_points(client, mounts);
  if (mounts) g_object_unref(mounts);
  GstRTSPAuth* auth = gst_rtsp_server_get_auth(server);
  gst_rtsp_client_set_auth(client, auth);
  if (auth) g_object_unref(auth);
  GstRTSPThreadPool* threads = gst_rtsp_server_get_thread_pool(server);
  gst_rtsp_client_set_thread_pool(client, threads);
  if (threads) g_object_unref(threads);
  // Every session this client makes gets the time-out set in OnNewSession.
  g_signal_connect(client, "new-session", G_CALLBACK(OnNewSession), nullptr);
  return client;
}

static void orvex_rtsp_server_class_init(OrvexRtspServerClass* klass) {
  GST_RTSP_SERVER_CLASS(klass)->create_client = OrvexCreateClient;
}
static void orvex_rtsp_server_init(OrvexRtspServer*) {}

GstRTSPServer* OrvexRtspServerNew() {
  return GST_RTSP_SERVER(g_object_new(orvex_rtsp_server_get_type(), nullptr));
}

void OrvexRtspSetStreamName(GstRTSPMedia* media, const char* name) {
  // The media owns its copy of the name, which g_free releases when the data is replaced or the
  // media finalized.
  g_object_set_data_full(G_OBJECT(media), kStreamNameKey, g_strdup(name), g_free);
}
