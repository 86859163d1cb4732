/*
 * Frames record messages for a CSimpleSocket and reads them back into a CFastParser.
 * PrepareRequest builds the 14-byte header and body, optionally zlib-compressing the text behind a
 * small framed header message, and SendRequest hands the whole frame to Send. ReceiveParserEx
 * reads the header, checks the length, reads and parses the body, and when the parsed command is
 * the compressed request it reads the trailing stream, inflates it and parses the text in its
 * place. Malformed input goes through Refuse, which logs at a limited rate and closes the socket.
 */
#include "recorder/wire/RecordMessageFraming.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <zlib.h>

#include "compat/time/Clocks.h"
#include "compat/system/Logger.h"
#include "recorder/wire/CFastParser.h"
#include "recorder/wire/CFastRequest.h"
#include "recorder/wire/CSimpleSocket.h"

namespace {

// Index into CFastRequest's command table for the compressed header message; the same index names
// it when sending and when recognising it on receipt.
constexpr long kCompressedRequest = 103;

// Always copies exactly 14 bytes without a NUL: ten zero-padded digits hold any unsigned value, so
// the text never truncates, and the extra byte of header only takes snprintf's terminator.
void WriteHeader(char* out, unsigned int bodyLength) {
  char header[RECORD_FRAME_HEADER_LENGTH + 1];
  snprintf(header, sizeof header, "[[%010u]]", bodyLength);
  memcpy(out, header, RECORD_FRAME_HEADER_LENGTH);
}

// "[[" + 1 to 10 digits + "]]" at the start of the 14 bytes read. The header's own length
// in *headerLength; false for anything else.
bool ParseHeader(const char* head, unsigned long long* length, int* headerLength) {
  if (head[0] != '[' || head[1] != '[') return false;
  int digits = 0;
  unsigned long long value = 0;
  // Takes at most ten digits, and the bound against the header length keeps every index inside the
  // 14 bytes read.
  while (digits < 10 && 2 + digits < RECORD_FRAME_HEADER_LENGTH && head[2 + digits] >= '0' && head[2 + digits] <= '9') {
    value = value * 10 + (head[2 + digits] - '0');
    ++digits;
  }
  // Needs at least one digit and room for both closing brackets; for example "[[12]]" gives
  // headerLength 6, so 8 of the 14 bytes already belong to the body.
  if (digits < 1 || 2 + digits + 2 > RECORD_FRAME_HEADER_LENGTH) return false;
  if (head[2 + digits] != ']' || head[3 + digits] != ']') return false;
  *length = value;
  *headerLength = 4 + digits;
  return true;
}

// A peer that sent something unreadable is out of step with us: drop it.
int Drop(CSimpleSocket* socket) {
  socket->Close();
  return 0;
}

// A refused message is the peer's fault, and a peer may send them as fast as it likes: at
// most one line per peer (by host, whatever its port) and interval reaches the log.
constexpr ULONGLONG kRefusedLineIntervalMs = 60000;
constexpr size_t kRefusedPeersKept = 1024;

// Rate-limits by host string only, so a peer with a null host shares the empty key with every
// other hostless peer.
int Refuse(CSimpleSocket* socket, const char* reason) {
  static std::mutex lock;
  static auto* lastLine = new std::map<std::string, ULONGLONG>();
  const char* host = socket->GetRemoteHost();
  const std::string peer = host ? host : "";
  const ULONGLONG now = GetTickCount();
  bool log = false;
  {
    std::lock_guard<std::mutex> guard(lock);
    auto it = lastLine->find(peer);
    if (it == lastLine->end() || now - it->second >= kRefusedLineIntervalMs) {
      // Only a new peer can trigger the wipe, once 1024 hosts are remembered, which keeps the map
      // bounded; peers forgotten this way may log again at once.
      if (it == lastLine->end() && lastLine->size() >= kRefusedPeersKept) lastLine->clear();
      (*lastLine)[peer] = now;
      log = true;
    }
  }
  if (log)
    LogOutputLevel(4, __FILE__, __LINE__, "ReceiveParserEx", "record message from %s refused: %s",
                   peer.empty() ? "a local peer" : peer.c_str(), reason);
  return Drop(socket);
}

// Replaces whatever the parser held with text; the result is EndData's, which decides whether the
// message counts as readable.
bool Fill(CFastParser* parser, const char* text) {
  parser->Clear();
  parser->SetData(text);
  return parser->EndData();
}

}  // namespace

char* PrepareRequest(const char* text, int level, unsigned int* outLength, int length) {
  if (outLength) *outLength = 0;
  if (!text) return nullptr;
  if (length < 1) length = static_cast<int>(strlen(text));

  // If compression fails at any step, including the frame allocation, control falls through to the
  // plain frame below, so the caller still gets a frame.
  if (level > 0) {
    // The compressed form may be slightly longer than the text; the reserve is computed in
    // 64 bits so that a large text cannot wrap it.
    uLongf reserve = static_cast<uLongf>((static_cast<unsigned long long>(length) * 1026 + 13335) / 1024);
    // For a length of 1024: (1024 * 1026 + 13335) / 1024 = 1039 bytes.
    Bytef* packed = static_cast<Bytef*>(malloc(reserve));
    uLongf packedLength = reserve;
    if (packed && compress2(packed, &packedLength, reinterpret_cast<const Bytef*>(text), length, level) == Z_OK) {
      CFastRequest header;
      header.ServerCommand(kCompressedRequest);
      char number[32];
      snprintf(number, sizeof number, "%u", static_cast<unsigned int>(length));
      header.AddParam("UncompressedLength", number);
      snprintf(number, sizeof number, "%lu", static_cast<unsigned long>(packedLength));
      header.AddParam("CompressedLength", number);
      const char* headerText = header.Data();
      size_t headerLength = strlen(headerText);
      // Only the header message is counted in the frame header; the compressed stream follows
      // unframed, so a reader learns its size from CompressedLength.
      size_t total = RECORD_FRAME_HEADER_LENGTH + headerLength + packedLength;
      char* frame = static_cast<char*>(malloc(total));
      if (frame) {
        WriteHeader(frame, static_cast<unsigned int>(headerLength));
        memcpy(frame + RECORD_FRAME_HEADER_LENGTH, headerText, headerLength);
        memcpy(frame + RECORD_FRAME_HEADER_LENGTH + headerLength, packed, packedLength);
        // packed is freed here on success, and by the free after the block on every other path.
        free(packed);
        if (outLength) *outLength = static_cast<unsigned int>(total);
        return frame;
      }
    }
    free(packed);
  }

  // The plain frame is the header followed by the text without its NUL.
  size_t total = RECORD_FRAME_HEADER_LENGTH + static_cast<size_t>(length);
  char* frame = static_cast<char*>(malloc(total));
  if (!frame) return nullptr;
  WriteHeader(frame, static_cast<unsigned int>(length));
  memcpy(frame + RECORD_FRAME_HEADER_LENGTH, text, length);
  if (outLength) *outLength = static_cast<unsigned int>(total);
  return frame;
}

// Returns 0 without sending when no frame could be built, otherwise whatever Send reports.
int SendRequest(CSimpleSocket* socket, const char* text, int level, int length) {
  if (!socket) return 0;
  unsigned int total = 0;
  char* frame = PrepareRequest(text, level, &total, length);
  if (!frame) return 0;
  int sent = socket->Send(frame, static_cast<int>(total), 0);
  free(frame);
  return sent;
}

// Passes -1 as the length, so PrepareRequest measures the request text with strlen.
int SendRequest(CSimpleSocket* socket, CFastRequest* request, int level) {
  if (!request) return 0;
  return SendRequest(socket, request->Data(), level, -1);
}

int ReceiveParserEx(CSimpleSocket* socket, CFastParser* parser, int& wasCompressed) {
  wasCompressed = 0;
  if (!socket || !parser) return 0;
  // Probes the connection first, so a closed socket fails before any read and the parser is left
  // untouched.
  if (!socket->IsConnected(nullptr, 0, 1)) return 0;

  char head[RECORD_FRAME_HEADER_LENGTH];
  // A short header read fails without Refuse: nothing is logged and the socket is not closed here.
  if (socket->Receive(head, RECORD_FRAME_HEADER_LENGTH, 0, 0) != RECORD_FRAME_HEADER_LENGTH) return 0;
  unsigned long long length = 0;
  int headerLength = 0;
  if (!ParseHeader(head, &length, &headerLength)) return Refuse(socket, "bad frame header");
  // "[[0000000000]]" is also a tunnel's answer to a poll with nothing to say: no message,
  // but no reason to drop the connection.
  if (length < 1) return 0;
  if (length > static_cast<unsigned long long>(RECORD_MESSAGE_MAX_LENGTH)) return Refuse(socket, "frame too long");
  // Bytes past a short header are already body: with "[[12]]" 8 bytes are in hand and 4 more are
  // read; a body shorter than the bytes in hand is refused.
  size_t already = RECORD_FRAME_HEADER_LENGTH - headerLength;
  if (already > length) return Refuse(socket, "frame too short");

  // One byte more than the body for the terminator the parser reads up to.
  char* body = static_cast<char*>(malloc(length + 1));
  if (!body) return Drop(socket);
  memcpy(body, head + headerLength, already);
  size_t rest = length - already;
  if (rest > 0 && socket->Receive(body + already, static_cast<int>(rest), 0, 0) != static_cast<int>(rest)) {
    free(body);
    return 0;
  }
  body[length] = '\0';
  bool parsed = Fill(parser, body);
  free(body);
  if (!parsed) return Refuse(socket, "unreadable message");

  const char* command = parser->GetFieldPointer("Command");
  // Any other command, or none at all, is an ordinary message that is already in the parser.
  if (!command || strcmp(command, CFastRequest::c_lpszCommand[kCompressedRequest]) != 0) return 1;

  wasCompressed = 1;
  LONGLONG compressedLength = parser->GetInt64Field("CompressedLength", 0);
  LONGLONG uncompressedLength = parser->GetInt64Field("UncompressedLength", 0);
  // Both lengths are bounded before either buffer is allocated, so a peer cannot make this side
  // allocate beyond the limit.
  if (compressedLength < 1 || uncompressedLength < 1 || compressedLength > RECORD_MESSAGE_MAX_LENGTH ||
      uncompressedLength > RECORD_MESSAGE_MAX_LENGTH)
    return Refuse(socket, "bad compressed lengths");

  Bytef* packed = static_cast<Bytef*>(malloc(compressedLength));
  if (!packed) return Drop(socket);
  // The stream follows the header message directly, so exactly compressedLength bytes are read
  // with no frame of their own.
  if (socket->Receive(packed, static_cast<int>(compressedLength), 0, 0) != compressedLength) {
    free(packed);
    return 0;
  }
  char* text = static_cast<char*>(malloc(uncompressedLength + 1));
  if (!text) {
    free(packed);
    return Drop(socket);
  }
  // Room for exactly the announced length: a stream that inflates past it is refused.
  uLongf inflated = static_cast<uLongf>(uncompressedLength);
  int rc = uncompress(reinterpret_cast<Bytef*>(text), &inflated, packed, static_cast<uLong>(compressedLength));
  free(packed);
  if (rc != Z_OK) {
    free(text);
    return Refuse(socket, "bad compressed body");
  }
  // Terminates at the size actually inflated, which may be less than the announced length.
  text[inflated] = '\0';
  parsed = Fill(parser, text);
  free(text);
  if (!parsed) return Refuse(socket, "unreadable message");
  return 1;
}

// For callers that do not need to know whether the message arrived compressed.
int ReceiveParser(CSimpleSocket* socket, CFastParser* parser) {
  int wasCompressed = 0;
  return ReceiveParserEx(socket, parser, wasCompressed);
}
