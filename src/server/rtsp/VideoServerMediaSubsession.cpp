#include "server/rtsp/VideoServerMediaSubsession.h"

#include <gst/app/gstappsrc.h>

#include "compat/system/Logger.h"
#include "server/rtsp/CRemoteSessionRTSP.h"
#include "server/rtsp/CRtpUdpSender.h"
#include "server/rtsp/RtspServerTypes.h"
#include "server/rtsp/VideoServerSource.h"

namespace {

// Start codes stay in the stream; every buffer holds one whole access unit and says so, so
// the payloader splits it into its NAL units itself and sends the last one at once, marked
// (a parser in between would only scan every picture a second time). The payloader sends
// the parameter sets it has seen with every key frame.
constexpr const char* kH264Launch =
    "( appsrc name=src is-live=true do-timestamp=true format=time caps=\"video/x-h264,stream-format=byte-stream,alignment=au\""
    " ! rtph264pay name=pay0 pt=96 config-interval=-1 )";
constexpr const char* kH265Launch =
    "( appsrc name=src is-live=true do-timestamp=true format=time caps=\"video/x-h265,stream-format=byte-stream,alignment=au\""
    " ! rtph265pay name=pay0 pt=96 config-interval=-1 )";
constexpr const char* kSourceKey = "orvex-source";

void OnUnprepared(GstRTSPMedia*, gpointer source) { static_cast<VideoServerSource*>(source)->Detach(); }

}  // namespace

struct VideoServerMediaSubsessionClass {
  GstRTSPMediaFactoryClass parent_class;
};
G_DEFINE_TYPE(VideoServerMediaSubsession, video_server_media_subsession, GST_TYPE_RTSP_MEDIA_FACTORY)

// One key for every URL: all clients of the stream share its media.
static gchar* GenKey(GstRTSPMediaFactory*, const GstRTSPUrl*) { return g_strdup("stream"); }

static GstElement* CreateElement(GstRTSPMediaFactory* factory, const GstRTSPUrl*) {
  auto* self = reinterpret_cast<VideoServerMediaSubsession*>(factory);
  std::shared_ptr<CRemoteSessionRTSP> session = *self->m_pSession;
  // Registered first, so that a camera whose codec was never seen sends its first key frame.
  session->StartStopSession(1);
  int type = session->WaitForStreamType(VideoServerSource::kStreamTypeWaitMs);
  const char* launch = type == CRemoteSessionRTSP::kTypeH265 ? kH265Launch : kH264Launch;
  GError* error = nullptr;
  GstElement* bin = gst_parse_launch_full(launch, nullptr, GST_PARSE_FLAG_PLACE_IN_BIN, &error);
  GstElement* appsrc = bin ? gst_bin_get_by_name(GST_BIN(bin), "src") : nullptr;
  if (!appsrc) {
    ORVEX_LOG(3, "RTSP stream %s: cannot build the media: %s", self->m_pszStreamName,
              error ? error->message : "no source element");
    if (error) g_error_free(error);
    if (bin) gst_object_unref(bin);
    return nullptr;
  }
  if (error) g_error_free(error);
  // The source lives as long as the pipeline; it stops feeding it when the media is unprepared.
  auto* source = new VideoServerSource(GST_APP_SRC(appsrc), session, self->m_pServer);
  g_object_set_data_full(G_OBJECT(bin), kSourceKey, source, VideoServerSource::Destroy);
  gst_object_unref(appsrc);
  return bin;
}

static void MediaConfigure(GstRTSPMediaFactory* factory, GstRTSPMedia* media) {
  auto* self = reinterpret_cast<VideoServerMediaSubsession*>(factory);
  OrvexRtspSetStreamName(media, self->m_pszStreamName);
  GstElement* bin = gst_rtsp_media_get_element(media);
  if (bin) {
    if (gpointer source = g_object_get_data(G_OBJECT(bin), kSourceKey))
      g_signal_connect(media, "unprepared", G_CALLBACK(OnUnprepared), source);
    // The media's pipeline (the bin's parent) gets the UDP sinks as clients set up.
    if (GstObject* pipeline = gst_object_get_parent(GST_OBJECT(bin))) {
      CRtpUdpSender::Attach(GST_ELEMENT(pipeline));
      gst_object_unref(pipeline);
    }
    gst_object_unref(bin);
  }
}

void VideoServerMediaSubsession::ClientPlays(GstRTSPMedia* media) {
  GstElement* bin = media ? gst_rtsp_media_get_element(media) : nullptr;
  if (!bin) return;
  if (gpointer source = g_object_get_data(G_OBJECT(bin), kSourceKey))
    static_cast<VideoServerSource*>(source)->ClientPlays();
  gst_object_unref(bin);
}

static void Finalize(GObject* object) {
  auto* self = reinterpret_cast<VideoServerMediaSubsession*>(object);
  g_free(self->m_pszStreamName);
  delete self->m_pSession;
  self->m_pSession = nullptr;
  G_OBJECT_CLASS(video_server_media_subsession_parent_class)->finalize(object);
}

static void video_server_media_subsession_class_init(VideoServerMediaSubsessionClass* klass) {
  GST_RTSP_MEDIA_FACTORY_CLASS(klass)->gen_key = GenKey;
  GST_RTSP_MEDIA_FACTORY_CLASS(klass)->create_element = CreateElement;
  GST_RTSP_MEDIA_FACTORY_CLASS(klass)->media_configure = MediaConfigure;
  G_OBJECT_CLASS(klass)->finalize = Finalize;
}

static void video_server_media_subsession_init(VideoServerMediaSubsession* self) {
  self->m_pSession = nullptr;
  self->m_pServer = nullptr;
  self->m_pszStreamName = nullptr;
}

GstRTSPMediaFactory* VideoServerMediaSubsession::createNew(std::shared_ptr<CRemoteSessionRTSP> session,
                                                           CLive555RtspServer* server, const char* streamName,
                                                           GstRTSPAddressPool* ports) {
  auto* self = reinterpret_cast<VideoServerMediaSubsession*>(
      g_object_new(video_server_media_subsession_get_type(), nullptr));
  self->m_pSession = new std::shared_ptr<CRemoteSessionRTSP>(std::move(session));
  self->m_pServer = server;
  self->m_pszStreamName = g_strdup(streamName);
  GstRTSPMediaFactory* factory = &self->parent;
  gst_rtsp_media_factory_set_shared(factory, TRUE);
  if (ports) gst_rtsp_media_factory_set_address_pool(factory, ports);
  return factory;
}
