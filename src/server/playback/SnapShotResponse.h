// "get /snapshot": one recorded picture of a camera as a JPEG reply, the first frame of the
// recording that covers the time asked for, with a caption (the "osd=" text or the frame's
// time) carried along with it.
#pragma once

#include "compat/strings/CString.h"

class CDecoder;
class CHTTPRequest;
class IPlaybackClient;

// 1 when the picture went out; 0 after a "500 Internal Server Error" reply. No footage (or
// a camera the user may not see) answers "204 No Content".
int SendSnapShotResponse(CHTTPRequest& request, IPlaybackClient& client);
// "HTTP/1.0 <status>", the server line and "Cache-Control: no-cache"; 1 when both went out.
int SendSnapShotImageResponse(IPlaybackClient& client, const char* status);
// The decoder's last picture as a 24-bit bitmap with the caption, in a new heap block
// (header, then pixels) the caller frees with HeapFree; 1 on success.
int GetRGBMemmoryWithText(CString text, void** block, CDecoder* decoder);
