#include "server/rtsp/VideoServerMediaSubsession.h"

#include <gst/app/gstappsrc.h>

#include <new>

#include "compat/system/Logger.h"
#include "compat/threads/TsanAnnotations.h"
#include "server/rtsp/CRemoteSessionRTSP.h"
#include "server/rtsp/CRtpUdpSender.h"
#include "server/rtsp/CRtspClientCounts.h"
#include "server/rtsp/RtspServerTypes.h"
#include "server/rtsp/VideoServerSource.h"

namespace {

// Start codes stay in the stream; every buffer holds one whole access unit, so the parser
// passes each on as it comes (without the alignment it would wait for the next one to
// start). The payloader sends the parameter sets with every key frame. (Measured without the
// parser: one client gained little, and each further client cost more than that.)
constexpr const char* kH264Launch =
    "( appsrc name=src is-live=true do-timestamp=true format=time caps=\"video/x-h264,stream-format=byte-stream,alignment=au\""
    " ! h264parse ! rtph264pay name=pay0 pt=96 config-interval=-1 )";
constexpr const char* kH265Launch =
    "( appsrc name=src is-live=true do-timestamp=true format=time caps=\"video/x-h265,stream-format=byte-stream,alignment=au\""
    " ! h265parse ! rtph265pay name=pay0 pt=96 config-interval=-1 )";
constexpr const char* kSourceKey = "orvex-source";

void OnUnprepared(GstRTSPMedia*, gpointer source) { static_cast<VideoServerSource*>(source)->Detach(); }

using Generation = std::shared_ptr<std::atomic<unsigned>>;

}  // namespace

// The factory's medias: one that starts being taken down moves the factory's generation on, so
// that no client is offered it any more.
struct SharedMedia {
  GstRTSPMedia parent;
  Generation* m_pGeneration;
  unsigned m_nGeneration;  // the one it was made for
  std::atomic<bool> m_bLeaving;
  std::atomic<bool> m_bPrepared;  // once prepared: unprepared again, it is gone
};
struct SharedMediaClass {
  GstRTSPMediaClass parent_class;
};
G_DEFINE_TYPE(SharedMedia, shared_media, GST_TYPE_RTSP_MEDIA)

// Under the media's state lock, before its status leaves "prepared": a client that looks for
// the shared media after this gets a new one instead of one it could not prepare.
static gboolean UnprepareSharedMedia(GstRTSPMedia* media) {
  ORVEX_TSAN_ACQUIRE(media);
  auto* self = reinterpret_cast<SharedMedia*>(media);
  self->m_bLeaving = true;
  unsigned generation = self->m_nGeneration;
  if (self->m_pGeneration) (*self->m_pGeneration)->compare_exchange_strong(generation, generation + 1);
  ORVEX_TSAN_RELEASE(media);
  return GST_RTSP_MEDIA_CLASS(shared_media_parent_class)->unprepare(media);
}

static void FinalizeSharedMedia(GObject* object) {
  ORVEX_TSAN_ACQUIRE(object);
  auto* self = reinterpret_cast<SharedMedia*>(object);
  delete self->m_pGeneration;
  self->m_pGeneration = nullptr;
  G_OBJECT_CLASS(shared_media_parent_class)->finalize(object);
}

static void shared_media_class_init(SharedMediaClass* klass) {
  GST_RTSP_MEDIA_CLASS(klass)->unprepare = UnprepareSharedMedia;
  G_OBJECT_CLASS(klass)->finalize = FinalizeSharedMedia;
}

static void shared_media_init(SharedMedia* self) {
  self->m_pGeneration = nullptr;
  self->m_nGeneration = 0;
  new (&self->m_bLeaving) std::atomic<bool>(false);
  new (&self->m_bPrepared) std::atomic<bool>(false);
}

namespace {

constexpr const char* kHoldKey = "orvex-held-media";

void ReleaseHold(gpointer media) {
  gst_rtsp_media_unprepare(GST_RTSP_MEDIA(media));
  g_object_unref(media);
}

}  // namespace

struct VideoServerMediaSubsessionClass {
  GstRTSPMediaFactoryClass parent_class;
};
G_DEFINE_TYPE(VideoServerMediaSubsession, video_server_media_subsession, GST_TYPE_RTSP_MEDIA_FACTORY)

// One key for every URL: all clients of the stream share its media, until it is taken down.
// Called as a client looks for the media, which it prepares right after: the media it will
// find is held for the client (until its next look or its end), so that the last of the other
// clients leaving in between cannot take it down under it. One that is being taken down
// already is passed over for a new one.
static gchar* GenKey(GstRTSPMediaFactory* factory, const GstRTSPUrl*) {
  auto* self = reinterpret_cast<VideoServerMediaSubsession*>(factory);
  std::atomic<unsigned>& generation = **self->m_pGeneration;
  unsigned now = generation.load();
  GstRTSPContext* ctx = gst_rtsp_context_get_current();
  if (auto* media = static_cast<SharedMedia*>(g_weak_ref_get(&self->m_current))) {
    // Made and configured on another client's thread, handed over by GLib's locks.
    ORVEX_TSAN_ACQUIRE(media);
    GstRTSPMedia* base = &media->parent;
    if (media->m_nGeneration == now && ctx && ctx->client) {
      // (A media still preparing for another client is waited for here, as it would be by
      // the prepare.) A suspended media is a prepared one that no client plays.
      const GstRTSPMediaStatus status = gst_rtsp_media_get_status(base);
      bool usable = !media->m_bLeaving && (status == GST_RTSP_MEDIA_STATUS_PREPARED ||
                                           status == GST_RTSP_MEDIA_STATUS_SUSPENDED);
      if (usable) {
        usable = gst_rtsp_media_prepare(base, nullptr);
        if (usable) g_object_set_data_full(G_OBJECT(ctx->client), kHoldKey, g_object_ref(base), ReleaseHold);
      } else if (status == GST_RTSP_MEDIA_STATUS_UNPREPARED && !media->m_bPrepared) {
        usable = true;  // made for a client that has not prepared it yet
      }
      if (!usable) {
        generation.compare_exchange_strong(now, now + 1);
        now = generation.load();
      }
    }
    ORVEX_TSAN_RELEASE(media);
    g_object_unref(base);
  }
  return g_strdup_printf("stream-%u", now);
}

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
  auto* source = new VideoServerSource(GST_APP_SRC(appsrc), session, *self->m_pCounts);
  g_object_set_data_full(G_OBJECT(bin), kSourceKey, source, VideoServerSource::Destroy);
  gst_object_unref(appsrc);
  return bin;
}

static void MediaConfigure(GstRTSPMediaFactory* factory, GstRTSPMedia* media) {
  auto* self = reinterpret_cast<VideoServerMediaSubsession*>(factory);
  OrvexRtspSetStreamName(media, self->m_pszStreamName);
  auto* shared = reinterpret_cast<SharedMedia*>(media);
  if (!shared->m_pGeneration) {
    shared->m_pGeneration = new Generation(*self->m_pGeneration);
    shared->m_nGeneration = (*self->m_pGeneration)->load();
    g_weak_ref_set(&self->m_current, media);
    g_signal_connect(media, "prepared",
                     G_CALLBACK(+[](GstRTSPMedia* m, gpointer) {
                       ORVEX_TSAN_ACQUIRE(m);
                       reinterpret_cast<SharedMedia*>(m)->m_bPrepared = true;
                       ORVEX_TSAN_RELEASE(m);
                     }),
                     nullptr);
    // Its other threads (clients, GStreamer's) reach it through GLib's locks.
    ORVEX_TSAN_RELEASE(media);
  }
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
  delete self->m_pCounts;
  self->m_pCounts = nullptr;
  delete self->m_pGeneration;
  self->m_pGeneration = nullptr;
  g_weak_ref_clear(&self->m_current);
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
  self->m_pCounts = nullptr;
  self->m_pGeneration = nullptr;
  g_weak_ref_init(&self->m_current, nullptr);
  self->m_pszStreamName = nullptr;
}

GstRTSPMediaFactory* VideoServerMediaSubsession::createNew(std::shared_ptr<CRemoteSessionRTSP> session,
                                                           std::shared_ptr<CRtspClientCounts> counts,
                                                           const char* streamName, GstRTSPAddressPool* ports) {
  auto* self = reinterpret_cast<VideoServerMediaSubsession*>(
      g_object_new(video_server_media_subsession_get_type(), nullptr));
  self->m_pSession = new std::shared_ptr<CRemoteSessionRTSP>(std::move(session));
  self->m_pCounts = new std::shared_ptr<CRtspClientCounts>(std::move(counts));
  self->m_pGeneration = new Generation(std::make_shared<std::atomic<unsigned>>(0));
  self->m_pszStreamName = g_strdup(streamName);
  GstRTSPMediaFactory* factory = &self->parent;
  gst_rtsp_media_factory_set_shared(factory, TRUE);
  gst_rtsp_media_factory_set_media_gtype(factory, shared_media_get_type());
  if (ports) gst_rtsp_media_factory_set_address_pool(factory, ports);
  return factory;
}
