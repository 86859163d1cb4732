// Record messages on a socket: a 14-byte text header "[[%010d]]" giving the body length,
// then the body (the message text without its NUL). A compressed message travels as a
// framed header message ("Command" = "CompressedRequest", "UncompressedLength",
// "CompressedLength") directly followed by the zlib stream, which has no frame of its own.
#pragma once

#include "compat/system/Win32Types.h"

class CSimpleSocket;
class CFastRequest;
class CFastParser;

constexpr int RECORD_FRAME_HEADER_LENGTH = 14;
// The largest body, compressed stream or inflated text accepted from a peer; a larger
// announced length is refused before anything is allocated and the connection dropped.
constexpr long RECORD_MESSAGE_MAX_LENGTH = 64L * 1024 * 1024;

// A new buffer (free it with free) holding the frame of the first length bytes of text
// (length below 1: strlen), compressed at the zlib level when level is above 0 (plain when
// compression fails); its byte count in *outLength. Null for a null text.
char* PrepareRequest(const char* text, int level, unsigned int* outLength, int length);
// Frames the text and sends it whole: Send's result (the bytes sent), 0 when no frame.
int SendRequest(CSimpleSocket* socket, const char* text, int level, int length);
int SendRequest(CSimpleSocket* socket, CFastRequest* request, int level);

// Reads one framed message (inflating a compressed one) into the parser: 1 when a message
// was parsed, else 0. wasCompressed is 1 when a "CompressedRequest" was seen. A malformed
// frame, a refused length or a failed inflate also drops the connection; on any failure
// the parser keeps its last successful fill (the header message after a failed inflate).
int ReceiveParserEx(CSimpleSocket* socket, CFastParser* parser, int& wasCompressed);
int ReceiveParser(CSimpleSocket* socket, CFastParser* parser);
