/*
 * Publishes to RTMP through FFmpeg. Initialize builds an FLV output with an H.264 stream and a
 * mono 8 kHz mu-law stream, allocates one picture and one sound frame, then connects and writes
 * the header. Each AddFrame copies a planar picture and time-stamps it with the picture count. It
 * pairs the picture with a fixed frame of silence lasting one picture's time, encodes both and
 * writes every packet through WritePackets, which rescales time stamps to each stream's base.
 * DeInitialize writes the trailer only after a written header and frees everything. A recursive
 * mutex serialises these calls.
 */
#include "recorder/media/CFFmpegStreamer.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "compat/system/Logger.h"
#include "compat/system/Redirect.h"
#include "recorder/media/CFFmpeg_API.h"
#include "recorder/media/SetLiveH264Options.h"

namespace {
// Rounding of time stamps between time bases: to the nearest, and through the "no value".
constexpr int kRounding = AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX;
}  // namespace

CFFmpegStreamer::CFFmpegStreamer(int width, int height, double fps, int bitRate, unsigned char* buffer,
                                 const char* streamKey, void* user)
    : m_nFps(static_cast<int>(fps)),
      m_nWidth(width),
      m_nHeight(height),
      m_nBitRate(bitRate),
      m_pBuffer(buffer),
      m_pUser(user),
      m_strUrl("rtmp://" + RedirectEndpoint("RTMPPUBLISH", "127.0.0.1:1935") + "/live/" +
               (streamKey ? streamKey : "")),
      m_pAPI(CFFmpeg_API::GetAPI()) {}

CFFmpegStreamer::~CFFmpegStreamer() {
  DeInitialize();
  CFFmpeg_API::ReleaseAPI();
}

int CFFmpegStreamer::Initialize() {
  m_mutex.Lock();
  // When already initialised, the call returns 1 without rebuilding.
  int ok = m_bInitialized;
  // These entry points are not required by GetAPI, so each is checked here before any is used.
  if (!ok && m_pAPI && m_nWidth > 0 && m_nHeight > 0 && m_nFps > 0 && m_pAPI->avio_open &&
      m_pAPI->avformat_write_header && m_pAPI->av_interleaved_write_frame && m_pAPI->av_write_trailer &&
      m_pAPI->avio_closep && m_pAPI->av_frame_get_buffer && m_pAPI->avcodec_parameters_from_context &&
      m_pAPI->av_rescale_q_rnd && m_pAPI->av_frame_make_writable) {
    ok = 1;
    // The URL names no container, so FLV is given explicitly.
    m_pAPI->avformat_alloc_output_context2(&m_pContext, nullptr, "flv", m_strUrl.c_str());
    const AVCodec* video = m_pAPI->avcodec_find_encoder(AV_CODEC_ID_H264);
    const AVCodec* audio = m_pAPI->avcodec_find_encoder(AV_CODEC_ID_PCM_MULAW);
    ok = m_pContext && video && audio;
    if (ok) {
      const bool global = m_pContext->oformat->flags & AVFMT_GLOBALHEADER;
      m_pVideoStream = m_pAPI->avformat_new_stream(m_pContext, nullptr);
      m_pVideoCodec = m_pAPI->avcodec_alloc_context3(video);
      ok = m_pVideoStream && m_pVideoCodec;
      if (ok) {
        AVCodecContext* c = m_pVideoCodec;
        // This is the same group of pictures as the in-memory encoder: five seconds, at least 30
        // pictures.
        SetLiveH264Options(*m_pAPI, c, m_nWidth, m_nHeight, m_nFps, m_nBitRate, std::max(5 * m_nFps, 30), global);
        m_pVideoStream->time_base = c->time_base;
        // The codec is opened first, so the parameters copied to the stream include what the
        // opened encoder produced, such as a global header.
        ok = m_pAPI->avcodec_open2(c, video, nullptr) >= 0 &&
             m_pAPI->avcodec_parameters_from_context(m_pVideoStream->codecpar, c) >= 0;
      }
    }
    if (ok) {
      m_pAudioStream = m_pAPI->avformat_new_stream(m_pContext, nullptr);
      m_pAudioCodec = m_pAPI->avcodec_alloc_context3(audio);
      ok = m_pAudioStream && m_pAudioCodec;
      if (ok) {
        AVCodecContext* c = m_pAudioCodec;
        c->sample_fmt = AV_SAMPLE_FMT_S16;
        c->sample_rate = kAudioSampleRate;
        c->ch_layout.order = AV_CHANNEL_ORDER_NATIVE;
        c->ch_layout.nb_channels = 1;
        c->ch_layout.u.mask = AV_CH_LAYOUT_MONO;
        c->time_base = AVRational{1, kAudioSampleRate};
        if (m_pContext->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        m_pAudioStream->time_base = c->time_base;
        ok = m_pAPI->avcodec_open2(c, audio, nullptr) >= 0 &&
             m_pAPI->avcodec_parameters_from_context(m_pAudioStream->codecpar, c) >= 0;
      }
    }
    if (ok) {
      m_pPicture = m_pAPI->av_frame_alloc();
      m_pSound = m_pAPI->av_frame_alloc();
      m_pPacket = m_pAPI->av_packet_alloc();
      ok = m_pPicture && m_pSound && m_pPacket;
    }
    if (ok) {
      m_pPicture->format = AV_PIX_FMT_YUV420P;
      m_pPicture->width = m_nWidth;
      m_pPicture->height = m_nHeight;
      // The silence of one picture's time.
      m_pSound->format = AV_SAMPLE_FMT_S16;
      m_pSound->sample_rate = kAudioSampleRate;
      m_pSound->ch_layout = m_pAudioCodec->ch_layout;
      // At 25 fps this is 320 samples, 40 ms of sound per picture.
      m_pSound->nb_samples = kAudioSampleRate / m_nFps;
      ok = m_pAPI->av_frame_get_buffer(m_pPicture, 0) >= 0 && m_pAPI->av_frame_get_buffer(m_pSound, 0) >= 0;
    }
    if (ok) {
      // Each mono S16 sample takes two bytes, and zero samples are silence. The frame is filled
      // once and sent again with every picture.
      memset(m_pSound->data[0], 0, static_cast<size_t>(m_pSound->nb_samples) * 2);
      ok = m_pAPI->avio_open(&m_pContext->pb, m_strUrl.c_str(), AVIO_FLAG_WRITE) >= 0 &&
           m_pAPI->avformat_write_header(m_pContext, nullptr) >= 0;
      // The trailer is written later only when this header was.
      m_bHeaderWritten = ok;
    }
    m_bInitialized = ok;
    // The mutex is released before DeInitialize, which locks it on its own and frees whatever was
    // built.
    if (!ok) {
      m_mutex.UnLock();
      DeInitialize();
      return 0;
    }
  }
  m_mutex.UnLock();
  return ok;
}

int CFFmpegStreamer::WritePackets(AVCodecContext* codec, AVStream* stream) {
  for (;;) {
    int r = m_pAPI->avcodec_receive_packet(codec, m_pPacket);
    // Running out of packets for now counts as success; only other negative results are errors.
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return 1;
    if (r < 0) return 0;
    // Example: pts 25 in a 1/25 codec base becomes 1000 in a 1/1000 stream base.
    m_pPacket->pts = m_pAPI->av_rescale_q_rnd(m_pPacket->pts, codec->time_base, stream->time_base,
                                              static_cast<AVRounding>(kRounding));
    m_pPacket->dts = m_pAPI->av_rescale_q_rnd(m_pPacket->dts, codec->time_base, stream->time_base,
                                              static_cast<AVRounding>(kRounding));
    m_pPacket->duration = m_pAPI->av_rescale_q(m_pPacket->duration, codec->time_base, stream->time_base);
    m_pPacket->stream_index = stream->index;
    r = m_pAPI->av_interleaved_write_frame(m_pContext, m_pPacket);
    // The packet is unreferenced whether or not the write succeeded, so it is empty for the next
    // receive.
    m_pAPI->av_packet_unref(m_pPacket);
    if (r < 0) return 0;
  }
}

int CFFmpegStreamer::AddFrame(tagBITMAPINFOHEADER* bih, unsigned char* data, CDateTime*) {
  // These checks run before the lock; a picture of another size is refused.
  if (!bih || !data || bih->biWidth != m_nWidth || std::abs(bih->biHeight) != m_nHeight) return 0;
  const size_t w = static_cast<size_t>(m_nWidth), h = static_cast<size_t>(m_nHeight);
  // A picture shorter than its three planes is refused.
  if (bih->biSizeImage < w * h + 2 * (w * h / 4)) return 0;
  m_mutex.Lock();
  int ok = 0;
  if (!m_bInitialized) {
    ORVEX_ASSERT_IGNORED();
  } else if (m_pAPI->av_frame_make_writable(m_pPicture) >= 0 && m_pAPI->av_frame_make_writable(m_pSound) >= 0) {
    // The same plane order as the encoder's input: U at w*h*5/4, V at w*h.
    const unsigned char* planes[3] = {data, data + w * h * 5 / 4, data + w * h};
    // Source rows are packed, so the plane width doubles as the source stride; destination rows
    // follow the frame's linesize.
    const size_t widths[3] = {w, w / 2, w / 2}, heights[3] = {h, h / 2, h / 2};
    for (int p = 0; p < 3; ++p)
      for (size_t y = 0; y < heights[p]; ++y)
        memcpy(m_pPicture->data[p] + y * m_pPicture->linesize[p], planes[p] + y * widths[p], widths[p]);
    // Video pts counts pictures in 1/fps, and audio pts counts samples in 1/8000, so both advance
    // by one picture's time.
    m_pPicture->pts = m_nFrameCounter++;
    m_pSound->pts = m_nSampleCounter;
    m_nSampleCounter += m_pSound->nb_samples;
    // Evaluation stops at the first failure, and the time stamps have already advanced either way.
    ok = m_pAPI->avcodec_send_frame(m_pVideoCodec, m_pPicture) >= 0 && WritePackets(m_pVideoCodec, m_pVideoStream) &&
         m_pAPI->avcodec_send_frame(m_pAudioCodec, m_pSound) >= 0 && WritePackets(m_pAudioCodec, m_pAudioStream);
  }
  m_mutex.UnLock();
  return ok;
}

int CFFmpegStreamer::DeInitialize() {
  m_mutex.Lock();
  if (m_pAPI) {
    // The trailer is written before the connection is closed.
    if (m_bHeaderWritten) m_pAPI->av_write_trailer(m_pContext);
    m_bHeaderWritten = 0;
    // Only formats without AVFMT_NOFILE own pb; avio_closep closes it and clears the pointer.
    if (m_pContext && m_pContext->pb && !(m_pContext->oformat->flags & AVFMT_NOFILE))
      m_pAPI->avio_closep(&m_pContext->pb);
    if (m_pPicture) m_pAPI->av_frame_free(&m_pPicture);
    if (m_pSound) m_pAPI->av_frame_free(&m_pSound);
    if (m_pPacket) m_pAPI->av_packet_free(&m_pPacket);
    if (m_pVideoCodec) m_pAPI->avcodec_free_context(&m_pVideoCodec);
    if (m_pAudioCodec) m_pAPI->avcodec_free_context(&m_pAudioCodec);
    // avformat_free_context does not clear the pointer, hence the reset below.
    if (m_pContext) m_pAPI->avformat_free_context(m_pContext);
  }
  m_pContext = nullptr;
  m_pVideoStream = m_pAudioStream = nullptr;
  m_bInitialized = 0;
  m_mutex.UnLock();
  return 1;
}
