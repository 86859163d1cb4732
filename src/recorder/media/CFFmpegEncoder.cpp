/*
 * Wraps an FFmpeg H.264 encoder that turns one planar picture per AddFrame into an access unit
 * kept in m_encoded. Initialize builds a format context from the output name only to learn the
 * container's header convention. It then adds the stream through AddVideoStream, opens the codec
 * and allocates the picture and packet; any failure tears everything down through DeInitialize.
 * AddFrame checks the size, and WriteVideo copies the planes, sends the picture and drains every
 * packet for GetFrame. The recursive mutex guards initialisation, encoding and key frame requests.
 */
#include "recorder/media/CFFmpegEncoder.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "compat/threads/Events.h"
#include "compat/system/Logger.h"
#include "recorder/media/CFFmpeg_API.h"
#include "recorder/media/SetLiveH264Options.h"

CFFmpegEncoder::CFFmpegEncoder(int width, int height, double fps, int bitRate, void* user, const char* outputName)
    : m_nFps(static_cast<int>(fps)),
      m_nWidth(width),
      m_nHeight(height),
      m_nBitRate(bitRate),
      m_strOutputName(outputName ? outputName : ""),
      m_pAPI(CFFmpeg_API::GetAPI()),
      m_hEvent(CreateEvent(nullptr, TRUE, FALSE, nullptr)),
      m_pUser(user) {}

// DeInitialize still calls through the function table, so it runs before ReleaseAPI.
CFFmpegEncoder::~CFFmpegEncoder() {
  DeInitialize();
  CFFmpeg_API::ReleaseAPI();
  CloseHandle(m_hEvent);
}

// 25 fps gives 125 pictures; 4 fps gives 20, which is raised to 30.
int CFFmpegEncoder::GetGopSize() const { return std::max(5 * m_nFps, 30); }

int CFFmpegEncoder::Initialize() {
  m_mutex.Lock();
  int ok = 0;
  // A second call keeps the encoder already built and reports success.
  if (m_bInitialized) {
    ok = 1;
  } else if (m_pAPI && m_nWidth > 0 && m_nHeight > 0 && m_nFps > 0) {
    // The container is chosen from the name's extension; it tells whether the parameter sets
    // go in a global header or in-band. Nothing is opened for writing.
    m_pAPI->avformat_alloc_output_context2(&m_pFormatContext, nullptr, nullptr, m_strOutputName.c_str());
    if (m_pFormatContext) {
      m_pOutputFormat = m_pFormatContext->oformat;
      if (AddVideoStream()) {
        // The context was allocated for the H.264 encoder, so this finds the same encoder to open.
        const AVCodec* codec = m_pAPI->avcodec_find_encoder(m_pCodecContext->codec_id);
        if (codec && m_pAPI->avcodec_open2(m_pCodecContext, codec, nullptr) >= 0) {
          m_pPicture = m_pAPI->av_frame_alloc();
          m_pPacket = m_pAPI->av_packet_alloc();
          if (m_pPicture && m_pPacket) {
            m_pPicture->format = AV_PIX_FMT_YUV420P;
            m_pPicture->width = m_nWidth;
            m_pPicture->height = m_nHeight;
            // These planes come from av_image_alloc rather than reference-counted buffers, and
            // their rows may be padded past the width. WriteVideo therefore copies row by row, and
            // DeInitialize frees data[0] itself.
            if (m_pAPI->av_image_alloc(m_pPicture->data, m_pPicture->linesize, m_nWidth, m_nHeight,
                                       AV_PIX_FMT_YUV420P, 8) >= 0) {
              // This entry point is not among those GetAPI requires, so it may be null; the stream
              // parameters are then left unset.
              if (m_pAPI->avcodec_parameters_from_context)
                m_pAPI->avcodec_parameters_from_context(m_pVideoStream->codecpar, m_pCodecContext);
              m_pPicture->pts = 0;
              m_bInitialized = 1;
              ok = 1;
            }
          }
        }
      }
    }
    // DeInitialize takes the same recursive mutex again and frees whatever was built before the
    // failing step.
    if (!ok) DeInitialize();
  }
  m_mutex.UnLock();
  return ok;
}

int CFFmpegEncoder::AddVideoStream() {
  const AVCodec* codec = m_pAPI->avcodec_find_encoder(AV_CODEC_ID_H264);
  if (!codec) return 0;
  m_pVideoStream = m_pAPI->avformat_new_stream(m_pFormatContext, nullptr);
  if (!m_pVideoStream) return 0;
  // The id equals the new stream's index in the context.
  m_pVideoStream->id = static_cast<int>(m_pFormatContext->nb_streams) - 1;
  m_pCodecContext = m_pAPI->avcodec_alloc_context3(codec);
  if (!m_pCodecContext) return 0;
  // The flag tells the options whether the container keeps parameter sets in a global header.
  SetLiveH264Options(*m_pAPI, m_pCodecContext, m_nWidth, m_nHeight, m_nFps, m_nBitRate, GetGopSize(),
                     m_pFormatContext->oformat->flags & AVFMT_GLOBALHEADER);
  // Packets carry the codec's time base, and the stream is given the same one.
  m_pVideoStream->time_base = m_pCodecContext->time_base;
  return 1;
}

int CFFmpegEncoder::AddFrame(tagBITMAPINFOHEADER* bih, unsigned char* data, CDateTime*) {
  if (!bih || bih->biWidth == 0 || bih->biHeight == 0) return 0;
  m_mutex.Lock();
  int result = 0;
  if (!m_bInitialized) {
    ORVEX_ASSERT_IGNORED();
  } else if (bih->biWidth != m_nWidth || std::abs(bih->biHeight) != m_nHeight || !data) {
    // A picture of another size would be read past its end or shown garbled: the caller
    // rebuilds the encoder for the new size.
    m_nEncodedSize = 0;
  } else if (WriteVideo(m_nFrameCounter, data, bih->biSizeImage)) {
    // The counter is the next picture's time stamp and advances only when a picture was encoded.
    ++m_nFrameCounter;
    result = 1;
  }
  m_mutex.UnLock();
  return result;
}

int CFFmpegEncoder::WriteVideo(int counter, unsigned char* data, unsigned int size) {
  const size_t w = static_cast<size_t>(m_nWidth), h = static_cast<size_t>(m_nHeight);
  const size_t cw = w / 2, ch = h / 2;
  m_nEncodedSize = 0;
  m_bKeyFrame = 0;
  // For 352 x 288 the planes need 101376 + 2 * 25344 = 152064 bytes; a shorter buffer is refused.
  if (size < w * h + 2 * (w * h / 4)) return 0;
  // Y, then U at w*h, then V at w*h*5/4, as every picture of the system is laid out.
  const unsigned char* planes[3] = {data, data + w * h, data + w * h * 5 / 4};
  const size_t widths[3] = {w, cw, cw}, heights[3] = {h, ch, ch}, strides[3] = {w, w / 2, w / 2};
  for (int p = 0; p < 3; ++p)
    for (size_t y = 0; y < heights[p]; ++y)
      memcpy(m_pPicture->data[p] + y * m_pPicture->linesize[p], planes[p] + y * strides[p], widths[p]);
  m_pPicture->pts = counter;
  m_pPicture->pict_type = m_bKeyFrameRequested ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
  m_bKeyFrameRequested = 0;

  if (m_pAPI->avcodec_send_frame(m_pCodecContext, m_pPicture) < 0) return 0;
  // The previous access unit is discarded here, so a pointer from GetFrame is valid only until the
  // next picture.
  m_encoded.clear();
  for (;;) {
    int r = m_pAPI->avcodec_receive_packet(m_pCodecContext, m_pPacket);
    // EAGAIN means the encoder needs more pictures before giving more output. With encoder delay a
    // picture may yield no packet, and the size then stays 0.
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) break;
    if (r < 0) return 0;
    m_encoded.insert(m_encoded.end(), m_pPacket->data, m_pPacket->data + m_pPacket->size);
    // The access unit counts as a key frame when any packet gathered into it is flagged.
    if (m_pPacket->flags & AV_PKT_FLAG_KEY) m_bKeyFrame = 1;
    m_pAPI->av_packet_unref(m_pPacket);
  }
  m_nEncodedSize = static_cast<unsigned int>(m_encoded.size());
  return 1;
}

void CFFmpegEncoder::RequestKeyFrame() {
  m_mutex.Lock();
  m_bKeyFrameRequested = 1;
  m_mutex.UnLock();
}

// Reads without taking the mutex.
unsigned char* CFFmpegEncoder::GetFrame(unsigned int* size) {
  if (size) *size = m_nEncodedSize;
  return m_nEncodedSize ? m_encoded.data() : nullptr;
}

int CFFmpegEncoder::DeInitialize() {
  m_mutex.Lock();
  if (m_pAPI) {
    if (m_pPicture) {
      // data[0] holds the single av_image_alloc block, which av_frame_free does not release.
      m_pAPI->av_freep(&m_pPicture->data[0]);
      m_pAPI->av_frame_free(&m_pPicture);
    }
    if (m_pPacket) m_pAPI->av_packet_free(&m_pPacket);
    if (m_pCodecContext) m_pAPI->avcodec_free_context(&m_pCodecContext);
    // avformat_free_context does not clear the pointer, hence the reset below.
    if (m_pFormatContext) m_pAPI->avformat_free_context(m_pFormatContext);
  }
  m_pFormatContext = nullptr;
  m_pOutputFormat = nullptr;
  m_pVideoStream = nullptr;
  m_bInitialized = 0;
  m_nEncodedSize = 0;
  m_mutex.UnLock();
  return 1;
}
