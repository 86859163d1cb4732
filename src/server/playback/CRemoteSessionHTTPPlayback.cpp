// Playback commands and recorded snapshots of the HTTP session: the commands themselves live
// in PlaybackCommand and SnapShotResponse; this file gives them the session's connection,
// rights, load state and image writer.
#include <cstdio>
#include <string>

#include "CDecoder.h"
#include "common/settings/CDvrSettings.h"
#include "compat/system/CMemBuf.h"
#include "compat/system/Logger.h"
#include "compat/threads/Waits.h"
#include "recorder/media/CodecUtil.h"
#include "server/playback/CHTTPPlaybackManager.h"
#include "server/http/CRemoteSessionHTTP.h"
#include "server/http/ConvertParam.h"
#include "server/playback/PlaybackCommand.h"
#include "server/playback/SnapShotResponse.h"

// One playback manager is shared by every HTTP session object, so a playback session set up by one
// connection can be found from another.
CHTTPPlaybackManager CRemoteSessionHTTP::c_oHTTPPlayback;

// Adapts one CRemoteSessionHTTP to the IPlaybackClient calls that the playback commands make. It
// holds a reference to the session, and each command below builds it on the stack for the length
// of one call.
class CRemoteSessionHTTPPlaybackClient : public IPlaybackClient {
 public:
  explicit CRemoteSessionHTTPPlaybackClient(CRemoteSessionHTTP& session) : m_s(session) {}

  int HasCameraRight(long channel) override { return m_s.HasCameraRight(channel); }
  // Returns 0 when CPU and memory are not high, with fastMode left at 0. It returns 1 when CPU is
  // high and 2 when only memory is, and fastMode is read only in those cases.
  int LoadState(int& fastMode) override {
    int cpuHigh = 0, memHigh = 0;
    fastMode = 0;
    if (!m_s.IsCPUMemHigh(cpuHigh, memHigh)) return 0;
    fastMode = m_s.IsFastMode();
    return cpuHigh ? 1 : 2;
  }
  void ReadImageParameters() override {
    m_s.m_nQuality = m_s.m_request.GetParamLong("quality=", CRemoteSessionHTTP::DEFAULT_QUALITY, 0, 1024);
    m_s.ParserResolution("resolution=");
  }
  void SetFps(long fps) override { m_s.m_nFPS = fps; }
  int SendImageResponse() override { return m_s.SendImageResponse(); }
  int SendImage(CMemBuf* image, int doubled, const CString& prefix) override {
    return m_s.SendImage(image, doubled, prefix);
  }
  int SendRawImage(CMemBuf* image, int doubled, const CString& prefix) override {
    return m_s.SendRawImage(image, doubled, prefix);
  }
  // True only when the stop event is signalled within ms; a timeout gives false.
  bool WaitStop(long ms) override {
    return WaitForSingleObject(m_s.GetStopEvent(), static_cast<DWORD>(ms)) == WAIT_OBJECT_0;
  }
  int CloseChannelFile(long channel) override { return m_s.CloseChannelFile(channel); }
  int SendText(const char* text) override { return Send(text, static_cast<long>(strlen(text))); }
  int SendHTML(const char* status, const char* text, int flag) override { return m_s.SendHTML(status, text, flag); }

 private:
  int Send(const void* data, long n) {
    // Zero bytes count as sent; otherwise success needs the full length sent in one SocketSend
    // call.
    return n == 0 || m_s.SocketSend(const_cast<void*>(data), n) == n ? 1 : 0;
  }

  CRemoteSessionHTTP& m_s;
};

int CRemoteSessionHTTP::ParserPlaybackCommand() {
  m_strTitle = "Playback";
  CRemoteSessionHTTPPlaybackClient client(*this);
  CString reply;
  // Whatever the code, the command's reply text becomes the session's response.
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
  // Reads the IP port data from a fresh settings object on each call.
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
