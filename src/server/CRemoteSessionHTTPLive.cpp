// Live images of the HTTP session: the live commands' parameters, the image reply header, the
// frame mailbox fed by the live stream and the two load pictures. The push itself (scaling,
// encoding, pacing) is not served yet: a permitted request gets the reply header and ends.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "compat/CMemBuf.h"
#include "compat/Events.h"
#include "compat/Redirect.h"
#include "compat/VFSFunctions.h"
#include "server/CRemoteSessionHTTP.h"

namespace {

// Load pictures larger than 16 MiB are refused by GetJPEGBlobFromResource, which bounds the malloc
// below.
constexpr DWORD kMaxPictureFile = 16 * 1024 * 1024;

// The common parameters of the live commands.
void ReadLiveParameters(CHTTPRequest& r, long fpsScanLimit, long& fps, long& channel, long& quality) {
  // The last argument is a limit passed through to GetParamLong; the live command passes 512 and
  // the others 1024.
  fps = r.GetParamLong("fps=", 0, 0, fpsScanLimit);
  // "camera=" is 1-based in the request: camera=3 gives channel 2, and a missing camera gives the
  // default 1, so channel 0.
  channel = r.GetParamLong("camera=", 1, 0, 1024) - 1;
  quality = r.GetParamLong("quality=", CRemoteSessionHTTP::DEFAULT_QUALITY, 0, 1024);
}

}  // namespace

int CRemoteSessionHTTP::ParserAxisCommand() {
  ReadLiveParameters(m_request, 1024, m_nFPS, m_nChannel, m_nQuality);
  return HTTP_RESULT_LIVE;
}

int CRemoteSessionHTTP::ParserIQEyeCommand() {
  long fps = 0;
  // The common "fps=" is read into a local and discarded; this command's rate comes from
  // "snap=spush" instead.
  ReadLiveParameters(m_request, 1024, fps, m_nChannel, m_nQuality);
  float period = m_request.GetParamFloat("snap=spush", 0);
  // The period is in seconds per frame: 0.2 gives 5 fps. A missing or zero period gives 0, and a
  // period above 1 s truncates to 0.
  m_nFPS = period > 0 ? static_cast<long>(1 / period) : 0;
  // Short periods are capped: 0.01 would give 100 fps and is held at 30.
  if (m_nFPS > 30) m_nFPS = 30;
  return HTTP_RESULT_LIVE;
}

int CRemoteSessionHTTP::ParserLiveCommand() {
  ReadLiveParameters(m_request, 512, m_nFPS, m_nChannel, m_nQuality);
  return HTTP_RESULT_LIVE;
}

int CRemoteSessionHTTP::SendImageResponse() {
  std::string header = "HTTP/1.0 200 OK\r\nServer:Orvex-DVR\r\n";
  if (SocketSend(header.data(), static_cast<long>(header.size())) != static_cast<long>(header.size())) return 0;
  header = "Cache-Control: no-cache\r\n";
  if (SocketSend(header.data(), static_cast<long>(header.size())) != static_cast<long>(header.size())) return 0;
  // A rate of at least 1 fps turns the reply into a multipart stream; at 0 the reply stays a
  // single image.
  if (m_nFPS >= 1) {
    header = "Content-Type: multipart/x-mixed-replace; boundary=--ImageSeparator\r\n\r\n";
    if (SocketSend(header.data(), static_cast<long>(header.size())) != static_cast<long>(header.size())) return 0;
  }
  return 1;
}

CMemBuf* CRemoteSessionHTTP::GetImages(int, int) { return nullptr; }

void CRemoteSessionHTTP::UpdateFrame(CMemBuf* frame, CDateTime* time, int, int) { AddFrame(frame, time); }

// The mailbox holds at most one frame and takes ownership of the one given. An unread earlier
// frame is destroyed, so a slow reader only sees the newest.
void CRemoteSessionHTTP::AddFrame(CMemBuf* frame, CDateTime* time) {
  m_frameLock.Lock();
  if (m_pFrame) CMemBuf::DestroyInstance(m_pFrame);
  m_pFrame = frame;
  // A null time leaves the previous frame time in place.
  if (time) m_frameTime = *time;
  // The event is set inside the lock, so a reader woken by it finds the frame already stored.
  SetEvent(m_hFrameEvent);
  m_frameLock.UnLock();
}

// Hands ownership of the stored frame to the caller, who must destroy it. Returns nullptr when no
// frame is waiting.
CMemBuf* CRemoteSessionHTTP::GetFrame() {
  m_frameLock.Lock();
  CMemBuf* frame = m_pFrame;
  m_pFrame = nullptr;
  // The event is reset together with emptying the mailbox, so the next wait blocks until the next
  // AddFrame.
  ResetEvent(m_hFrameEvent);
  m_frameLock.UnLock();
  return frame;
}

int CRemoteSessionHTTP::SendResourceImage(long id) {
  unsigned char* data = nullptr;
  unsigned int size = 0;
  if (!GetJPEGBlobFromResource(id, data, size)) return 0;
  // The boundary line is added only when m_nFPS is nonzero, matching the multipart header sent by
  // SendImageResponse.
  int n = snprintf(m_szHeader, sizeof m_szHeader, "%sContent-Type: image/jpeg\r\nContent-Length: %d\r\n\r\n",
                   m_nFPS ? "--ImageSeparator\r\n" : "", static_cast<int>(size));
  // Short-circuits: the body is not sent if the header send came up short, and is skipped when
  // size is 0.
  int ok = n > 0 && SocketSend(m_szHeader, n) == n &&
           (size == 0 || SocketSend(data, static_cast<long>(size)) == static_cast<long>(size));
  free(data);
  return ok ? 1 : 0;
}

int CRemoteSessionHTTP::GetJPEGBlobFromResource(long id, unsigned char*& data, unsigned int& size) {
  data = nullptr;
  size = 0;
  // Any id other than RESOURCE_CPU_HIGH selects the memory picture.
  std::string path = RedirectPath(RESOURCES_DIRECTORY) + "/" + (id == RESOURCE_CPU_HIGH ? "CPU High.jpg" : "Mem High.jpg");
  VFSHANDLE* h = VFSCreateFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  // Both a null handle and INVALID_HANDLE_VALUE count as failure to open.
  if (!h || h == reinterpret_cast<VFSHANDLE*>(INVALID_HANDLE_VALUE)) return 0;
  DWORD high = 0;
  DWORD length = VFSGetFileSize(h, &high);
  int ok = 0;
  // A nonzero high word means the file is 4 GiB or more. Such files, empty files and files over
  // the cap are all refused and return 0 with data null.
  if (high == 0 && length != INVALID_FILE_SIZE && length > 0 && length <= kMaxPictureFile) {
    data = static_cast<unsigned char*>(malloc(length));
    DWORD read = 0;
    // A failed or short read frees the buffer and leaves data null and size 0, so the caller frees
    // nothing.
    if (data && VFSReadFile(h, data, length, &read, nullptr) && read == length) {
      size = length;
      ok = 1;
    } else {
      free(data);
      data = nullptr;
    }
  }
  VFSCloseHandle(h);
  return ok;
}
