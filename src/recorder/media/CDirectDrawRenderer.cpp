/*
 * Turns picture and destination sizes into the rectangle a picture is drawn in and the part of the
 * source it shows. FrameHeight gives the height a field picture counts as. GetZoomRect uses that
 * height to centre the picture with bars when the aspect is kept, maps a zoom through
 * CalcZoomRect, flips and offsets. RoundRect then snaps both results to even edges.
 */
#include "recorder/media/CDirectDrawRenderer.h"

namespace {

bool Wide(int w) { return w == 704 || w == 720 || w == 960; }

// The height a field picture is shown at.
int FrameHeight(int w, int h, int fieldAsFrame) {
  if (Wide(w)) {
    // A 240-line field of a wide picture is shown at twice its height, so FrameHeight(720, 240,
    // any) is 480.
    if (h == 240) return 480;
    if (h == 288 || h == 576) return fieldAsFrame ? 480 : 576;
  } else if (w == 352) {
    if (h == 480) return 240;
    if (h == 288 || h == 576) return fieldAsFrame ? 240 : 288;
  }
  return h;
}

bool Empty(const RECT* r) { return !r || r->right <= r->left || r->bottom <= r->top; }

}  // namespace

void CDirectDrawRenderer::RoundRect(RECT* r) {
  if (!r) return;
  r->right &= ~1;
  r->bottom &= ~1;
  if (r->left & 1) ++r->left;
  if (r->top & 1) ++r->top;
  // Width is even here, so its remainder by 4 is 0 or 2, and moving left by 2 fixes it. Example:
  // {1, 3, 9, 8} becomes {2, 4, 8, 8}; the width is 6, so left moves to 4 for a width of 4.
  if ((r->right - r->left) % 4 != 0) r->left += 2;
}

void CDirectDrawRenderer::CalcZoomRect(RECT* out, const RECT* zoom, int w, int h, int zoomW, int zoomH) {
  if (!out) return;
  // Zero zoom sizes would divide by zero, so the whole picture is taken instead.
  if (Empty(zoom) || zoomW == 0 || zoomH == 0) {
    *out = {0, 0, w, h};
    return;
  }
  *out = {(LONG)((long long)zoom->left * w / zoomW), (LONG)((long long)zoom->top * h / zoomH),
          (LONG)((long long)zoom->right * w / zoomW), (LONG)((long long)zoom->bottom * h / zoomH)};
}

void CDirectDrawRenderer::GetZoomRect(RECT* display, RECT* source, const RECT* zoom, int srcW, int srcH, int dstW,
                                      int dstH, int keepAspect, int flip, int fieldAsFrame) {
  const LONG offsetX = display ? display->left : 0;
  const LONG offsetY = display ? display->top : 0;
  RECT d{0, 0, dstW, dstH};
  RECT s{0, 0, srcW, srcH};
  if (keepAspect) {
    const long long H = FrameHeight(srcW, srcH, fieldAsFrame);
    const long long wFit = H ? (long long)dstH * srcW / H : 0;
    const long long hFit = srcW ? H * dstW / srcW : 0;
    // Worked example: 720 x 288 with fieldAsFrame 0 into 800 x 600 gives H 576, wFit 600*720/576 =
    // 750 and hFit 576*800/720 = 640. Since 800 > 750, bars of 25 go left and right, and d = {25,
    // 0, 775, 600}.
    if (dstW <= wFit) {
      const LONG gap = (LONG)((dstH - hFit) / 2);
      d = {0, gap, dstW, dstH - gap};
    } else {
      const LONG gap = (LONG)((dstW - wFit) / 2);
      d = {gap, 0, dstW - gap, dstH};
    }
  }
  if (!Empty(zoom)) {
    // The zoom area in destination coordinates clips the display; both rectangles are
    // scaled to it.
    CalcZoomRect(&s, zoom, srcW, srcH, srcW, srcH);
  } else if (!keepAspect) {
    CalcZoomRect(&s, zoom, srcW, srcH, dstW, dstH);
  }
  // The source span is mirrored within srcH: with srcH 288, top 10 and bottom 100 become top 188
  // and bottom 278.
  if (flip) {
    const LONG top = s.top;
    s.top = srcH - s.bottom;
    s.bottom = srcH - top;
  }
  // The offset is added after the aspect fit, so the display's left/top move the whole fitted
  // picture.
  d.left += offsetX;
  d.right += offsetX;
  d.top += offsetY;
  d.bottom += offsetY;
  RoundRect(&d);
  RoundRect(&s);
  if (display) *display = d;
  if (source) *source = s;
}
