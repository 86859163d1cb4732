#include "server/rtsp/VideoServerSource.h"

#include <gst/app/gstappsrc.h>

#include <algorithm>

#include "compat/system/CMemBuf.h"
#include "server/rtsp/CRemoteSessionRTSP.h"
#include "server/rtsp/CRtspClientCounts.h"

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
// Frames and this source reach GStreamer's threads through GStreamer's own locks, which the
// thread sanitizer cannot see: the hand-offs are told to it.
#define HAND_OFF(p) __tsan_release(p)
#define TAKE_OVER(p) __tsan_acquire(p)
#else
#define HAND_OFF(p)
#define TAKE_OVER(p)
#endif

namespace {

void ReleaseHolder(gpointer holder) {
  TAKE_OVER(holder);
  CMemBuf* buffer = static_cast<CMemBuf*>(holder);
  CMemBuf::DestroyInstance(buffer);
}

}  // namespace

VideoServerSource::VideoServerSource(GstAppSrc* appsrc, std::shared_ptr<CRemoteSessionRTSP> session,
                                     std::shared_ptr<CRtspClientCounts> counts)
    : m_pAppSrc(GST_APP_SRC(gst_object_ref(appsrc))), m_pSession(std::move(session)), m_pCounts(std::move(counts)) {
  if (m_pCounts) m_pCounts->SourceCreated();
  gst_app_src_set_max_bytes(m_pAppSrc, kMaxQueuedBytes);
  g_object_set(m_pAppSrc, "do-timestamp", FALSE, nullptr);
  GstAppSrcCallbacks callbacks{};
  callbacks.need_data = OnNeedData;
  callbacks.enough_data = OnEnoughData;
  gst_app_src_set_callbacks(m_pAppSrc, &callbacks, this, nullptr);
  m_pSession->Attach(this);
  HAND_OFF(this);
}

VideoServerSource::~VideoServerSource() {
  TAKE_OVER(this);
  Detach();
  GstAppSrcCallbacks none{};
  gst_app_src_set_callbacks(m_pAppSrc, &none, nullptr, nullptr);
  gst_object_unref(m_pAppSrc);
}

void VideoServerSource::Destroy(void* source) {
  TAKE_OVER(source);
  delete static_cast<VideoServerSource*>(source);
}

void VideoServerSource::Detach() {
  TAKE_OVER(this);
  if (m_bDetached.exchange(true)) return;
  m_pSession->Detach(this);
  if (m_pCounts) m_pCounts->SourceDestroyed();
  // No push reaches the source after this; its destruction follows on another thread.
  HAND_OFF(this);
}

void VideoServerSource::ClientPlays() {
  TAKE_OVER(this);
  if (!m_bDetached) m_pSession->RequestKeyFrame();
  // The media may be torn down on another thread next.
  HAND_OFF(this);
}

void VideoServerSource::OnNeedData(GstAppSrc*, unsigned int, void* self) {
  TAKE_OVER(self);
  auto* source = static_cast<VideoServerSource*>(self);
  source->m_bBacklogged = false;
  if (!source->m_bDetached) source->m_pSession->Prime(source);
}

void VideoServerSource::OnEnoughData(GstAppSrc*, void* self) {
  TAKE_OVER(self);
  static_cast<VideoServerSource*>(self)->m_bBacklogged = true;
}

bool VideoServerSource::PushFrame(CMemBuf* holder, const unsigned char* data, unsigned int size, int key,
                                  long long arrivedNs) {
  if (m_bBacklogged || m_bDetached || !data || !size) {
    CMemBuf::DestroyInstance(holder);
    return false;
  }
  if (holder) HAND_OFF(holder);
  // Read-only: the same bytes go to every client, and the kept key frame may go out again.
  GstBuffer* buffer = gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY, const_cast<unsigned char*>(data), size, 0,
                                                  size, holder, holder ? ReleaseHolder : nullptr);
  if (!key) GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
  // The running time at which the frame arrived, rather than at which it is pushed (an
  // encoded picture comes later by its encoding time, which varies), on the grid: players see
  // the camera's own pace, never a timestamp backwards or twice.
  GstClockTime pts = 0;
  if (GstClock* clock = gst_element_get_clock(GST_ELEMENT(m_pAppSrc))) {
    GstClockTime now = gst_clock_get_time(clock);
    GstClockTime base = gst_element_get_base_time(GST_ELEMENT(m_pAppSrc));
    long long age = std::max(0LL, IRtspFrameSink::Now() - arrivedNs);
    if (now > base + static_cast<GstClockTime>(age)) pts = now - base - static_cast<GstClockTime>(age);
    gst_object_unref(clock);
  }
  pts = m_grid.Next(pts, m_pSession->GetFrameIntervalNs());
  GST_BUFFER_PTS(buffer) = pts;
  GST_BUFFER_DTS(buffer) = pts;
  return gst_app_src_push_buffer(m_pAppSrc, buffer) == GST_FLOW_OK;
}
