// The HTTP session: one accepted connection, one request. Its thread reads the request,
// authenticates it, maps the URL through an ordered prefix table to a numbered result code,
// lets the command's handler work, sends the reply that belongs to the code and closes.
//
// The dispatch, the pages and the reply framing live in CRemoteSessionHTTP.cpp; each group of
// command handlers has a file of its own (CRemoteSessionHTTPLive.cpp, ...Playback.cpp,
// ...Rtmp.cpp, ...Local.cpp, ...Receipt.cpp, ...XML.cpp, ...QPOS.cpp, ...Heatmap.cpp).
//
// Rights: every command that names a camera asks HasCameraRight (or CheckLiveChannel for the
// live check) before it touches the camera; the rights array is never indexed by a request
// value directly. JSONP callbacks are checked with IsSafeCallbackName before they are echoed.
//
// Locks: the frame lock guards the pending frame, its time and the frame event (UpdateFrame
// runs on the live stream's thread); everything else belongs to the request thread.
#pragma once

#include <functional>

#include "CJPEG_Encoder.h"
#include "compat/system/BITMAPINFOHEADER.h"
#include "compat/time/CDateTime.h"
#include "compat/threads/CMutexrRecursive.h"
#include "compat/strings/CString.h"
#include "compat/system/Win32Types.h"
#include "server/http/CHTTPRequest.h"
#include "server/http/CRemoteSession.h"
#include "server/http/_Authentication_Permissions.h"

class CHTTPDaemon;
class CHTTPDThrottleControl;
class CHTTPPlaybackManager;
class CMemBuf;
class CFastParser;
class CFastRequest;
class CDecoder;
namespace POS {
struct CQposSearchCriteria;
}

// Pages of the resources directory.
enum _HTTPPage {
  HTTP_PAGE_DEFAULT = 0,                 // "default.html"
  HTTP_PAGE_PLAYER = 1,                  // "player.html"
  HTTP_PAGE_VIEWER = 2,                  // "viewer.html"
  HTTP_PAGE_PLAYEREX = 3,                // "playerex.html"
  HTTP_PAGE_RUD_LIVE = 4,                // "RUDLive.html"
  HTTP_PAGE_RUD_PLAYBACK = 5,            // "RUDPlayback.html"
  HTTP_PAGE_RUD_RECEIPT_PLAYBACK = 6,    // "RUDReceiptPlayback.html"
};

// Result codes of ParserRequest and of the handlers: what the request thread sends.
enum tagEnumHTTPResult {
  HTTP_RESULT_NONE = 0,              // nothing (the handler failed before any reply)
  HTTP_RESULT_ROOT = 1,              // the root page
  HTTP_RESULT_LIVE = 2,              // image reply header, then the live push
  HTTP_RESULT_UNAUTHORIZED = 3,      // 401 page with the challenge
  HTTP_RESULT_NOT_AVAILABLE = 6,     // "Camera is not available"
  HTTP_RESULT_NO_PERMISSION = 7,     // "You do not have permission on this camera"
  HTTP_RESULT_XML = 8,               // the server XML
  HTTP_RESULT_TEXT_PAGE = 9,         // message page with the reply text
  HTTP_RESULT_TEXT = 10,             // the reply text as the body
  HTTP_RESULT_SENT = 11,             // images already streamed
  HTTP_RESULT_PLAYER = 12,           // "player.html"
  HTTP_RESULT_NAMED_PAGE = 13,       // the page named in the URL
  HTTP_RESULT_VIEWER = 14,           // "viewer.html"
  HTTP_RESULT_PLAYEREX = 15,         // "playerex.html"
  HTTP_RESULT_LOAD_DENIED = 16,      // "CPU/Memory usage is high on remotehost, request is denied."
  HTTP_RESULT_JSONP = 17,            // the reply text (a JSONP call) as the body
  HTTP_RESULT_HEATMAP_SENT = 18,     // heatmap picture already sent
  HTTP_RESULT_NO_HEATMAP = 19,       // "204 No Content" page
  HTTP_RESULT_POS = 20,              // handlers that sent their own reply: 20 .. 27, 30, 31
  HTTP_RESULT_ALARM = 21,
  HTTP_RESULT_DIO = 22,
  HTTP_RESULT_RUD_LIVE = 23,         // "RUDLive.html"
  HTTP_RESULT_RUD_PLAYBACK = 24,     // "RUDPlayback.html"
  HTTP_RESULT_RECEIPT_PAGE = 25,
  HTTP_RESULT_RECEIPT_METADATA = 26,
  HTTP_RESULT_QPOS = 27,
  HTTP_RESULT_CPU_HIGH = 28,         // image reply header, then "CPU High.jpg"
  HTTP_RESULT_MEM_HIGH = 29,         // image reply header, then "Mem High.jpg"
  HTTP_RESULT_SERIAL = 30,
  HTTP_RESULT_SNAPSHOT = 31,
  HTTP_RESULT_RTMP_START = 32,       // RtmpPushResponse
  HTTP_RESULT_RTMP_STOP = 33,        // StopRtmpResponse
};

class CRemoteSessionHTTP : public CRemoteSession {
 public:
  static const char* const HTTP_HTML_HEADER;
  static const char* const HTML_RESPONSE;
  static const char* const HTML_CHANNEL_LIVE_COMMON;
  // The pages and pictures of the installation (opened through RedirectPath).
  static constexpr const char* RESOURCES_DIRECTORY = "/opt/Dunmere/ORVEX/resources";
  static constexpr long REQUEST_TIMEOUT_MS = 10000;
  static constexpr long DEFAULT_QUALITY = 75;
  static constexpr long HEADER_BUFFER_SIZE = 1024;
  static constexpr int SESSION_TYPE_HTTP = 5;
  // Resource ids of the two load pictures.
  static constexpr long RESOURCE_CPU_HIGH = 109;
  static constexpr long RESOURCE_MEM_HIGH = 110;

  // The process-wide table of playback sessions.
  static CHTTPPlaybackManager c_oHTTPPlayback;

  CRemoteSessionHTTP(long id, CHTTPDaemon* daemon, CHTTPDThrottleControl* limiter);
  ~CRemoteSessionHTTP() override;

  unsigned int RunRequestHandlerThread() override;
  // The result code of the request read (the handler of the command has run).
  int ParserRequest();
  // Sends the reply of a result code.
  virtual void SendResult(int code);

  // ---- Replies and pages -------------------------------------------------------------
  // Header (status, "html" or "xml", the body's length), then the body: 1 when both went whole.
  int SendHTML(const char* status, const char* body, int isHtml);
  // HTML_RESPONSE with the page title and the message, as "200 OK" (or the status given).
  int SendMessagePage(const char* message, const char* status = "200 OK");
  int SendHTMLResponse(_HTTPPage page, CString name);
  CString GetHTML(_HTTPPage page, CString name);
  // The file of that name in the resources directory, whole: 1 when all of it was read. Names
  // that are not plain page or picture names, or that lead out of the directory, read nothing.
  int GetHTMLFromFile(CString name, CString& out);
  int GetHTMLFromResource(long id, CString& out);
  int SendRootResponse();
  // cpuHigh: CPU above 80 %; memHigh: memory high. 1 when either is set.
  virtual int IsCPUMemHigh(int& cpuHigh, int& memHigh);
  // The load guard applied to a result code.
  int ApplyLoadGuard(int code);
  // IsStreamServerFastMode, asked by the load guard.
  virtual int IsFastMode();
  // One picture through the session's JPEG encoder (CJPEG_Encoder::Encode at the session's
  // quality): every JPEG the session sends is made here.
  virtual long EncodeJPEG(tagBITMAPINFOHEADER* header, unsigned char* picture, unsigned char*& output);

  // ---- Authentication (the login itself: HTTPLogin) ------------------------------------
  int CheckAuthenticate();
  int Authenticate(const char* basic);
  int RC4Authenticate();
  int Authenticate(CString user, CString password);

  // ---- Helpers every handler uses ---------------------------------------------------------
  // 1 when the user may see that camera: its ChannelIndex below 32 and its right set.
  int HasCameraRight(long cameraIndex);
  // The POS rows this user may read: those of registers watched by a camera the user may see;
  // every row for a user who sees every camera (administrators).
  std::function<bool(const CString& terminal, const CString& registerNo)> VisiblePOSRows();
  // The live check: 2 (running and permitted), 7 (running, no right or out of range), 6 (not
  // running).
  int CheckLiveChannel(long cameraIndex);
  // A parameter read with URL_CHAR_SET.
  CString GetParam(const char* key);
  // 1 when name is a page name ("[a-z0-9._-]+\.html").
  static int IsValidPageName(const char* name);

  // ---- Live images (CRemoteSessionHTTPLive.cpp) ---------------------------------------------
  // Each fills fps, channel, quality and resolution and returns HTTP_RESULT_LIVE (the
  // dispatcher then runs the live check) or another result code.
  int ParserAxisCommand();
  int ParserIQEyeCommand();
  int ParserLiveCommand();
  void ParserResolution(const char* name);
  static int IsNumberic(CString text);
  int SendImageResponse();
  CMemBuf* GetImages(int returnOnly, int brief);
  void UpdateFrame(CMemBuf* frame, CDateTime* time, int decoded, int key) override;
  void AddFrame(CMemBuf* frame, CDateTime* time);
  CMemBuf* GetFrame();
  int SendImage(CMemBuf* buffer, int doubled, CString prefix);
  int SendRawImage(CMemBuf* buffer, int doubled, CString prefix);
  int SendJPEG(CMemBuf* buffer);
  CMemBuf* ProcessImage(CMemBuf* buffer);
  long GetCustomSize(tagBITMAPINFOHEADER* header);
  unsigned char* ResizeImage(tagBITMAPINFOHEADER*& header, unsigned char* picture);
  unsigned char* AspectImage(tagBITMAPINFOHEADER*& header, unsigned char* picture);
  int ThrottleControl(unsigned int bytes, int doubled);
  int SendResourceImage(long id);
  int GetJPEGBlobFromResource(long id, unsigned char*& data, unsigned int& size);

  // ---- RTMP push (CRemoteSessionHTTPRtmp.cpp) -------------------------------------------------
  // 32 start, 33 stop, 0 else (fills the RTMP URL and the camera index).
  int ParserRtmpCommand();
  // 1 when the push runs (the pushed URL in url).
  int RtmpPushResponse(CString& url);
  // Above 0 when a push was stopped.
  int StopRtmpResponse();

  // ---- Playback and snapshots (CRemoteSessionHTTPPlayback.cpp) --------------------------------
  // "get /playback?" except cmd=GETIMAGES: 10, 11, 16, 28, 29 or a refusal code.
  int ParserPlaybackCommand();
  // The GETIMAGES stream of "get /playback?": 11, or 3 for an unknown session.
  int PlaybackGetImages();
  int GetPlaybackImages(long& frame, int first);
  int GetKeyFrameInterval();
  int GetNewStep(int step);
  int CloseChannelFile(long channel);
  // "get /snapshot": sends its own reply; the send result.
  int SendSnapShotResponse();
  int SendSnapShotImageResponse(const char* status);
  int GetRGBMemmoryWithText(CString text, void** block, CDecoder* decoder);

  // ---- Local commands (CRemoteSessionHTTPLocal.cpp) -------------------------------------------
  int SendPOSResponse();
  int SendAlarmResponse();
  // 9 (reply text in a message page) or 17 (JSONP reply text); 2 goes on to the live check.
  int ParserPTZCommand();
  int SendDIOResponse();
  int SendSerialResponse();
  int ProcessAlarmSearch(CFastParser& parser);
  int ProcessPOSSearch(CFastParser& parser);
  void ConvertParam(CFastRequest* request, CString urlName, CString fieldName, CString defaultValue, int spaces);
  void ConvertParam(CString& out, CString urlName, CString defaultValue, int spaces);

  // ---- Receipt playback (CRemoteSessionHTTPReceipt.cpp) ---------------------------------------
  int SendRUDPosReceiptPlayback();
  int SendPosReceiptPlaybackMetaData();

  // ---- Server XML (CRemoteSessionHTTPXML.cpp) ------------------------------------------------
  int SendXMLResponse();

  // ---- POS search (CRemoteSessionHTTPQPOS.cpp) -----------------------------------------------
  POS::CQposSearchCriteria CreatePosSearchCriteria();
  int SendQPOSResponse();

  // ---- Heatmap (CRemoteSessionHTTPHeatmap.cpp) -----------------------------------------------
  // 6, 7, 18 or 19; 2 goes on to the live check.
  int ParserHeatmapCommand();

 protected:
  // The playback commands' view of this session (CRemoteSessionHTTPPlayback.cpp).
  friend class CRemoteSessionHTTPPlaybackClient;

  CHTTPDThrottleControl* m_pThrottle;
  CHTTPRequest m_request;
  CJPEG_Encoder m_JPEGEncoder;
  CDateTime m_frameTime;
  CMutexrRecursive m_frameLock;
  CMemBuf* m_pFrame = nullptr;
  char m_szHeader[HEADER_BUFFER_SIZE] = {0};
  // Scaling and encoding work buffers with their sizes, freed by the destructor.
  unsigned char* m_pResizeBuffer = nullptr;
  unsigned char* m_pAspectBuffer = nullptr;
  unsigned char* m_pEncodeBuffer = nullptr;
  unsigned int m_nResizeBufferSize = 0;
  unsigned int m_nAspectBufferSize = 0;
  unsigned int m_nEncodeBufferSize = 0;
  tagBITMAPINFOHEADER m_scaledHeader{};
  tagBITMAPINFOHEADER m_aspectHeader{};
  HANDLE m_hFrameEvent;
  long m_nFPS = 0;
  // 0-based camera of the command.
  long m_nChannel = 0;
  long m_nQuality = DEFAULT_QUALITY;
  // 0 keep size, 1..9 divide, 100 aim at m_nTargetSize pixels.
  long m_nResolution = 0;
  long m_nRequestWidth = 0;
  long m_nRequestHeight = 0;
  long m_nTargetSize = 0;
  // Set while the live push sends the camera's shared pictures: a picture's JPEG is then
  // shared with the other viewers asking for the same size and quality.
  bool m_bSharedEncode = false;
  // "fromBrowser=" of the request: a browser gets images without the info text ahead of them.
  long m_nFromBrowser = 0;
  CString m_strRtmpUrl;
  CString m_strTitle;
  // Body of codes 9, 10, 17, 32 and 33.
  CString m_strResponse;
  int m_nRights[32] = {0};
  _Authentication_Permissions m_permissions;
};
