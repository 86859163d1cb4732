/*
 * Reads an HTTP request from a CSimpleSocket into a heap buffer that grows as bytes arrive, until
 * the blank line ending the header; ReceiveRequestEx then also reads a body of Content-Length
 * bytes. Both reads are bounded by MAX_REQUEST_LENGTH and by one time-out counted from a start
 * tick. For each receive, TimeOutHold narrows the socket's own wait to what is left of that
 * time-out. The getters parse the buffer with ParserString and a whitelist of characters per kind
 * of value, so they only see what the last receive stored.
 */
#include "server/http/CHTTPRequest.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cloud/NATFunctions.h"
#include "compat/time/Clocks.h"
#include "compat/threads/Waits.h"
#include "recorder/wire/CSimpleSocket.h"
#include "server/http/ParserString.h"
#include "server/http/SearchStringPos.h"

namespace {

constexpr const char kTerminator[] = "\r\n\r\n";
constexpr long kTerminatorLength = 4;
constexpr DWORD kIdleWaitMs = 10;
constexpr const char kDigits[] = "0123456789";
constexpr const char kSignedDigits[] = "0123456789-";
constexpr const char kFloatChars[] = "0123456789.";
// '%' is allowed so that an encoded "%20" survives parsing; GetParamDateTime turns it into a space
// afterwards.
constexpr const char kDateTimeChars[] = "0123456789 APMapm:-%";
constexpr const char kBase64Chars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr const char kUserAgentChars[] =
    " ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/.();:*";

// The socket's own wait is bounded by what is left of the deadline, then restored.
class TimeOutHold {
 public:
  TimeOutHold(CSimpleSocket* socket, unsigned int limit) : m_socket(socket), m_saved(socket->GetTimeOut()) {
    // The wait is only ever shortened: a limit of 0 keeps the saved value, and a saved 0 (no wait)
    // takes the limit. Example: saved 30000 with limit 1200 becomes 1200.
    if (limit && (m_saved == 0 || limit < m_saved)) socket->SetTimeOut(limit);
  }
  ~TimeOutHold() { m_socket->SetTimeOut(m_saved); }
  TimeOutHold(const TimeOutHold&) = delete;
  TimeOutHold& operator=(const TimeOutHold&) = delete;

 private:
  CSimpleSocket* m_socket;
  unsigned int m_saved;
};

}  // namespace

CHTTPRequest::CHTTPRequest(long timeoutMs)
    : m_pBuffer(nullptr), m_nLength(0), m_bOffset(0), m_nTimeout(timeoutMs), m_nCapacity(0) {}

CHTTPRequest::~CHTTPRequest() { free(m_pBuffer); }

// The capacity grows to exactly the length needed, with no spare room. If realloc fails, the old
// buffer and its contents stay valid and the caller stops reading.
bool CHTTPRequest::Grow(long extra) {
  if (m_nLength + extra <= m_nCapacity) return true;
  auto* grown = static_cast<unsigned char*>(realloc(m_pBuffer, static_cast<size_t>(m_nLength + extra)));
  if (!grown) return false;
  m_pBuffer = grown;
  m_nCapacity = m_nLength + extra;
  return true;
}

// Returns false only when the peer is gone, the request is too large, memory runs out or a receive
// fails. A stop signal or an expired time-out returns true with whatever part of the header has
// arrived.
bool CHTTPRequest::ReadHeader(HANDLE stop, CSimpleSocket* socket, int scramble, bool useOffset, ULONGLONG start) {
  while (!stop || WaitForSingleObject(stop, 0) != WAIT_OBJECT_0) {
    // A peer gone before the terminator left no request to answer, however its close was seen.
    if (!socket->IsConnected(nullptr, 0, 1)) return false;
    long remaining = MAX_REQUEST_LENGTH - m_nLength;
    if (remaining <= 0) {
      // Larger than any request of this interface: refused.
      socket->Close();
      return false;
    }
    long step = remaining < READ_STEP ? remaining : READ_STEP;
    if (!Grow(step)) return false;
    unsigned char* at = m_pBuffer + m_nLength;
    long want = step;
    // When m_bOffset is set, the first read writes "GET" into the buffer and receives three bytes
    // fewer. The flag is then cleared, so this happens once.
    if (useOffset && m_bOffset && step > 3) {
      memcpy(at, "GET", 3);
      at += 3;
      want -= 3;
      m_nLength += 3;
      m_bOffset = 0;
    }
    int got;
    {
      ULONGLONG elapsed = GetTickCount() - start;
      // Example: with a time-out of 5000 and 3800 ms elapsed, the socket waits 1200 ms. Once the
      // time-out is spent, it waits 1 ms so the final check below can end the loop. With no
      // time-out (below 1), 0 leaves the socket's own wait in place.
      unsigned int left = m_nTimeout >= 1 && elapsed < static_cast<ULONGLONG>(m_nTimeout)
                              ? static_cast<unsigned int>(m_nTimeout - static_cast<long>(elapsed))
                              : (m_nTimeout >= 1 ? 1u : 0u);
      TimeOutHold hold(socket, left);
      got = NATReceiveChunk(socket, at, static_cast<int>(want), scramble);
    }
    if (got < 0) return false;
    if (got > 0) {
      // Only the new bytes and the three before them can complete the terminator.
      long from = m_nLength - (kTerminatorLength - 1);
      m_nLength += got;
      if (SearchStringPos(m_pBuffer, m_nLength, kTerminator, from < 0 ? 0 : from) >= 0) return true;
    } else if (stop) {
      WaitForSingleObject(stop, kIdleWaitMs);
    }
    // The whole header must arrive within the time-out, however slowly it trickles in.
    if (m_nTimeout >= 1 && GetTickCount() - start > static_cast<ULONGLONG>(m_nTimeout)) return true;
  }
  // Reached only once the stop event is set.
  return true;
}

long CHTTPRequest::ReceiveRequest(HANDLE stop, CSimpleSocket* socket, int scramble) {
  // The buffer and its capacity are kept for the next request; only the length restarts.
  m_nLength = 0;
  if (!socket) return 0;
  if (!ReadHeader(stop, socket, scramble, true, GetTickCount())) {
    m_nLength = 0;
    return 0;
  }
  return m_nLength;
}

long CHTTPRequest::ReceiveRequestEx(HANDLE stop, CSimpleSocket* socket, int scramble) {
  m_nLength = 0;
  if (!socket) return 0;
  ULONGLONG start = GetTickCount();
  if (!ReadHeader(stop, socket, scramble, false, start)) {
    m_nLength = 0;
    return 0;
  }
  // Content-Length is looked for only before the terminator, so a matching text in the body cannot
  // set it.
  long headerEnd = SearchStringPos(m_pBuffer, m_nLength, kTerminator, 0);
  if (headerEnd < 0) return m_nLength;
  long contentLength = atol(ParserString(m_pBuffer, headerEnd, "Content-Length:", " 0123456789"));
  // A missing or non-numeric value reads as 0 through atol, so no body is read.
  if (contentLength < 1) return m_nLength;
  // A body that cannot fit under MAX_REQUEST_LENGTH is refused and the connection closed, as an
  // oversized header is.
  if (contentLength > MAX_REQUEST_LENGTH - headerEnd) {
    socket->Close();
    m_nLength = 0;
    return 0;
  }
  // Ends on stop, time-out, memory or receive failure as well as on a complete body; a partial
  // length is then returned.
  while (m_nLength - headerEnd < contentLength && (!stop || WaitForSingleObject(stop, 0) != WAIT_OBJECT_0)) {
    ULONGLONG elapsed = GetTickCount() - start;
    if (m_nTimeout >= 1 && elapsed > static_cast<ULONGLONG>(m_nTimeout)) break;
    long want = contentLength - (m_nLength - headerEnd);
    if (want > READ_STEP) want = READ_STEP;
    if (!Grow(want)) break;
    int got;
    {
      TimeOutHold hold(socket, m_nTimeout >= 1 ? static_cast<unsigned int>(m_nTimeout - static_cast<long>(elapsed)) : 0);
      got = NATReceiveChunk(socket, m_pBuffer + m_nLength, static_cast<int>(want), scramble);
    }
    if (got < 0) break;
    m_nLength += got;
  }
  return m_nLength;
}

int CHTTPRequest::CheckURL(const char* prefix) {
  if (!prefix || !m_pBuffer) return 0;
  long n = static_cast<long>(strlen(prefix));
  if (n > m_nLength) return 0;
  // Case-insensitive match of the request's first bytes, so "get /" matches "GET /".
  return strncasecmp(reinterpret_cast<const char*>(m_pBuffer), prefix, static_cast<size_t>(n)) == 0 ? 1 : 0;
}

CString CHTTPRequest::GetParamString(const char* key, const char* allowed) {
  return ParserString(m_pBuffer, m_nLength, key, allowed);
}

long CHTTPRequest::GetParamLong(const char* key, long defaultValue, int allowNegative, long searchLimit) {
  // searchLimit restricts the search to the request's first bytes. With a limit of 200 and 500
  // bytes held, only bytes 0 to 199 are parsed.
  long length = searchLimit < m_nLength ? searchLimit : m_nLength;
  CString text = ParserString(m_pBuffer, length, key, allowNegative ? kSignedDigits : kDigits);
  if (text.IsEmpty()) return defaultValue;
  // strtol, not atol: a text beyond the range of long reads as its nearest limit instead of
  // being undefined.
  return strtol(text, nullptr, 10);
}

// Returns 1 with the default when the key is absent, and 0 with the default when the number
// overflows or lies outside the range. Example: minimum 1, maximum 16 and text "32" return 0, and
// value keeps the default.
int CHTTPRequest::GetParamLongInRange(const char* key, long defaultValue, long minimum, long maximum,
                                      int allowNegative, long searchLimit, long& value) {
  value = defaultValue;
  long length = searchLimit < m_nLength ? searchLimit : m_nLength;
  CString text = ParserString(m_pBuffer, length, key, allowNegative ? kSignedDigits : kDigits);
  if (text.IsEmpty()) return 1;
  const char* begin = text;
  char* end = nullptr;
  errno = 0;
  const long parsed = strtol(begin, &end, 10);
  // A sign without digits says no number at all: the default stands.
  if (end == begin) return 1;
  if (errno == ERANGE || parsed < minimum || parsed > maximum) return 0;
  value = parsed;
  return 1;
}

float CHTTPRequest::GetParamFloat(const char* key, float defaultValue) {
  CString text = ParserString(m_pBuffer, m_nLength, key, kFloatChars);
  if (text.IsEmpty()) return defaultValue;
  // atof stops at a second dot, so "1.2.3" reads as 1.2.
  return static_cast<float>(atof(text));
}

CDateTime CHTTPRequest::GetParamDateTime(const char* key) {
  CString text = ParserString(m_pBuffer, m_nLength, key, kDateTimeChars);
  text.Replace("%20", " ");
  // An absent date yields the current time, not an empty value.
  if (text.IsEmpty()) return CDateTime::GetCurrentTime();
  CDateTime value;
  value.ParseDateTime(text);
  return value;
}

CString CHTTPRequest::GetHTMLPage() {
  if (!m_pBuffer || m_nLength < 1) return CString();
  // Only the request line names the page: a header such as a Referer must not.
  long line = 0;
  while (line < m_nLength && m_pBuffer[line] != '\r' && m_pBuffer[line] != '\n') ++line;
  long end = SearchStringPos(m_pBuffer, line, ".html", 0);
  const long first = 5;  // after "get /"
  // Example: "GET /live/index.html HTTP/1.1" has ".html" at 15, so the page is the 10 bytes
  // "live/index". The same test also rejects -1, which means not found.
  if (end - 5 <= 0 || end <= first) return CString();  // also not found (-1)
  CString page(reinterpret_cast<const char*>(m_pBuffer) + first, static_cast<int>(end - first));
  page.MakeLower();
  return page;
}

CString CHTTPRequest::GetAuthenticate() {
  CString text = ParserString(m_pBuffer, m_nLength, "authorization: basic ", kBase64Chars);
  // A header written without a space after the colon is tried as a second form; only base64
  // characters are kept.
  if (text.IsEmpty()) text = ParserString(m_pBuffer, m_nLength, "authorization:basic ", kBase64Chars);
  return text;
}

CString CHTTPRequest::GetUserAgent() { return ParserString(m_pBuffer, m_nLength, "User-Agent:", kUserAgentChars); }

int CHTTPRequest::SupportServerPush() {
  // The whole request is searched, body included, not the User-Agent header alone.
  return SearchStringPos(m_pBuffer, m_nLength, "firefox", 0) >= 0 || SearchStringPos(m_pBuffer, m_nLength, "safari", 0) >= 0
             ? 1
             : 0;
}
