// Publishes live pictures to an RTMP server in FLV: H.264 video (encoded here) and a G.711
// mu-law audio track of silence, which players that expect sound need. Offered for a push
// that encodes decoded pictures; the service itself does not make one.
//
// The server is the redirectable endpoint "RTMPPUBLISH" (default 127.0.0.1:1935), application
// "live", stream name the stream key.
#pragma once

#include <cstdint>
#include <string>

#include "compat/system/BITMAPINFOHEADER.h"
#include "compat/threads/CMutexrRecursive.h"

struct AVFormatContext;
struct AVStream;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
class CDateTime;
class CFFmpeg_API;

class CFFmpegStreamer {
 public:
  static constexpr int kAudioSampleRate = 8000;

  CFFmpegStreamer(int width, int height, double fps, int bitRate, unsigned char* buffer, const char* streamKey,
                  void* user);
  virtual ~CFFmpegStreamer();
  CFFmpegStreamer(const CFFmpegStreamer&) = delete;
  CFFmpegStreamer& operator=(const CFFmpegStreamer&) = delete;

  // Connects and writes the stream header: 1, or 0 when FFmpeg, an encoder or the server is
  // not there.
  int Initialize();
  // Encodes and sends one planar 4:2:0 picture of the streamer's size, with the silence that
  // lasts as long; 0 for a picture it cannot read whole or a failed write.
  int AddFrame(tagBITMAPINFOHEADER* bih, unsigned char* data, CDateTime* time);
  // Ends the stream (trailer) and closes the connection. Returns 1.
  int DeInitialize();
  const std::string& GetUrl() const { return m_strUrl; }

 private:
  int WritePackets(AVCodecContext* codec, AVStream* stream);

  int m_nFps;
  int m_nWidth;
  int m_nHeight;
  int m_nBitRate;
  [[maybe_unused]] unsigned char* m_pBuffer;
  [[maybe_unused]] void* m_pUser;
  std::string m_strUrl;
  CFFmpeg_API* m_pAPI;
  AVFormatContext* m_pContext = nullptr;
  AVStream* m_pVideoStream = nullptr;
  AVStream* m_pAudioStream = nullptr;
  AVCodecContext* m_pVideoCodec = nullptr;
  AVCodecContext* m_pAudioCodec = nullptr;
  AVFrame* m_pPicture = nullptr;
  AVFrame* m_pSound = nullptr;
  AVPacket* m_pPacket = nullptr;
  int64_t m_nFrameCounter = 0;
  int64_t m_nSampleCounter = 0;
  int m_bHeaderWritten = 0;
  int m_bInitialized = 0;
  CMutexrRecursive m_mutex;
};
