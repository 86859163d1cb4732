// H.264 encoding of live planar 4:2:0 pictures (Y, U, V) into access units held in memory,
// for RTSP clients of cameras whose own stream cannot be forwarded. Each access unit is one
// slice, with one set of parameter sets in front of every key frame.
//
// The output name only chooses the container whose conventions the encoder follows (global
// headers or in-band parameter sets); no file is ever made. Each access unit is taken with
// GetFrame after AddFrame and stays owned by the encoder until the next picture.
#pragma once

#include <string>
#include <vector>

#include "compat/system/BITMAPINFOHEADER.h"
#include "compat/threads/CMutexrRecursive.h"
#include "compat/threads/Handles.h"

struct AVOutputFormat;
struct AVFormatContext;
struct AVStream;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
class CDateTime;
class CFFmpeg_API;

class CFFmpegEncoder {
 public:
  CFFmpegEncoder(int width, int height, double fps, int bitRate, void* user, const char* outputName);
  virtual ~CFFmpegEncoder();
  CFFmpegEncoder(const CFFmpegEncoder&) = delete;
  CFFmpegEncoder& operator=(const CFFmpegEncoder&) = delete;

  // 1 when the encoder is ready, 0 when FFmpeg or the H.264 encoder is unavailable.
  int Initialize();
  // Encodes one picture (time is not used). 0 for a missing or empty header, a header whose
  // size is not the encoder's (the picture is dropped: it would be read with the wrong
  // size), a picture shorter than its planes, an encoder not initialised or an FFmpeg error.
  int AddFrame(tagBITMAPINFOHEADER* bih, unsigned char* data, CDateTime* time);
  // The access unit the last picture produced and its size; size 0 when that picture gave
  // none (the encoder still holds it).
  unsigned char* GetFrame(unsigned int* size);
  // The next picture is encoded as a key frame (an IDR picture with its parameter sets).
  void RequestKeyFrame();
  // 1 when the last access unit is a key frame.
  int IsKeyFrame() const { return m_bKeyFrame; }
  int DeInitialize();

  int GetWidth() const { return m_nWidth; }
  int GetHeight() const { return m_nHeight; }
  // The group of pictures the encoder uses: five seconds, at least 30 pictures.
  int GetGopSize() const;

 private:
  int AddVideoStream();
  int WriteVideo(int counter, unsigned char* data, unsigned int size);

  int m_nFps;
  int m_nWidth;
  int m_nFrameCounter = 0;
  int m_nHeight;
  int m_nBitRate;
  std::string m_strOutputName;
  int m_bInitialized = 0;
  std::vector<unsigned char> m_encoded;
  unsigned int m_nEncodedSize = 0;
  int m_bKeyFrame = 0;
  int m_bKeyFrameRequested = 0;
  CFFmpeg_API* m_pAPI;
  const AVOutputFormat* m_pOutputFormat = nullptr;
  AVFormatContext* m_pFormatContext = nullptr;
  AVStream* m_pVideoStream = nullptr;
  AVCodecContext* m_pCodecContext = nullptr;
  AVFrame* m_pPicture = nullptr;
  AVPacket* m_pPacket = nullptr;
  HANDLE m_hEvent;
  CMutexrRecursive m_mutex;
  [[maybe_unused]] void* m_pUser;
};
