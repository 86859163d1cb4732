// Live images of the HTTP session: the live commands' parameters, the image reply, the push
// (the session registers with the camera's live stream, which drops decoded pictures into a
// one-frame mailbox; the request thread scales, encodes and sends them), single pictures (the
// stream's newest while fresh, else the next one as a push would get it), and the two load
// pictures.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "compat/system/CMemBuf.h"
#include "compat/threads/Events.h"
#include "compat/system/Logger.h"
#include "compat/system/Redirect.h"
#include "compat/files/VFSFunctions.h"
#include "compat/threads/Waits.h"
#include "recorder/media/MMXLib.h"
#include "server/http/CHTTPDThrottleControl.h"
#include "server/http/CHTTPDaemon.h"
#include "server/http/ChannelIndex.h"
#include "server/live/CLiveVideoStream.h"
#include "server/http/CRemoteSessionHTTP.h"
#include "server/live/LivePushRules.h"

namespace {

// Upper bound for a load picture read into memory: 16 MiB, that is 16,777,216 bytes.
constexpr DWORD kMaxPictureFile = 16 * 1024 * 1024;
// A push waits at most 10 s for the next frame; a longer silence ends the push like a stop does.
constexpr DWORD kFrameWaitMs = 10000;
// While the throttle refuses, it is asked again every 10 ms, and the stop event is checked between
// tries.
constexpr DWORD kThrottleRetryMs = 10;
constexpr const char* kLogSource = "RemoteSessionHTTP";
constexpr const char* kResolutionChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr const char* kNotAvailableText = "Camera is not available";

// The problem is only logged at level 3 with the caller's line and function; the caller goes on.
void IgnoredAssert(int line, const char* function) {
  LogOutputLevel(3, kLogSource, line, function, "ORVEX Ignored Assert");
}

// The common parameters of the live commands.
void ReadLiveParameters(CHTTPRequest& r, long& channel, long& quality) {
  // The request counts cameras from 1 and the session from 0: camera=1, or a missing camera
  // (default 1), gives channel 0.
  channel = r.GetParamLong("camera=", 1, 0, 1024) - 1;
  quality = r.GetParamLong("quality=", CRemoteSessionHTTP::DEFAULT_QUALITY, 0, 1024);
}

// A planar 4:2:0 picture the buffer really holds: its size from the header, bounded by the
// buffer.
bool HoldsPicture(CMemBuf* buffer, const tagBITMAPINFOHEADER* header) {
  // Width must be 1 to 25600 and height nonzero within ±9600; a negative (top-down) height is
  // accepted.
  if (!header || header->biWidth <= 0 || header->biHeight == 0 || header->biWidth > 25600 ||
      header->biHeight > 9600 || header->biHeight < -9600)
    return false;
  // Computed in 64 bits so the product cannot overflow; 1920x1080 needs 1920*1080*3/2 = 3,110,400
  // bytes.
  const unsigned long long w = static_cast<unsigned long long>(header->biWidth);
  const unsigned long long h = static_cast<unsigned long long>(header->biHeight < 0 ? -header->biHeight : header->biHeight);
  return buffer->GetBufferSize() >= w * h * 3 / 2;
}

// Grows a work buffer allocated with malloc (the destructor frees it).
unsigned char* Grow(unsigned char*& buffer, unsigned int& size, unsigned int needed) {
  // Never shrinks. On a failed realloc the old buffer and size are left as they were, so the
  // destructor still frees them.
  if (size >= needed && buffer) return buffer;
  auto* grown = static_cast<unsigned char*>(realloc(buffer, needed));
  if (!grown) return nullptr;
  buffer = grown;
  size = needed;
  return buffer;
}

}  // namespace

// ---- Parameters ------------------------------------------------------------------------------

int CRemoteSessionHTTP::ParserAxisCommand() {
  // An fps of 0 asks for a single picture (see GetImages).
  m_nFPS = m_request.GetParamLong("fps=", 0, 0, 1024);
  ReadLiveParameters(m_request, m_nChannel, m_nQuality);
  ParserResolution("resolution=");
  return HTTP_RESULT_LIVE;
}

int CRemoteSessionHTTP::ParserIQEyeCommand() {
  ReadLiveParameters(m_request, m_nChannel, m_nQuality);
  // This dialect gives its push rate as a float in snap=spush, turned into a frame rate by
  // SnapPushFPS.
  m_nFPS = SnapPushFPS(m_request.GetParamFloat("snap=spush", 0));
  ParserResolution("ds=");
  return HTTP_RESULT_LIVE;
}

int CRemoteSessionHTTP::ParserLiveCommand() {
  m_nFPS = m_request.GetParamLong("fps=", 0, 0, 512);
  ReadLiveParameters(m_request, m_nChannel, m_nQuality);
  ParserResolution("resolution=");
  return HTTP_RESULT_LIVE;
}

void CRemoteSessionHTTP::ParserResolution(const char* name) {
  // A target of 0 left here is worked out later from the first picture's size by GetCustomSize.
  const LiveResolution r = ParseLiveResolution(m_request.GetParamString(name, kResolutionChars));
  m_nResolution = r.mode;
  m_nRequestWidth = r.width;
  m_nRequestHeight = r.height;
  m_nTargetSize = r.target;
}

int CRemoteSessionHTTP::IsNumberic(CString text) { return ::IsNumberic(text); }

// ---- Reply header and delivery ---------------------------------------------------------------

int CRemoteSessionHTTP::SendImageResponse() {
  // Success only when the whole header went out; a short send counts as failure.
  std::string header = LiveReplyHeader(m_nFPS);
  return SocketSend(header.data(), static_cast<long>(header.size())) == static_cast<long>(header.size());
}

// Picks one of four ways: the brief JPEG, the fresh newest picture, one picture from GetImage, or
// the push loop. With returnOnly the picture is returned instead of sent, and the caller owns it.
CMemBuf* CRemoteSessionHTTP::GetImages(int returnOnly, int brief) {
  // The same camera the request was checked for, however its number was written.
  const long index = ChannelIndex(m_nChannel);
  // No daemon or a negative index is treated as an unavailable camera.
  CLiveVideoStream* feed = m_pDaemon && index >= 0 ? m_pDaemon->GetFeed(index) : nullptr;
  if (!feed) {
    if (!returnOnly) SendMessagePage(kNotAvailableText);
    return nullptr;
  }
  if (brief) {
    // The stream's ready JPEG is sent with its own part header placed in m_szHeader for SendJPEG;
    // this path always returns null.
    CMemBuf* jpeg = feed->BriefJPEG(index);
    if (jpeg) {
      const std::string part = LivePartHeader(m_nFPS, static_cast<long>(jpeg->GetBufferSize()));
      snprintf(m_szHeader, sizeof m_szHeader, "%s", part.c_str());
      SendJPEG(jpeg);
    }
    return nullptr;
  }
  // Only for a sent single picture (fps 0); returnOnly callers get their picture from the paths
  // below.
  if (m_nFPS == 0 && !returnOnly) {
    // A running stream's newest picture, while fresh, is the next one in all but name: sent at
    // once, with the JPEG the viewers of that size and quality share.
    if (CMemBuf* latest = feed->GetLatestPicture()) {
      // The flag is on only around this call, so SendImage uses the shared encoding for it and for
      // no later picture.
      m_bSharedEncode = true;
      SendImage(latest, 0, "");
      m_bSharedEncode = false;
      return nullptr;
    }
  }
  // Without fast mode an fps of 0 or 1 gets one picture; fps 0 lands here when the newest picture
  // was not fresh.
  if (!IsFastMode() && m_nFPS < 2) {
    CMemBuf* picture = feed->GetImage();
    if (!picture || returnOnly) return picture;
    SendImage(picture, 0, "");
    return nullptr;
  }

  CSessionInfo info;
  GetSessionInfo(&info);
  // The peer's address and port are handed to the stream before the session registers for frames.
  feed->SetForwardSockaddr(m_nPeerIP, static_cast<unsigned short>(info.dwPort));
  // From here on the stream calls UpdateFrame, which fills the one-frame mailbox and signals
  // m_hFrameEvent.
  feed->RegisterSession(this, 1, 1);
  CMemBuf* result = nullptr;
  int sent = 1;
  m_bSharedEncode = true;
  do {
    HANDLE events[2] = {m_hStopEvent, m_hFrameEvent};
    // Only the frame event goes on; the stop event, the 10 s timeout and a failed wait all end the
    // loop.
    if (WaitForMultipleObjects(2, events, FALSE, kFrameWaitMs) != WAIT_OBJECT_0 + 1) break;
    if (returnOnly) {
      // The first frame is taken and returned; the caller then owns it.
      result = GetFrame();
      break;
    }
    // SendImage releases the frame whatever happens, and returns 1 for a null frame. The loop ends
    // after one frame when fps is 0, or when a send fails.
    sent = SendImage(GetFrame(), 0, "");
  } while (m_nFPS != 0 && sent);
  m_bSharedEncode = false;
  // Unregistered before the mailbox is emptied, so a frame added while the loop ended is still
  // released below.
  feed->UnregisterSession(this, 1, 1);
  // A frame that came in after the last one taken is not sent: let it go now.
  CMemBuf* left = GetFrame();
  if (left) CMemBuf::DestroyInstance(left);
  return result;
}

void CRemoteSessionHTTP::UpdateFrame(CMemBuf* frame, CDateTime* time, int, int) {
  m_frameLock.Lock();
  // Read under the frame lock, since AddFrame writes m_frameTime under it; with no time the
  // elapsed time counts as 0.
  const long elapsed = time ? time->DifferenceInMillis(m_frameTime, 0) : 0;
  const bool keep = KeepLiveFrame(m_nFPS, elapsed);
  m_frameLock.UnLock();
  // KeepLiveFrame thins frames by fps and elapsed time; a dropped frame is still this session's
  // reference and is released here.
  if (!keep) {
    CMemBuf::DestroyInstance(frame);
    return;
  }
  // A missing or empty time is only logged; the frame is still kept, and m_frameTime stays
  // unchanged when time is null.
  if (!time || time->IsEmpty()) IgnoredAssert(__LINE__, "UpdateFrame");
  AddFrame(frame, time);
}

void CRemoteSessionHTTP::AddFrame(CMemBuf* frame, CDateTime* time) {
  // The mailbox holds one frame: a newer frame replaces the older one.
  m_frameLock.Lock();
  // The frame still waiting was never sent: only the newest is worth sending.
  if (m_pFrame) CMemBuf::DestroyInstance(m_pFrame);
  m_pFrame = frame;
  if (time) m_frameTime = *time;
  // Set under the same lock GetFrame resets it under, so the event and the mailbox change
  // together.
  SetEvent(m_hFrameEvent);
  m_frameLock.UnLock();
}

// Hands the waiting frame to the caller, who then releases it; null when the mailbox is empty. The
// event is reset so the next wait blocks until a new frame.
CMemBuf* CRemoteSessionHTTP::GetFrame() {
  m_frameLock.Lock();
  CMemBuf* frame = m_pFrame;
  m_pFrame = nullptr;
  ResetEvent(m_hFrameEvent);
  m_frameLock.UnLock();
  return frame;
}

// ---- Sending -----------------------------------------------------------------------------------

long CRemoteSessionHTTP::EncodeJPEG(tagBITMAPINFOHEADER* header, unsigned char* picture, unsigned char*& output) {
  // The output length includes a BITMAPINFOHEADER in front of the JPEG bytes; SendImage skips it.
  return m_JPEGEncoder.Encode(header, picture, output, m_nQuality, static_cast<eFrameType>(1));
}

// Always releases the buffer. Returns 0 only when a send fails; a null, unusable or throttled-out
// picture, or an exception, returns 1.
int CRemoteSessionHTTP::SendImage(CMemBuf* buffer, int doubled, CString prefix) {
  if (!buffer) return 1;
  int result = 1;
  try {
    tagBITMAPINFOHEADER* header = buffer->GetBih();
    unsigned char* picture = buffer->GetBuffer();
    // A picture whose buffer is shorter than its header says is not read.
    if (HoldsPicture(buffer, header) && ThrottleControl(header->biSizeImage, doubled)) {
      unsigned char* output = nullptr;
      long n = 0;
      // Scaled and encoded by this session's settings.
      auto encode = [&] {
        // Aspect first, then scaling; each may point header at a session member, and a failed step
        // gives n 0, so nothing is sent.
        picture = AspectImage(header, picture);
        if (picture) picture = ResizeImage(header, picture);
        n = picture ? EncodeJPEG(header, picture, output) : 0;
      };
      CMemBuf::Derived shared;
      if (m_bSharedEncode) {
        // A live picture reaches every viewer of the camera in the same buffer: viewers asking
        // for the same size and quality send the same bytes, encoded once by the first of them.
        char key[96];
        // The key holds every setting that changes the bytes: quality 50 with no resolution gives
        // "jpeg 50 0 0 0 0".
        snprintf(key, sizeof key, "jpeg %ld %ld %ld %ld %ld", m_nQuality, m_nResolution, m_nRequestWidth,
                 m_nRequestHeight, m_nTargetSize);
        // The lambda copies the encoder's output; a failed encode gives an empty vector, so n is 0
        // and nothing is sent.
        shared = buffer->GetDerived(key, [&] {
          encode();
          return n > 0 && output ? std::vector<unsigned char>(output, output + n) : std::vector<unsigned char>();
        });
        // Points into the shared copy, which lives until this block ends and so outlasts the sends
        // below.
        output = const_cast<unsigned char*>(shared->data());
        n = static_cast<long>(shared->size());
      } else {
        encode();
      }
      // More than the header is needed for at least one JPEG byte to be sent.
      if (n > static_cast<long>(sizeof(tagBITMAPINFOHEADER)) && output) {
        const long jpegLength = n - static_cast<long>(sizeof(tagBITMAPINFOHEADER));
        // Browsers never get the prefix; otherwise the part length counts it: a 20000-byte JPEG
        // with a 12-byte prefix is announced as 20012.
        const bool withPrefix = !prefix.IsEmpty() && !m_nFromBrowser;
        const std::string part = LivePartHeader(m_nFPS, jpegLength + (withPrefix ? prefix.GetLength() : 0));
        result = SocketSend(const_cast<char*>(part.data()), static_cast<long>(part.size())) == static_cast<long>(part.size());
        if (result && withPrefix)
          result = SocketSend(const_cast<char*>(prefix.GetString()), prefix.GetLength()) == prefix.GetLength();
        // Each send runs only when the one before went out whole.
        if (result) result = SocketSend(output + sizeof(tagBITMAPINFOHEADER), jpegLength) == jpegLength;
      }
    }
  } catch (...) {
    IgnoredAssert(__LINE__, "SendImage");
    // An exception counts as success, so a push goes on with the next frame.
    result = 1;
  }
  // Released on every path, sent or skipped.
  CMemBuf::DestroyInstance(buffer);
  RefreshSessionInfo(0, 0, 0);
  return result;
}

// The buffer goes out as it is, with RAW_FRAME_CONTENT_TYPE: no throttle, scaling or encoding.
// Returns 0 only when a send fails.
int CRemoteSessionHTTP::SendRawImage(CMemBuf* buffer, int, CString prefix) {
  if (!buffer) return 1;
  int result = 1;
  try {
    const long size = static_cast<long>(buffer->GetBufferSize());
    if (size > 0) {
      // Framed as a JPEG part is: the lines end the reply header of a single frame and
      // separate the parts of a push, and the length counts the prefix.
      const bool withPrefix = !prefix.IsEmpty() && !m_nFromBrowser;
      const std::string part =
          LivePartHeader(m_nFPS, size + (withPrefix ? prefix.GetLength() : 0), RAW_FRAME_CONTENT_TYPE);
      result = SocketSend(const_cast<char*>(part.data()), static_cast<long>(part.size())) ==
               static_cast<long>(part.size());
      if (result && withPrefix)
        result = SocketSend(const_cast<char*>(prefix.GetString()), prefix.GetLength()) == prefix.GetLength();
      if (result) result = SocketSend(buffer->GetBuffer(), size) == size;
    }
  } catch (...) {
    IgnoredAssert(__LINE__, "SendRawImage");
    result = 1;
  }
  CMemBuf::DestroyInstance(buffer);
  RefreshSessionInfo(0, 0, 0);
  return result;
}

int CRemoteSessionHTTP::SendJPEG(CMemBuf* buffer) {
  if (!buffer) return 1;
  int result = 1;
  try {
    // strnlen keeps the header length within m_szHeader even without a terminating zero.
    const long header = static_cast<long>(strnlen(m_szHeader, sizeof m_szHeader));
    // Never more than the buffer holds, whatever its header claims.
    long size = buffer->GetBih() ? static_cast<long>(buffer->GetBih()->biSizeImage) : 0;
    // A header claiming 50000 bytes over a 40000-byte buffer sends 40000.
    if (size > static_cast<long>(buffer->GetBufferSize())) size = static_cast<long>(buffer->GetBufferSize());
    result = SocketSend(m_szHeader, header) == header;
    if (result && size > 0) result = SocketSend(buffer->GetBuffer(), size) == size;
  } catch (...) {
    IgnoredAssert(__LINE__, "SendJPEG");
    result = 1;
  }
  CMemBuf::DestroyInstance(buffer);
  RefreshSessionInfo(0, 0, 0);
  return result;
}

// ---- Scaling -----------------------------------------------------------------------------------

CMemBuf* CRemoteSessionHTTP::ProcessImage(CMemBuf* buffer) {
  // Returns either the given buffer or a new one that replaces it (the given one then released);
  // the caller always owns exactly one. An unusable or unchanged picture comes back as given.
  if (!buffer) return nullptr;
  tagBITMAPINFOHEADER* header = buffer->GetBih();
  if (!HoldsPicture(buffer, header)) return buffer;
  unsigned char* original = buffer->GetBuffer();
  unsigned char* picture = AspectImage(header, original);
  // Resolution mode 0 means no scaling; only the aspect step applies.
  if (picture && m_nResolution != 0) picture = ResizeImage(header, picture);
  if (!picture || picture == original) return buffer;
  CMemBuf* result = nullptr;
  // Copied because picture points into a session work buffer that the next scaling overwrites.
  CMemBuf::GetInstance(result, header->biSizeImage, nullptr);
  // An allocation short of the picture's size keeps the original buffer.
  if (result->GetBufferSize() < header->biSizeImage) {
    CMemBuf::DestroyInstance(result);
    return buffer;
  }
  memcpy(result->GetBuffer(), picture, header->biSizeImage);
  // The scaled header goes with the copy, so its size and dimensions match the bytes.
  result->SetBih(header);
  CMemBuf::DestroyInstance(buffer);
  return result;
}

long CRemoteSessionHTTP::GetCustomSize(tagBITMAPINFOHEADER* header) {
  // A positive target is kept once set; otherwise it is computed once from the first picture's
  // width and absolute height and cached.
  if (m_nTargetSize > 0 || !header) return m_nTargetSize;
  LiveResolution r;
  r.mode = m_nResolution;
  r.width = m_nRequestWidth;
  r.height = m_nRequestHeight;
  r.target = m_nTargetSize;
  m_nTargetSize = LiveTargetSize(r, header->biWidth, header->biHeight < 0 ? -header->biHeight : header->biHeight);
  return m_nTargetSize;
}

unsigned char* CRemoteSessionHTTP::ResizeImage(tagBITMAPINFOHEADER*& header, unsigned char* picture) {
  const int W = header->biWidth;
  const int H = header->biHeight < 0 ? -header->biHeight : header->biHeight;
  // Only mode 100 uses a target size; other modes pass 0.
  const long target = m_nResolution == 100 ? GetCustomSize(header) : 0;
  int w, h;
  // When LiveScaledSize says no scaling is needed, the picture and header come back unchanged.
  if (!LiveScaledSize(m_nResolution, target, W, H, w, h)) return picture;
  // 4:2:0 size: 640x480 needs 640*480*3/2 = 460,800 bytes.
  const unsigned int size = static_cast<unsigned int>(w) * static_cast<unsigned int>(h) * 3 / 2;
  if (!Grow(m_pResizeBuffer, m_nResizeBufferSize, size)) return nullptr;
  // A failed grow or resize returns null, which callers treat as nothing to send.
  if (ResizeYV12Image(picture, W, H, m_pResizeBuffer, w, h, 0, 1, 0) != 0) return nullptr;
  // The caller's header pointer is redirected to a member copy, valid until this session scales
  // again.
  m_scaledHeader = *header;
  m_scaledHeader.biWidth = w;
  m_scaledHeader.biHeight = h;
  m_scaledHeader.biSizeImage = size;
  header = &m_scaledHeader;
  return m_pResizeBuffer;
}

unsigned char* CRemoteSessionHTTP::AspectImage(tagBITMAPINFOHEADER*& header, unsigned char* picture) {
  // Only a height scale factor of 2 doubles the height: 704x240 becomes 704x480, 704*480*3/2 =
  // 506,880 bytes.
  if (HeightScaleFactor(header) != 2) return picture;
  const int W = header->biWidth;
  const int H = header->biHeight < 0 ? -header->biHeight : header->biHeight;
  const unsigned int size = static_cast<unsigned int>(W) * static_cast<unsigned int>(2 * H) * 3 / 2;
  if (!Grow(m_pAspectBuffer, m_nAspectBufferSize, size)) return nullptr;
  if (ResizeYV12Image(picture, W, H, m_pAspectBuffer, W, 2 * H, 1, 1, 0) != 0) return nullptr;
  m_aspectHeader = *header;
  m_aspectHeader.biHeight = 2 * H;
  m_aspectHeader.biSizeImage = size;
  header = &m_aspectHeader;
  return m_pAspectBuffer;
}

// Without a throttle every picture passes. Otherwise Process is retried until it returns 0;
// returns 0 when the stop event is signalled or the wait fails.
int CRemoteSessionHTTP::ThrottleControl(unsigned int bytes, int doubled) {
  if (!m_pThrottle) return 1;
  const unsigned int amount = LiveThrottleAmount(m_nResolution, m_nTargetSize, bytes, doubled);
  while (m_pThrottle->Process(amount) != 0) {
    if (WaitForSingleObject(m_hStopEvent, kThrottleRetryMs) != WAIT_TIMEOUT) return 0;
  }
  return 1;
}

// ---- Load pictures -----------------------------------------------------------------------------

int CRemoteSessionHTTP::SendResourceImage(long id) {
  // Sent as one part; returns 0 when the file cannot be read or a send fails.
  unsigned char* data = nullptr;
  unsigned int size = 0;
  if (!GetJPEGBlobFromResource(id, data, size)) return 0;
  const std::string part = LivePartHeader(m_nFPS, static_cast<long>(size));
  int ok = SocketSend(const_cast<char*>(part.data()), static_cast<long>(part.size())) == static_cast<long>(part.size()) &&
           (size == 0 || SocketSend(data, static_cast<long>(size)) == static_cast<long>(size));
  // Freed with free because GetJPEGBlobFromResource allocates with malloc.
  free(data);
  return ok ? 1 : 0;
}

int CRemoteSessionHTTP::GetJPEGBlobFromResource(long id, unsigned char*& data, unsigned int& size) {
  data = nullptr;
  size = 0;
  // Any id other than RESOURCE_CPU_HIGH gives the memory picture.
  std::string path = RedirectPath(RESOURCES_DIRECTORY) + "/" + (id == RESOURCE_CPU_HIGH ? "CPU High.jpg" : "Mem High.jpg");
  VFSHANDLE* h = VFSCreateFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  // Both a null handle and INVALID_HANDLE_VALUE count as failure.
  if (!h || h == reinterpret_cast<VFSHANDLE*>(INVALID_HANDLE_VALUE)) return 0;
  DWORD high = 0;
  DWORD length = VFSGetFileSize(h, &high);
  int ok = 0;
  // Refuses files of 4 GiB or more (nonzero high part), size errors, empty files and files over 16
  // MiB.
  if (high == 0 && length != INVALID_FILE_SIZE && length > 0 && length <= kMaxPictureFile) {
    data = static_cast<unsigned char*>(malloc(length));
    DWORD read = 0;
    // A short read counts as failure: data is freed and the outputs stay null and 0.
    if (data && VFSReadFile(h, data, length, &read, nullptr) && read == length) {
      size = length;
      ok = 1;
    } else {
      free(data);
      data = nullptr;
    }
  }
  // Closed on every path once the file was opened.
  VFSCloseHandle(h);
  return ok;
}
