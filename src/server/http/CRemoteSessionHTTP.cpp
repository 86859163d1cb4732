/*
 * Serves one HTTP request per connection. RunRequestHandlerThread reads the header through
 * m_request, ParserRequest logs the user in and maps the request line to a result code, and
 * SendResult turns that code into the reply. Some handlers reply themselves, and their codes then
 * fall to SendResult's default. Others leave m_strResponse, m_nChannel or m_strRtmpUrl for
 * SendResult to use. The login functions are passed m_nRights and m_permissions, which the
 * dispatch checks before each feature runs. A load guard may replace live and player codes with a
 * refusal when CPU or memory is high. Pages are read from a resources directory, and their
 * placeholder comments are replaced by the title, versions and company name.
 */
#include "server/http/CRemoteSessionHTTP.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/settings/CDvrSettings.h"
#include "common/util/EscapeHTML.h"
#include "common/settings/OEMBranding.h"
#include "compat/system/CMemBuf.h"
#include "compat/threads/Events.h"
#include "compat/threads/Handles.h"
#include "compat/system/Logger.h"
#include "compat/system/Redirect.h"
#include "compat/files/VFSFunctions.h"
#include "recorder/wire/CSimpleSocket.h"
#include "server/http/CHTTPDaemon.h"
#include "server/http/ChannelIndex.h"
#include "server/http/ConvertParam.h"
#include "server/http/HTTPLogin.h"
#include "server/http/CSessionSettings.h"
#include "server/service/ProductVersion.h"

namespace {

// Reading a page never takes more than this.
constexpr DWORD kMaxResourceFile = 16 * 1024 * 1024;
// Load guard thresholds.
constexpr long kCPUHighPercent = 80;
// Below this many bytes a request cannot be a command of this interface.
constexpr long kMinRequestLength = 20;

// Indexed by the _HTTPPage value in GetHTML, so the order must follow that enum's values.
const char* const kPageFiles[] = {"default.html", "player.html",      "viewer.html",           "playerex.html",
                                  "RUDLive.html", "RUDPlayback.html", "RUDReceiptPlayback.html"};

// Passed as the status text, which is written after "HTTP/1.0 " and ends with CRLF, so the
// WWW-Authenticate part becomes a header line of its own that makes a browser ask for Basic
// credentials.
const char kUnauthorizedStatus[] = "401 Unauthroized\r\nWWW-Authenticate: Basic realm=\"OrvexDVR\"";
const char kUnauthorizedText[] = "Error: Unauthorized, please input user name and password";
const char kNotAvailableText[] = "Camera is not available";
const char kNoPermissionText[] = "You do not have permission on this camera";
const char kLoadDeniedText[] = "CPU/Memory usage is high on remotehost, request is denied.";
const char kNoHeatmapText[] =
    "Can not generate Heatmap for this camera, please make sure heatmap is enabled in analytics settings.";
const char kPageNotFound[] = "Page Not Found";

// A resource name: a plain file name of the directory (letters, digits, blank, '.', '_', '-'),
// not hidden. Anything with a separator or a NUL is refused before the file system sees it.
bool IsPlainResourceName(const CString& name) {
  // NAME_MAX bounds a single path component. A leading '.' refuses hidden files as well as "." and
  // "..". Example: "player.html" passes, "../x" fails at its first character and "a/b" fails at
  // the '/'.
  const int n = name.GetLength();
  if (n < 1 || n > NAME_MAX || name[0] == '.') return false;
  for (int i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (!(isalnum(c) || c == '.' || c == '_' || c == '-' || c == ' ')) return false;
  }
  return true;
}

}  // namespace

// Filled by snprintf in SendHTML with the status, "html" or "xml", and the body length in bytes.
const char* const CRemoteSessionHTTP::HTTP_HTML_HEADER =
    "HTTP/1.0 %s\r\nServer:Orvex-DVR\r\nContent-Type: text/%s\r\nContent-Length: %d\r\nAccess-Control-Allow-Origin: "
    "*\r\nAccess-Control-Allow-Methods: GET, POST, PUT, DELETE,  OPTIONS\r\nAccess-Control-Allow-Headers: "
    "X-Requested-With, Authorization, Content-Type\r\n\r\n";

const char* const CRemoteSessionHTTP::HTML_RESPONSE =
    "<html><head><title>%s</title></head><body bgcolor=#ffffff text=#000000 link=#0000cc vlink=#551a8b "
    "alink=#ff0000>%s</body></html>";

// Formatted per channel in SendRootResponse with the 1-based number, the escaped name, the number
// again as the camera field and the name as camname.
const char* const CRemoteSessionHTTP::HTML_CHANNEL_LIVE_COMMON =
    "<table border=0 cellpadding=2 cellspacing=0><tr><td>"
    "<form method=\"GET\" action=\"live\" target=\"_\">"
    "<b>%d. %s</b> "
    "<input type=\"hidden\" name=\"camera\" value=\"%d\">"
    "<input type=\"hidden\" name=\"camname\" value=\"%s\">"
    " Quality:<select name=\"quality\">"
    "<option value=\"85\">85</option><option value=\"75\" selected>75</option><option value=\"65\">65</option>"
    "<option value=\"55\">55</option><option value=\"45\">45</option><option value=\"35\">35</option>"
    "<option value=\"25\">25</option></select>"
    " FPS:<select name=\"fps\">"
    "<option value=\"1\">1</option><option value=\"2\">2</option><option value=\"3\">3</option>"
    "<option value=\"4\">4</option><option value=\"5\">5</option><option value=\"10\">10</option>"
    "<option value=\"15\">15</option><option value=\"20\">20</option><option value=\"30\">30</option></select>"
    " Resolution:<select name=\"resolution\">"
    "<option value=\"0\">Fullsize</option><option value=\"VGA\">VGA</option><option value=\"4CIF\">4CIF</option>"
    "<option value=\"DCIF\">DCIF</option><option value=\"CIF\">CIF</option><option value=\"QCIF\">QCIF</option>"
    "</select> "
    "<input type=\"button\" value=\"LIVE\" onclick=\"openViewer(this.form)\">"
    "<input type=\"button\" value=\"PLAY\" onclick=\"openPlayer(this.form)\">"
    "</form></td></tr></table>\r\n";

CRemoteSessionHTTP::CRemoteSessionHTTP(long id, CHTTPDaemon* daemon, CHTTPDThrottleControl* limiter)
    : CRemoteSession(id, daemon), m_pThrottle(limiter), m_request(REQUEST_TIMEOUT_MS) {
  m_nSessionType = SESSION_TYPE_HTTP;
  m_hFrameEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  const CSessionSettings settings = daemon ? daemon->GetSessionSettings() : CSessionSettings::Read();
  // The title that every message page and the @LabelSiteName placeholder show: product name, " -
  // ", site name.
  m_strTitle.Format("%s - %s", static_cast<const char*>(settings.productName),
                    static_cast<const char*>(settings.siteName));
}

CRemoteSessionHTTP::~CRemoteSessionHTTP() {
  // Joins the thread first, so the buffers and frame freed below are no longer used by it.
  StopThread();
  free(m_pResizeBuffer);
  free(m_pAspectBuffer);
  free(m_pEncodeBuffer);
  // m_pFrame is destroyed under the frame lock that guards it.
  m_frameLock.Lock();
  if (m_pFrame) CMemBuf::DestroyInstance(m_pFrame);
  m_frameLock.UnLock();
  CloseHandle(m_hFrameEvent);
}

unsigned int CRemoteSessionHTTP::RunRequestHandlerThread() {
  // The thread's file-system start (VFSInitialize) was made once, when the pooled thread began.
  try {
    // Nothing is replied when no header was read (read error, oversized request, stop or closed
    // peer). Otherwise the one code from ParserRequest goes to SendResult.
    if (m_pSocket->IsConnected(nullptr, 0, 0) && m_request.ReceiveRequest(m_hStopEvent, m_pSocket, 0) > 0)
      SendResult(ParserRequest());
  } catch (...) {
    LogOutputLevel(3, __FILE__, __LINE__, __func__, "ORVEX Ignored Assert");
  }
  RefreshSessionInfo(0, 0, 1);
  // Ended before the client sees the close: a client that connects again at once finds
  // the slot free. Whoever releases the session still waits for this body to return.
  SetEvent(m_hStopEvent);
  m_pSocket->Close();
  return 0;
}

// ---- Dispatch ------------------------------------------------------------------------------

int CRemoteSessionHTTP::ParserRequest() {
  CHTTPRequest& r = m_request;
  // A request shorter than 20 bytes is answered as unauthorized without any login attempt.
  if (r.GetLength() < kMinRequestLength) return HTTP_RESULT_UNAUTHORIZED;
  // Searches only the first 1024 bytes and takes no negatives; a missing key gives 0.
  m_nFromBrowser = r.GetParamLong("fromBrowser=", 0, 0, 1024);

  // The login attempts are given m_nRights and m_permissions, which every branch below reads.
  if (!CheckAuthenticate()) {
    // Only stopping an RTMP push is served without a login.
    if (r.CheckURL("get /rtmp?") && ParserRtmpCommand() == HTTP_RESULT_RTMP_STOP) return HTTP_RESULT_RTMP_STOP;
    return HTTP_RESULT_UNAUTHORIZED;
  }

  // ROOT is the fallback: a request matching no prefix below gets the channel list page.
  int code = HTTP_RESULT_ROOT;
  // A parser that reports LIVE is checked again against the channel it left in m_nChannel, which
  // gives NOT_AVAILABLE, NO_PERMISSION or LIVE; any other code passes through unchanged.
  auto live = [this](int parsed) { return parsed == HTTP_RESULT_LIVE ? CheckLiveChannel(m_nChannel) : parsed; };
  // Each feature right is checked before its handler runs, so a refused command has done
  // nothing: no stream registered, no session opened, no service asked.
  const _Authentication_Permissions& may = m_permissions;
  // CheckURL compares a prefix in any case, so the first matching branch wins. For example, "get
  // /posinfo.html" is taken by the "get /pos" branch before the named-page test.
  if (r.CheckURL("get /axis-cgi/") || r.CheckURL("get /jpg")) {
    code = may.viewlive ? live(ParserAxisCommand()) : HTTP_RESULT_NO_PERMISSION;
  } else if (r.CheckURL("get /now.jpg")) {
    code = may.viewlive ? live(ParserIQEyeCommand()) : HTTP_RESULT_NO_PERMISSION;
  } else if (r.CheckURL("get /live?")) {
    code = may.viewlive ? live(ParserLiveCommand()) : HTTP_RESULT_NO_PERMISSION;
  } else if (r.CheckURL("get /rtmp?")) {
    // Only a start needs the live right and the camera right; a stop passes with the login alone.
    code = live(ParserRtmpCommand());
    // Pushing a camera out is seeing it live.
    if (code == HTTP_RESULT_RTMP_START && (!may.viewlive || !HasCameraRight(m_nChannel)))
      code = HTTP_RESULT_NO_PERMISSION;
  } else if (r.CheckURL("get /playback?")) {
    // Upper-cased first, so "getimages" in any case takes the image path.
    CString cmd = GetParam("cmd=");
    cmd.MakeUpper();
    if (!may.viewplayback)
      code = HTTP_RESULT_NO_PERMISSION;
    else
      code = cmd == "GETIMAGES" ? PlaybackGetImages() : ParserPlaybackCommand();
  } else if (r.CheckURL("get /player.html")) {
    code = HTTP_RESULT_PLAYER;
  } else if (r.CheckURL("get /playerex.html")) {
    code = HTTP_RESULT_PLAYEREX;
  } else if (r.CheckURL("get /RUDPlayback.html")) {
    code = HTTP_RESULT_RUD_PLAYBACK;
  } else if (r.CheckURL("get /RUDReceiptPlayback.html")) {
    // The comma operator sends the page first and yields a code that SendResult leaves to its
    // default, because the reply has already gone out.
    code = may.poslive ? (SendRUDPosReceiptPlayback(), HTTP_RESULT_RECEIPT_PAGE) : HTTP_RESULT_NO_PERMISSION;
  } else if (r.CheckURL("get /receiptplaybackmetadata")) {
    code = may.poslive ? (SendPosReceiptPlaybackMetaData(), HTTP_RESULT_RECEIPT_METADATA) : HTTP_RESULT_NO_PERMISSION;
  } else if (r.CheckURL("get /viewer.html")) {
    code = HTTP_RESULT_VIEWER;
  } else if (r.CheckURL("get /RUDLive.html")) {
    code = HTTP_RESULT_RUD_LIVE;
  } else if (r.CheckURL("get /xml")) {
    code = HTTP_RESULT_XML;
  } else if (r.CheckURL("get /pos")) {
    code = may.poslive ? (SendPOSResponse(), HTTP_RESULT_POS) : HTTP_RESULT_NO_PERMISSION;
  } else if (r.CheckURL("get /qpos-search")) {
    code = may.poslive ? (SendQPOSResponse(), HTTP_RESULT_QPOS) : HTTP_RESULT_NO_PERMISSION;
  } else if (r.CheckURL("get /alarm")) {
    code = may.alarm ? (SendAlarmResponse(), HTTP_RESULT_ALARM) : HTTP_RESULT_NO_PERMISSION;
  } else if (r.CheckURL("get /ptz?")) {
    code = live(ParserPTZCommand());
  } else if (r.CheckURL("get /heatmap?")) {
    code = live(ParserHeatmapCommand());
  } else if (!r.GetHTMLPage().IsEmpty()) {
    code = HTTP_RESULT_NAMED_PAGE;
  } else if (r.CheckURL("get /dio")) {
    if (m_permissions.relay) {
      SendDIOResponse();
      code = HTTP_RESULT_DIO;
    } else {
      code = HTTP_RESULT_NO_PERMISSION;
    }
  } else if (r.CheckURL("get /serial")) {
    SendSerialResponse();
    code = HTTP_RESULT_SERIAL;
  } else if (r.CheckURL("get /snapshot")) {
    code = may.viewplayback ? (SendSnapShotResponse(), HTTP_RESULT_SNAPSHOT) : HTTP_RESULT_NO_PERMISSION;
  }
  // The guard sees every code, including those whose handlers already replied, but it changes only
  // the live, player, viewer and player-ex codes.
  return ApplyLoadGuard(code);
}

int CRemoteSessionHTTP::ApplyLoadGuard(int code) {
  int cpuHigh = 0;
  int memHigh = 0;
  if (!IsCPUMemHigh(cpuHigh, memHigh)) return code;
  // Outside fast mode, the live stream and the player, viewer and player-ex pages are refused with
  // a message page. In fast mode only the live stream is replaced, by an image that says whether
  // CPU or memory is high; CPU wins when both are.
  if (!IsFastMode()) {
    switch (code) {
      case HTTP_RESULT_LIVE:
      case HTTP_RESULT_PLAYER:
      case HTTP_RESULT_VIEWER:
      case HTTP_RESULT_PLAYEREX:
        return HTTP_RESULT_LOAD_DENIED;
      default:
        return code;
    }
  }
  if (code == HTTP_RESULT_LIVE) return cpuHigh ? HTTP_RESULT_CPU_HIGH : HTTP_RESULT_MEM_HIGH;
  return code;
}

// The daemon's session settings decide; without a daemon, the stream server's own setting does.
int CRemoteSessionHTTP::IsFastMode() { return m_pDaemon ? m_pDaemon->GetSessionSettings().fastMode : IsStreamServerFastMode(); }

void CRemoteSessionHTTP::SendResult(int code) {
  switch (code) {
    case HTTP_RESULT_ROOT:
      SendRootResponse();
      break;
    case HTTP_RESULT_LIVE:
      // After an image reply went out, whatever GetImages(0, 0) still hands back is destroyed
      // here.
      if (SendImageResponse()) {
        CMemBuf* left = GetImages(0, 0);
        if (left) CMemBuf::DestroyInstance(left);
      }
      break;
    case HTTP_RESULT_UNAUTHORIZED:
      SendMessagePage(kUnauthorizedText, kUnauthorizedStatus);
      break;
    case HTTP_RESULT_NOT_AVAILABLE:
      SendMessagePage(kNotAvailableText);
      break;
    case HTTP_RESULT_NO_PERMISSION:
      SendMessagePage(kNoPermissionText);
      break;
    case HTTP_RESULT_XML:
      SendXMLResponse();
      break;
    case HTTP_RESULT_TEXT_PAGE:
      SendMessagePage(m_strResponse);
      break;
    case HTTP_RESULT_TEXT:
    case HTTP_RESULT_JSONP:
      SendHTML("200 OK", m_strResponse, 1);
      break;
    case HTTP_RESULT_PLAYER:
      SendHTMLResponse(HTTP_PAGE_PLAYER, CString());
      break;
    case HTTP_RESULT_VIEWER:
      SendHTMLResponse(HTTP_PAGE_VIEWER, CString());
      break;
    case HTTP_RESULT_PLAYEREX:
      SendHTMLResponse(HTTP_PAGE_PLAYEREX, CString());
      break;
    case HTTP_RESULT_RUD_LIVE:
      SendHTMLResponse(HTTP_PAGE_RUD_LIVE, CString());
      break;
    case HTTP_RESULT_RUD_PLAYBACK:
      SendHTMLResponse(HTTP_PAGE_RUD_PLAYBACK, CString());
      break;
    case HTTP_RESULT_NAMED_PAGE: {
      // Read again from the request line, because ParserRequest only tested that it was non-empty.
      CString name = m_request.GetHTMLPage();
      // A name that is not a plain page name of the directory is simply not there.
      if (IsValidPageName(name))
        SendHTMLResponse(HTTP_PAGE_DEFAULT, name);
      else
        SendHTML("200 OK", kPageNotFound, 1);
      break;
    }
    case HTTP_RESULT_LOAD_DENIED:
      SendMessagePage(kLoadDeniedText);
      break;
    case HTTP_RESULT_NO_HEATMAP:
      SendMessagePage(kNoHeatmapText, "204 No Content");
      break;
    case HTTP_RESULT_CPU_HIGH:
    case HTTP_RESULT_MEM_HIGH:
      // The CPU or memory image is sent only when SendImageResponse succeeded.
      if (SendImageResponse()) SendResourceImage(code == HTTP_RESULT_CPU_HIGH ? RESOURCE_CPU_HIGH : RESOURCE_MEM_HIGH);
      break;
    case HTTP_RESULT_RTMP_START: {
      CString url = m_strRtmpUrl;
      CString body;
      // Any result other than 1 counts as a failed start.
      if (RtmpPushResponse(url) == 1)
        body = CString("200|start|") + url;
      else
        body = "500|start|failed";
      SendHTML("200 OK", body, 1);
      break;
    }
    case HTTP_RESULT_RTMP_STOP:
      // A positive StopRtmpResponse counts as stopped.
      SendHTML("200 OK", StopRtmpResponse() > 0 ? "200|stop|ok" : "500|stop|failed", 1);
      break;
    default:
      // 0, 11, 18, the handlers that replied themselves, and anything unknown.
      break;
  }
}

// ---- Replies and pages ---------------------------------------------------------------------

int CRemoteSessionHTTP::SendHTML(const char* status, const char* body, int isHtml) {
  // A null body is sent as an empty one: a header with Content-Length 0 and nothing after it.
  const size_t length = body ? strlen(body) : 0;
  // The length is written into the header as an int, so a longer body is refused rather than sent
  // with a wrong length.
  if (length > static_cast<size_t>(INT_MAX)) return 0;
  int n = snprintf(m_szHeader, sizeof m_szHeader, HTTP_HTML_HEADER, status ? status : "200 OK", isHtml ? "html" : "xml",
                   static_cast<int>(length));
  // A failed or truncated header is not sent at all; m_szHeader must hold the whole formatted
  // header.
  if (n < 0 || n >= static_cast<int>(sizeof m_szHeader)) return 0;
  // Header and body go in two sends, and 1 comes back only when both were sent completely.
  if (SocketSend(m_szHeader, n) != n) return 0;
  if (length == 0) return 1;
  return SocketSend(const_cast<char*>(body), static_cast<long>(length)) == static_cast<long>(length) ? 1 : 0;
}

int CRemoteSessionHTTP::SendMessagePage(const char* message, const char* status) {
  CString page;
  page.Format(HTML_RESPONSE, static_cast<const char*>(m_strTitle), message ? message : "");
  return SendHTML(status, page, 1);
}

int CRemoteSessionHTTP::SendHTMLResponse(_HTTPPage page, CString name) {
  return SendHTML("200 OK", GetHTML(page, name), 1);
}

CString CRemoteSessionHTTP::GetHTML(_HTTPPage page, CString name) {
  CString text;
  // A named page comes only from its file, or else the "Page Not Found" text. A numbered page
  // tries its kPageFiles entry and otherwise the resource numbered 2000 + page.
  if (!name.IsEmpty()) {
    if (!GetHTMLFromFile(name, text)) return CString(kPageNotFound);
  } else {
    const int index = static_cast<int>(page);
    const bool known = index >= 0 && index < static_cast<int>(sizeof kPageFiles / sizeof kPageFiles[0]);
    if (!known || !GetHTMLFromFile(kPageFiles[index], text)) {
      text.Empty();
      GetHTMLFromResource(2000 + index, text);
    }
  }
  // Each placeholder is replaced wherever it occurs; the Find test skips the replacement when the
  // placeholder is absent.
  if (text.Find("<!-- @LabelSiteName -->") >= 0) text.Replace("<!-- @LabelSiteName -->", m_strTitle);
  if (text.Find("<!-- @LabelVersion -->") >= 0) text.Replace("<!-- @LabelVersion -->", GetStreamServerVersion());
  if (text.Find("<!-- @LabelORVEXVersion -->") >= 0) text.Replace("<!-- @LabelORVEXVersion -->", GetORVEXVersion());
  if (text.Find("<!-- @LabelCompany -->") >= 0) text.Replace("<!-- @LabelCompany -->", GetOEMCompanyName());
  return text;
}

int CRemoteSessionHTTP::GetHTMLFromFile(CString name, CString& out) {
  // Checked before any path is built, so separators, "." and ".." never reach realpath.
  if (!IsPlainResourceName(name)) return 0;
  const std::string directory = RedirectPath(RESOURCES_DIRECTORY);
  // The file must resolve to a file inside the directory (no link leads out of it).
  char resolvedDirectory[PATH_MAX];
  char resolvedFile[PATH_MAX];
  std::string path = directory + "/" + static_cast<const char*>(name);
  // realpath fails for a file that does not exist, so a missing page is refused here.
  if (!realpath(directory.c_str(), resolvedDirectory) || !realpath(path.c_str(), resolvedFile)) return 0;
  const size_t dirLength = strlen(resolvedDirectory);
  // The resolved file must start with the resolved directory followed by '/'. Example: with
  // directory "/r/res", the file "/r/res2/a.html" shares the prefix but has '2' where '/' is
  // required, so it is refused, as is any link that resolves outside the directory.
  if (strncmp(resolvedFile, resolvedDirectory, dirLength) != 0 || resolvedFile[dirLength] != '/') return 0;

  VFSHANDLE* h = VFSCreateFile(resolvedFile, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (!h || h == reinterpret_cast<VFSHANDLE*>(INVALID_HANDLE_VALUE)) return 0;
  int ok = 0;
  DWORD high = 0;
  DWORD size = VFSGetFileSize(h, &high);
  // Refuses files of 4 GB or more (high word set), files of unknown size and files over
  // kMaxResourceFile.
  if (high == 0 && size != INVALID_FILE_SIZE && size <= kMaxResourceFile) {
    std::string data(size, '\0');
    DWORD read = 0;
    // An empty file succeeds without a read; otherwise every byte must arrive.
    if (size == 0 || (VFSReadFile(h, data.data(), size, &read, nullptr) && read == size)) {
      // Built from c_str, so the text ends at the first NUL byte in the file.
      out = CString(data.c_str());
      ok = 1;
    }
  }
  // Closed on every path once the handle was opened.
  VFSCloseHandle(h);
  return ok;
}

int CRemoteSessionHTTP::GetHTMLFromResource(long, CString&) {
  // No pages are built into the program on this platform.
  return 1;
}

int CRemoteSessionHTTP::SendRootResponse() {
  CString rows;
  CDvrSettings settings;
  // Channel n (1..32) is listed when m_nRights[n - 1] is set and the channel is running.
  for (int n = 1; n <= 32; ++n) {
    if (!m_nRights[n - 1] || !IsChannelRunning(n - 1)) continue;
    // Escaped because the name goes both into the label and into an attribute value.
    CString name = EscapeHTML(settings.GetCameraName(n - 1));
    CString row;
    row.Format(HTML_CHANNEL_LIVE_COMMON, n, static_cast<const char*>(name), n, static_cast<const char*>(name));
    rows += row;
  }
  CString page = GetHTML(HTTP_PAGE_DEFAULT, CString());
  // With no rows, the placeholder is replaced by nothing.
  page.Replace("<!-- @LabelChannel -->", rows);
  return SendHTML("200 OK", page, 1);
}

int CRemoteSessionHTTP::IsCPUMemHigh(int& cpuHigh, int& memHigh) {
  // Without a daemon, neither CPU nor memory is ever reported high.
  cpuHigh = m_pDaemon ? m_pDaemon->IsCPUUsageHigh(kCPUHighPercent) : 0;
  memHigh = m_pDaemon ? m_pDaemon->IsMemUsageHigh() : 0;
  return cpuHigh || memHigh ? 1 : 0;
}

// ---- Authentication ------------------------------------------------------------------------

int CRemoteSessionHTTP::CheckAuthenticate() {
  // Tried in order: the Basic header, the access_token parameter, then the username= and password=
  // parameters; the first success wins.
  CString basic = m_request.GetAuthenticate();
  if (!basic.IsEmpty() && Authenticate(static_cast<const char*>(basic))) return 1;
  if (RC4Authenticate()) return 1;
  CString user = GetParam("username=");
  CString password = GetParam("password=");
  if (!user.IsEmpty() && !password.IsEmpty() && Authenticate(user, password)) return 1;
  return 0;
}

int CRemoteSessionHTTP::Authenticate(const char* basic) {
  try {
    return HTTPLoginBasic(m_pDaemon ? m_pDaemon->GetHTTPAuthenticationManager() : nullptr, basic,
                          m_request.CheckURL("get /xml"), m_nPeerIP, m_request.GetUserAgent(), m_nRights,
                          m_permissions);
  } catch (...) {
    // A login that throws counts as refused.
    LogOutputLevel(3, __FILE__, __LINE__, __func__, "ORVEX Ignored Assert");
    return 0;
  }
}

int CRemoteSessionHTTP::RC4Authenticate() {
  CString token = GetParam("access_token=");
  // Without a token this way is skipped, and CheckAuthenticate tries the next one.
  if (token.IsEmpty()) return 0;
  return HTTPLoginAccessToken(m_pDaemon ? m_pDaemon->GetHTTPAuthenticationManager() : nullptr, token,
                              m_request.CheckURL("get /xml"), m_nPeerIP, m_request.GetUserAgent(), m_nRights,
                              m_permissions);
}

int CRemoteSessionHTTP::Authenticate(CString user, CString password) {
  return HTTPLogin(m_pDaemon ? m_pDaemon->GetHTTPAuthenticationManager() : nullptr, user, password,
                   m_request.CheckURL("get /xml"), m_nPeerIP, m_request.GetUserAgent(), m_nRights, m_permissions);
}

// ---- Helpers -------------------------------------------------------------------------------

int CRemoteSessionHTTP::HasCameraRight(long cameraIndex) {
  const long index = ChannelIndex(cameraIndex);
  // Rights exist for indices 0..31 only; a negative or larger index has none.
  return index >= 0 && index < 32 && m_nRights[index] ? 1 : 0;
}

int CRemoteSessionHTTP::CheckLiveChannel(long cameraIndex) {
  // A negative index or a channel that is not running is NOT_AVAILABLE before any right is looked
  // at, so the reply says unavailable rather than forbidden.
  if (cameraIndex < 0 || !IsChannelRunning(cameraIndex)) return HTTP_RESULT_NOT_AVAILABLE;
  return HasCameraRight(cameraIndex) ? HTTP_RESULT_LIVE : HTTP_RESULT_NO_PERMISSION;
}

CString CRemoteSessionHTTP::GetParam(const char* key) { return m_request.GetParamString(key, URL_CHAR_SET); }

int CRemoteSessionHTTP::IsValidPageName(const char* name) {
  if (!name) return 0;
  const size_t n = strlen(name);
  static const char kSuffix[] = ".html";
  const size_t suffix = sizeof kSuffix - 1;
  // Needs at least one character before ".html", at most NAME_MAX in all, and no leading '.'. Only
  // lower-case letters, digits, '.', '_' and '-' are allowed, matching the lower-cased name
  // GetHTMLPage returns. Example: "player.html" passes, while ".html" and "a b.html" fail.
  if (n <= suffix || n > NAME_MAX || strcmp(name + n - suffix, kSuffix) != 0 || name[0] == '.') return 0;
  for (size_t i = 0; i < n; ++i) {
    char c = name[i];
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-')) return 0;
  }
  return 1;
}
