// Playback commands and recorded snapshots of the HTTP session: the commands themselves live
// in PlaybackCommand and SnapShotResponse; this file gives them the session's connection,
// rights, load state and image parts.
#include <cstdio>
#include <string>

#include "CDecoder.h"
#include "common/CDvrSettings.h"
#include "compat/CMemBuf.h"
#include "compat/Logger.h"
#include "compat/Waits.h"
#include "recorder/CodecUtil.h"
#include "server/CHTTPPlaybackManager.h"
#include "server/CRemoteSessionHTTP.h"
#include "server/ConvertParam.h"
#include "server/PlaybackCommand.h"
#include "server/SnapShotResponse.h"

CHTTPPlaybackManager CRemoteSessionHTTP::c_oHTTPPlayback;

class CRemoteSessionHTTPPlaybackClient : public IPlaybackClient {
 public:
  explicit CRemoteSessionHTTPPlaybackClient(CRemoteSessionHTTP& session) : m_s(session) {}

  int HasCameraRight(long channel) override { return m_s.HasCameraRight(channel); }
  int LoadState(int& fastMode) override {
    int cpuHigh = 0, memHigh = 0;
    fastMode = 0;
    if (!m_s.IsCPUMemHigh(cpuHigh, memHigh)) return 0;
    fastMode = m_s.IsFastMode();
    return cpuHigh ? 1 : 2;
  }
  void ReadImageParameters() override {
    // The picture size ("resolution=") follows the live images' scaling once that is served;
    // until then pictures go out at their recorded size.
    m_s.m_nQuality = m_s.m_request.GetParamLong("quality=", CRemoteSessionHTTP::DEFAULT_QUALITY, 0, 1024);
  }
  void SetFps(long fps) override { m_s.m_nFPS = fps; }
  int SendImageResponse() override { return m_s.SendImageResponse(); }
  int SendImage(CMemBuf* image, int, const CString& prefix) override { return SendPart(image, false, prefix); }
  int SendRawImage(CMemBuf* image, int, const CString& prefix) override { return SendPart(image, true, prefix); }
  bool WaitStop(long ms) override {
    return WaitForSingleObject(m_s.GetStopEvent(), static_cast<DWORD>(ms)) == WAIT_OBJECT_0;
  }
  int CloseChannelFile(long channel) override { return m_s.CloseChannelFile(channel); }
  int SendText(const char* text) override { return Send(text, static_cast<long>(strlen(text))); }
  int SendHTML(const char* status, const char* text, int flag) override { return m_s.SendHTML(status, text, flag); }

 private:
  int Send(const void* data, long n) {
    return n == 0 || m_s.SocketSend(const_cast<void*>(data), n) == n ? 1 : 0;
  }

  // One image part. A decoded picture goes out as JPEG at the request's quality under its
  // part header (the separator when pushing); a raw frame after the header text as it stands.
  // The frame's text goes ahead of the image unless the client is a browser. 0 only when the
  // connection failed.
  int SendPart(CMemBuf* image, bool raw, const CString& prefix) {
    const bool withPrefix = !prefix.IsEmpty() && m_s.m_request.GetParamLong("fromBrowser=", 0, 0, 1024) == 0;
    int ok = 1;
    if (raw) {
      ok = Send(m_s.m_szHeader, static_cast<long>(strnlen(m_s.m_szHeader, sizeof m_s.m_szHeader))) &&
           (!withPrefix || Send(prefix.GetString(), prefix.GetLength())) &&
           Send(image->GetBuffer(), static_cast<long>(image->GetBufferSize()));
    } else if (tagBITMAPINFOHEADER* header = image->GetBih()) {
      unsigned char* jpeg = nullptr;
      const long n =
          m_s.m_JPEGEncoder.Encode(header, image->GetBuffer(), jpeg, m_s.m_nQuality, static_cast<eFrameType>(1));
      if (n > 40 && jpeg) {
        const long length = n - 40 + (withPrefix ? prefix.GetLength() : 0);
        const int h = snprintf(m_s.m_szHeader, sizeof m_s.m_szHeader,
                               "%sContent-Type: image/jpeg\r\nContent-Length: %d\r\n\r\n",
                               m_s.m_nFPS ? "--ImageSeparator\r\n" : "", static_cast<int>(length));
        ok = h > 0 && Send(m_s.m_szHeader, h) && (!withPrefix || Send(prefix.GetString(), prefix.GetLength())) &&
             Send(jpeg + 40, n - 40);
      }
    }
    CMemBuf::DestroyInstance(image);
    m_s.RefreshSessionInfo(0, 0, 0);
    return ok;
  }

  CRemoteSessionHTTP& m_s;
};

int CRemoteSessionHTTP::ParserPlaybackCommand() {
  m_strTitle = "Playback";
  CRemoteSessionHTTPPlaybackClient client(*this);
  CString reply;
  const int code = ::ParserPlaybackCommand(m_request, c_oHTTPPlayback, client, reply);
  m_strResponse = reply;
  return code;
}

int CRemoteSessionHTTP::PlaybackGetImages() {
  CRemoteSessionHTTPPlaybackClient client(*this);
  CString reply;
  const int code = ::PlaybackImages(m_request, c_oHTTPPlayback, client, reply);
  m_strResponse = reply;
  return code;
}

int CRemoteSessionHTTP::GetPlaybackImages(long& frame, int first) {
  CRemoteSessionHTTPPlaybackClient client(*this);
  CString reply;
  const int result = ::GetPlaybackImages(m_request, c_oHTTPPlayback, client, frame, first, reply);
  m_strResponse = reply;
  return result;
}

int CRemoteSessionHTTP::GetKeyFrameInterval() { return ::GetKeyFrameInterval(m_request, c_oHTTPPlayback); }

int CRemoteSessionHTTP::GetNewStep(int step) { return ::GetNewStep(step); }

int CRemoteSessionHTTP::CloseChannelFile(long channel) {
  CDvrSettings settings;
  return ::CloseChannelFile(channel, settings.GetIPPortData());
}

int CRemoteSessionHTTP::SendSnapShotResponse() {
  CRemoteSessionHTTPPlaybackClient client(*this);
  return ::SendSnapShotResponse(m_request, client);
}

int CRemoteSessionHTTP::SendSnapShotImageResponse(const char* status) {
  CRemoteSessionHTTPPlaybackClient client(*this);
  return ::SendSnapShotImageResponse(client, status);
}

int CRemoteSessionHTTP::GetRGBMemmoryWithText(CString text, void** block, CDecoder* decoder) {
  return ::GetRGBMemmoryWithText(text, block, decoder);
}
