// The display renderer's rectangle arithmetic: where a picture lands in a destination of
// another size when its aspect ratio is kept. The renderer itself is not built on this
// platform; only these static operations are used (by the picture scaler).
#pragma once

#include "compat/system/Rect.h"

class CDirectDrawRenderer {
 public:
  // display: in, its left/top offset the result; out, the picture's rectangle in the
  // destination. source: out, the part of the source shown. With keepAspect the picture is
  // letter- or pillar-boxed; one field of an interlaced picture (704/720/960 x 240/288/576,
  // 352 x 480/288/576) is measured at its frame height, 288 and 576 lines counting as 480
  // (240 for 352 wide) when fieldAsFrame is set. zoom (may be null) selects a part of the
  // source; flip mirrors the source rectangle vertically. Every rectangle is rounded with
  // RoundRect.
  static void GetZoomRect(RECT* display, RECT* source, const RECT* zoom, int srcW, int srcH, int dstW, int dstH,
                          int keepAspect, int flip, int fieldAsFrame);
  // {left*w/zoomW, top*h/zoomH, right*w/zoomW, bottom*h/zoomH} for a non-empty zoom and
  // non-zero zoom sizes, else {0, 0, w, h}.
  static void CalcZoomRect(RECT* out, const RECT* zoom, int w, int h, int zoomW, int zoomH);
  // Right and bottom cleared to even, odd left or top raised by one, and the left edge raised
  // by 2 when the width is not a multiple of 4.
  static void RoundRect(RECT* r);
};
