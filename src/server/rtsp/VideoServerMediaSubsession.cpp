#include "server/rtsp/VideoServerMediaSubsession.h"

#include <gst/app/gstappsrc.h>

#include "compat/system/Logger.h"
#include "server/rtsp/CRemoteSessionRTSP.h"
#include "server/rtsp/RtspServerTypes.h"
#include "server/rtsp/VideoServerSource.h"

namespace {

// Start codes stay in the stream; every buffer holds whole access units, so the parser passes
// each on as it comes (without the alignment it would wait for the next one to start). The
// payloader sends the parameter sets with every key frame.
constexpr const char* kH264Launch =
    "( appsrc name=src is-live=true do-timestamp=true format=time caps=\"video/x-h264,stream-format=byte-stream,alignment=au\""
    " ! h264parse ! rtph264pay name=pay0 pt=96 config-interval=-1 )";
constexpr const char* kH265Launch =
    "( appsrc name=src is-live=true do-timestamp=true format=time caps=\"video/x-h265,stream-format=byte-stream,alignment=au\""
    " ! h265parse ! rtph265pay name=pay0 pt=96 config-interval=-1 )";

void OnNeedData(GstAppSrc* appsrc, guint, gpointer source) {
  static_cast<VideoServerSource*>(source)->deliverFrame(appsrc);
}

void DeleteSource(gpointer source) { delete static_cast<VideoServerSource*>(source); }

}  // namespace

struct VideoServerMediaSubsessionClass {
  GstRTSPMediaFactoryClass parent_class;
};
G_DEFINE_TYPE(VideoServerMediaSubsession, video_server_media_subsession, GST_TYPE_RTSP_MEDIA_FACTORY)

static GstElement* CreateElement(GstRTSPMediaFactory* factory, const GstRTSPUrl*) {
  auto* self = reinterpret_cast<VideoServerMediaSubsession*>(factory);
  VideoServerSource* source = VideoServerSource::createNew(self->m_pParams, self->m_pServer);
  int type = source->GetStreamType();
  const char* launch = type == CRemoteSessionRTSP::kTypeH265 ? kH265Launch : kH264Launch;
  GError* error = nullptr;
  GstElement* bin = gst_parse_launch_full(launch, nullptr, GST_PARSE_FLAG_PLACE_IN_BIN, &error);
  GstElement* appsrc = bin ? gst_bin_get_by_name(GST_BIN(bin), "src") : nullptr;
  if (!appsrc) {
    ORVEX_LOG(3, "RTSP stream %s: cannot build the media: %s", self->m_pszStreamName,
              error ? error->message : "no source element");
    if (error) g_error_free(error);
    if (bin) gst_object_unref(bin);
    delete source;
    return nullptr;
  }
  if (error) g_error_free(error);
  // The source lives as long as the element: the session is stopped once the media's
  // streaming has ended and its elements are released.
  g_object_set_data_full(G_OBJECT(appsrc), "orvex-source", source, DeleteSource);
  g_signal_connect(appsrc, "need-data", G_CALLBACK(OnNeedData), source);
  gst_object_unref(appsrc);
  return bin;
}

static void MediaConfigure(GstRTSPMediaFactory* factory, GstRTSPMedia* media) {
  auto* self = reinterpret_cast<VideoServerMediaSubsession*>(factory);
  OrvexRtspSetStreamName(media, self->m_pszStreamName);
}

static void Finalize(GObject* object) {
  g_free(reinterpret_cast<VideoServerMediaSubsession*>(object)->m_pszStreamName);
  G_OBJECT_CLASS(video_server_media_subsession_parent_class)->finalize(object);
}

static void video_server_media_subsession_class_init(VideoServerMediaSubsessionClass* klass) {
  GST_RTSP_MEDIA_FACTORY_CLASS(klass)->create_element = CreateElement;
  GST_RTSP_MEDIA_FACTORY_CLASS(klass)->media_configure = MediaConfigure;
  G_OBJECT_CLASS(klass)->finalize = Finalize;
}

static void video_server_media_subsession_init(VideoServerMediaSubsession* self) {
  self->m_pParams = nullptr;
  self->m_pServer = nullptr;
  self->m_pszStreamName = nullptr;
}

GstRTSPMediaFactory* VideoServerMediaSubsession::createNew(CRTSPParameters* params, CLive555RtspServer* server,
                                                           const char* streamName) {
  auto* self = reinterpret_cast<VideoServerMediaSubsession*>(
      g_object_new(video_server_media_subsession_get_type(), nullptr));
  self->m_pParams = params;
  self->m_pServer = server;
  self->m_pszStreamName = g_strdup(streamName);
  GstRTSPMediaFactory* factory = &self->parent;
  gst_rtsp_media_factory_set_shared(factory, FALSE);
  return factory;
}
