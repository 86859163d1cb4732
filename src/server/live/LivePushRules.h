// The arithmetic of the live picture push, apart from the session that applies it: what a
// resolution parameter asks for, the size a picture is scaled to, how much a picture costs the
// throughput limiter, which frames a paced push keeps, and the text that opens each part.
#pragma once

#include <string>

#include "compat/strings/CString.h"

// What a resolution parameter asks for: mode 0 keeps the size, 1..9 divides width and height
// by the digit, 100 aims at a pixel count (target; 0 = work it out from width x height and
// the picture's aspect).
struct LiveResolution {
  long mode = 0;
  long width = 0;
  long height = 0;
  long target = 0;
};

// The parameter's value, letters and digits only; upper-cased here.
LiveResolution ParseLiveResolution(const char* value);
// 1 when every character is a digit (also for an empty text).
int IsNumberic(const CString& text);
// The pixel count of mode 100 for a picture of width x height; a target of 0 is worked out
// from the requested size and stored, so later pictures keep it.
long LiveTargetSize(LiveResolution& resolution, long width, long height);
// The size a W x H picture is sent at (multiples of 16); false when it goes as it is.
bool LiveScaledSize(long mode, long target, int W, int H, int& w, int& h);
// What a picture of that many bytes is charged to the throughput limiter.
unsigned int LiveThrottleAmount(long mode, long target, unsigned int bytes, int doubled);
// Whether a push of fps frames a second keeps a frame elapsedMs after the last one kept (a
// negative elapsedMs, a frame time that went back, is kept).
bool KeepLiveFrame(long fps, long elapsedMs);
// The frame rate of a "snap=spush" period in seconds.
long SnapPushFPS(float period);

constexpr const char* LIVE_PART_SEPARATOR = "--ImageSeparator\r\n";
// The reply header of an image reply: multipart when fps is 1 or more, else completed by the
// single part's lines.
std::string LiveReplyHeader(long fps);
// The content type of a stored coded frame sent as it was recorded.
constexpr const char* RAW_FRAME_CONTENT_TYPE = "application/octet-stream";
// The lines that open one part of length bytes (a JPEG unless another type is given): with
// the separator while pushing.
std::string LivePartHeader(long fps, long length, const char* contentType = "image/jpeg");
