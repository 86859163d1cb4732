/*
 * Pure functions for the live push. They parse a resolution parameter, derive the target pixel
 * count, compute the scaled size and the limiter charge, pace frames and build reply and part
 * headers. The session calls ParseLiveResolution once. LiveTargetSize then fills in a zero target
 * from the first picture, and LiveScaledSize and LiveThrottleAmount use the resulting mode and
 * target for each picture.
 */
#include "server/live/LivePushRules.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Aimed at for a requested size smaller than this many pixels.
constexpr long kSmallestTarget = 5280;
// A requested side beyond any picture's is read as this, so no product can overflow.
constexpr long kLargestSide = 65535;

// More than five digits is taken as the largest side without calling atol, so atol never
// overflows. For example, "1234567" becomes 65535.
long Side(const std::string& digits) {
  if (digits.size() > 5) return kLargestSide;
  const long v = atol(digits.c_str());
  return v > kLargestSide ? kLargestSide : v;
}

bool AllDigits(const std::string& s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

int IsNumberic(const CString& text) { return AllDigits(std::string(text.GetString())) ? 1 : 0; }

LiveResolution ParseLiveResolution(const char* value) {
  LiveResolution r;
  std::string text;
  // A null value is treated as empty. Upper-casing lets "cif" and "640x480" match the tests below.
  for (const char* p = value ? value : ""; *p; ++p) {
    char c = *p;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    text += c;
  }
  if (text.empty()) return r;
  auto has = [&](const char* s) { return text.find(s) != std::string::npos; };
  // Only a lone digit sets a divisor mode. "12" falls through and ends up as mode 0.
  if (text.size() == 1 && text[0] >= '0' && text[0] <= '9') {
    r.mode = text[0] - '0';
    return r;
  }
  // Longer names first: "QCIF" and "DCIF" hold "CIF", "QSIF" holds "SIF".
  long target = 0;
  if (has("QCIF") || has("QSIF"))
    target = 25344;
  else if (has("DCIF"))
    target = 202752;
  else if (has("4CIF"))
    target = 405504;
  else if (has("CIF") || has("SIF"))
    target = 101376;
  else if (has("VGA"))
    target = 480000;
  if (target) {
    r.mode = 100;
    r.target = target;
    return r;
  }
  const size_t x = text.find('X');
  // The X must have a width before it. Both sides must be plain digits: "640X480" passes, but
  // "X480" and "640X48P" give mode 0.
  if (x != std::string::npos && x >= 1) {
    const std::string w = text.substr(0, x), h = text.substr(x + 1);
    if (AllDigits(w) && AllDigits(h)) {
      r.width = Side(w);
      r.height = Side(h);
      r.mode = 100;
      // A tiny request such as 60x80 (4800 pixels) is raised to 5280.
      if (r.width * r.height < kSmallestTarget) r.target = kSmallestTarget;
      return r;
    }
  }
  r.width = r.height = 0;
  return r;
}

long LiveTargetSize(LiveResolution& r, long width, long height) {
  if (r.target > 0) return r.target;
  if (width <= 0 || height <= 0 || r.height <= 0) return 0;
  const float aspect = static_cast<float>(width) / static_cast<float>(height);
  long w = r.width, h = r.height;
  // The requested box is narrowed to the picture's aspect. For 640x480 on a 1920x1080 picture, the
  // aspect is 1.78, and 640/480 = 1.33 is not greater. So h becomes 640/1.78 = 360, and the stored
  // target is 230400.
  if (static_cast<float>(r.width) / static_cast<float>(r.height) > aspect)
    w = static_cast<long>(aspect * static_cast<float>(r.height));
  else
    h = static_cast<long>(static_cast<float>(r.width) / aspect);
  r.target = w * h;
  return r.target;
}

bool LiveScaledSize(long mode, long target, int W, int H, int& w, int& h) {
  w = W;
  h = H;
  if (mode >= 1 && mode <= 9) {
    w = W / static_cast<int>(mode);
    h = H / static_cast<int>(mode);
  } else if (mode == 100 && target > 0) {
    // The ratio r scales both sides by the same amount. A target within 1.2 times the picture's
    // size leaves the picture unscaled.
    const double r = std::sqrt(static_cast<double>(W) * H / static_cast<double>(target));
    if (r > 1.2) {
      w = static_cast<int>(W / r);
      h = static_cast<int>(H / r);
    }
  }
  // Rounds up to a multiple of 16. Mode 2 on 720x480 gives 360x240, which rounds to 368x240.
  w = (w + 15) / 16 * 16;
  h = (h + 15) / 16 * 16;
  // An already aligned picture that did not shrink on at least one side goes as it is. For
  // example, 704x576 in mode 0 returns false.
  if (W % 16 == 0 && H % 16 == 0 && (W <= w || H <= h)) return false;
  return true;
}

unsigned int LiveThrottleAmount(long mode, long target, unsigned int bytes, int doubled) {
  // A 64-bit sum, so adding a quarter and doubling cannot wrap before the clamp. In mode 2, 100000
  // bytes are charged 25000 + 25000 = 50000.
  unsigned long long amount = bytes;
  if (mode >= 1 && mode <= 9)
    amount = bytes / mode / mode + bytes / 4;
  else if (mode == 100)
    amount = bytes > static_cast<unsigned long long>(target) ? bytes / 4 + target : bytes;
  if (doubled) amount *= 2;
  return amount > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<unsigned int>(amount);
}

bool KeepLiveFrame(long fps, long elapsedMs) {
  // A frame time before the last one kept (the recorder's clock was set back) starts the
  // pacing over instead of holding every frame back until that time comes again.
  return fps == 0 || fps > 24 || elapsedMs < 0 || elapsedMs >= 1000 / fps;
}

long SnapPushFPS(float period) {
  // The negated test also catches NaN. A period of 0.5 gives 2, and 0.02 gives 50, capped to 30.
  if (!(period > 0)) return 0;
  const float rate = 1 / period;
  return rate >= 30 ? 30 : static_cast<long>(rate);
}

std::string LiveReplyHeader(long fps) {
  std::string header = "HTTP/1.0 200 OK\r\nServer:Orvex-DVR\r\nCache-Control: no-cache\r\n";
  // Without a push the header ends with no blank line, so the single part's Content-Type and
  // Content-Length lines complete it.
  if (fps >= 1) header += "Content-Type: multipart/x-mixed-replace; boundary=--ImageSeparator\r\n\r\n";
  return header;
}

std::string LivePartHeader(long fps, long length, const char* contentType) {
  return std::string(fps ? LIVE_PART_SEPARATOR : "") + "Content-Type: " + (contentType ? contentType : "image/jpeg") +
         "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}
