/*
 * Converts pictures between RGB, packed 4:2:2, Y41P and planar 4:2:0, and scales 4:2:0 pictures,
 * mostly by passing plane pointers, steps and sizes to IPP primitives. Split and At find the
 * planes at w*h and w*h*5/4 in one buffer. PackedToYV12 and YV12ToPacked hold the common call
 * shape, so each public converter only picks a primitive and, for the "new" variants, whether the
 * bottom 8 rows are blanked. ResizeYV12Image gets the target rectangle from
 * CDirectDrawRenderer::GetZoomRect, fills any bars, then scales each plane through
 * ResizeYV12Image_Channel. The global c_oIppStatic runs ippInit during static initialisation.
 */
#include "recorder/media/MMXLib.h"

#include <algorithm>
#include <cstring>

#include "compat/system/IppPrimitives.h"
#include "compat/system/Logger.h"
#include "recorder/media/CDirectDrawRenderer.h"

CIppStatic::CIppStatic() : IsSSEMMX(0), IsSSE2(0) { ippInit(); }

CIppStatic c_oIppStatic;

namespace {

// Pointers into one w*h*3/2 buffer; first and second are named by position because which chroma
// each holds depends on the caller.
struct Planes {
  unsigned char* y;
  unsigned char* first;   // at w*h
  unsigned char* second;  // at w*h*5/4
};

// The offsets assume even sizes: for 720x480 the planes start at 0, 345600 and 432000, but for 5x5
// luma/4 is 6 while a chroma plane holds 2x2 = 4 samples.
Planes Split(unsigned char* p, unsigned w, unsigned h) {
  const size_t luma = (size_t)w * h;
  return {p, p + luma, p + luma + luma / 4};
}

const unsigned char* At(const unsigned char* p, size_t offset) { return p + offset; }

IppiSize Size(unsigned w, unsigned h) { return {(int)w, (int)h}; }

// Luma 0 and chroma 128 over the last 8 rows.
void BlankBottom(unsigned char* dst, unsigned w, unsigned h) {
  // Chroma rows h/2-4 up to h/2-1 cover the 8 luma rows; for h = 368 that is luma rows 360..367
  // and chroma rows 180..183. h must be at least 8.
  Planes p = Split(dst, w, h);
  ippsSet_8u(0, p.y + (size_t)w * (h - 8), (int)(w * 8));
  ippsSet_8u(128, p.first + (size_t)(w / 2) * (h / 2 - 4), (int)(w / 2 * 4));
  ippsSet_8u(128, p.second + (size_t)(w / 2) * (h / 2 - 4), (int)(w / 2 * 4));
}

int PackedToYV12(unsigned w, unsigned h, const unsigned char* src, unsigned char* dst,
                 IppStatus (*fn)(const Ipp8u*, int, Ipp8u* [3], int[3], IppiSize), bool blank) {
  Planes p = Split(dst, w, h);
  Ipp8u* planes[3] = {p.y, p.second, p.first};  // Cb to w*h*5/4, Cr to w*h
  int steps[3] = {(int)w, (int)w / 2, (int)w / 2};
  // Each packed pixel takes 2 bytes, so the source step is w*2. Blanking runs only after a
  // successful conversion, and the IPP status is returned either way.
  const IppStatus s = fn(src, (int)w * 2, planes, steps, Size(w, h));
  if (s == ippStsNoErr && blank) BlankBottom(dst, w, h);
  return s;
}

int YV12ToPacked(unsigned w, unsigned h, const unsigned char* src, unsigned char* dst, int dstStep,
                 IppStatus (*fn)(const Ipp8u* [3], int[3], Ipp8u*, int, IppiSize)) {
  const size_t luma = (size_t)w * h;
  const Ipp8u* planes[3] = {src, At(src, luma), At(src, luma + luma / 4)};  // Y, Cr, Cb
  int steps[3] = {(int)w, (int)w / 2, (int)w / 2};
  // A nonzero dstStep lets the caller pad the packed output rows; 0 gives rows of exactly w*2
  // bytes.
  return fn(planes, steps, dst, dstStep ? dstStep : (int)w * 2, Size(w, h));
}

}  // namespace

int ConvertRGBtoYV12(unsigned w, unsigned h, const unsigned char* rgb, unsigned char* dst, int flip) {
  Planes p = Split(dst, w, h);
  Ipp8u* planes[3] = {p.y, p.first, p.second};
  // No source step is passed, so the RGB rows must be tightly packed at w*3 bytes.
  IppStatus s = ippiRGBToYUV420_8u_C3P3(rgb, planes, Size(w, h));
  if (s == ippStsNoErr && flip) {
    // The chroma planes are mirrored with half sizes and steps. The first failing mirror stops the
    // rest and its status is returned.
    s = ippiMirror_8u_C1IR(p.y, (int)w, Size(w, h), ippAxsHorizontal);
    if (s == ippStsNoErr) s = ippiMirror_8u_C1IR(p.first, (int)w / 2, Size(w / 2, h / 2), ippAxsHorizontal);
    if (s == ippStsNoErr) s = ippiMirror_8u_C1IR(p.second, (int)w / 2, Size(w / 2, h / 2), ippAxsHorizontal);
  }
  return s;
}

int ConvertYV12toRGB(unsigned w, unsigned h, const unsigned char* src, unsigned char* rgb, int flip) {
  const size_t luma = (size_t)w * h;
  const Ipp8u* planes[3] = {src, At(src, luma), At(src, luma + luma / 4)};
  // The chroma planes hold w/2 x h/2 samples: an odd last column or row has none of its own,
  // so only the even part is converted (reading w/2 + 1 samples a row would run past the
  // w*h*3/2 buffer) and the odd edge repeats its neighbour.
  const unsigned evenW = w & ~1u, evenH = h & ~1u;
  IppStatus s;
  if (evenW == w && evenH == h) {
    s = ippiYUV420ToRGB_8u_P3C3(planes, rgb, Size(w, h));
  } else {
    const int steps[3] = {(int)w, (int)w / 2, (int)w / 2};
    s = ippiYUV420ToRGB_8u_P3C3R(planes, steps, rgb, (int)w * 3, Size(evenW, evenH));
    if (s == ippStsNoErr) {
      const size_t row = (size_t)w * 3;
      if (evenW != w)
        for (unsigned r = 0; r < evenH; ++r) memcpy(rgb + r * row + evenW * 3, rgb + r * row + (evenW - 1) * 3, 3);
      if (evenH != h) memcpy(rgb + (size_t)evenH * row, rgb + (size_t)(evenH - 1) * row, row);
    }
  }
  // Mirroring comes after the edge repair, so the repeated row and column move with the rest of
  // the picture.
  if (s == ippStsNoErr && flip) s = ippiMirror_8u_C3IR(rgb, (int)w * 3, Size(w, h), ippAxsHorizontal);
  return s;
}

int ConvertYV12toYUY2(unsigned w, unsigned h, const unsigned char* src, unsigned char* dst, int dstStep) {
  // These IPP primitives take their planes as Y, Cr, Cb, which is the order YV12ToPacked builds
  // from the buffer.
  return YV12ToPacked(w, h, src, dst, dstStep, ippiYCrCb420ToYCbCr422_8u_P3C2R);
}

int ConvertYV12toUYVY(unsigned w, unsigned h, const unsigned char* src, unsigned char* dst, int dstStep) {
  return YV12ToPacked(w, h, src, dst, dstStep, ippiYCrCb420ToCbYCr422_8u_P3C2R);
}

int ConvertUYVYtoYV12(unsigned w, unsigned h, const unsigned char* src, unsigned char* dst) {
  // Unlike the "new" converters, this one never blanks the bottom rows.
  return PackedToYV12(w, h, src, dst, ippiCbYCr422ToYCbCr420_8u_C2P3R, false);
}

static bool BlankedHeight(unsigned h) { return h == 128 || h == 368 || h == 608; }

int ConvertYUY2toYV12new(unsigned w, unsigned h, const unsigned char* src, unsigned char* dst) {
  return PackedToYV12(w, h, src, dst, ippiYCbCr422ToYCbCr420_8u_C2P3R, BlankedHeight(h));
}

int ConvertUYVYtoYV12new(unsigned w, unsigned h, const unsigned char* src, unsigned char* dst) {
  return PackedToYV12(w, h, src, dst, ippiCbYCr422ToYCbCr420_8u_C2P3R, BlankedHeight(h));
}

int ConvertYVYUtoYV12new(unsigned w, unsigned h, const unsigned char* src, unsigned char* dst) {
  return PackedToYV12(w, h, src, dst, ippiYCrCb422ToYCbCr420_8u_C2P3R, BlankedHeight(h));
}

int ConvertRGBtoYV12new(unsigned w, unsigned h, const unsigned char* rgb, unsigned char* dst, int flip) {
  const int s = ConvertRGBtoYV12(w, h, rgb, dst, flip);
  // The height test is written out here instead of calling BlankedHeight, so a 608-row picture is
  // not blanked on this path.
  if (s == ippStsNoErr && (h == 128 || h == 368)) BlankBottom(dst, w, h);
  return s;
}

int ConvertY41PtoYV12(unsigned w, unsigned h, const unsigned char* src, unsigned char* dst) {
  Planes p = Split(dst, w, h);
  // A row of Y41P takes 12 bytes per 8 pixels, and w/8 rounds down, so for w = 20 the step is 24
  // and the last 4 pixels of each row are not converted.
  const size_t srcStep = (size_t)w / 8 * 12;
  // Rows are taken in pairs, so an odd last row is left unwritten.
  for (unsigned r = 0; r + 1 < h; r += 2) {
    const unsigned char* first = src + srcStep * r;
    const unsigned char* second = first + srcStep;
    unsigned char* y0 = p.y + (size_t)w * r;
    unsigned char* y1 = y0 + w;
    unsigned char* v = p.first + (size_t)(w / 2) * (r / 2);
    unsigned char* u = p.second + (size_t)(w / 2) * (r / 2);
    for (unsigned g = 0; g + 8 <= w; g += 8) {
      const unsigned char* a = first + g / 8 * 12;
      const unsigned char* b = second + g / 8 * 12;
      // Within each 12-byte group, bytes 1, 3, 5 and 7 and bytes 8 to 11 are the eight luma
      // samples. Bytes 0, 2, 4 and 6 are chroma, read only from the first row of the pair.
      const unsigned char ya[8] = {a[1], a[3], a[5], a[7], a[8], a[9], a[10], a[11]};
      const unsigned char yb[8] = {b[1], b[3], b[5], b[7], b[8], b[9], b[10], b[11]};
      memcpy(y0 + g, ya, 8);
      memcpy(y1 + g, yb, 8);
      // U0 and V0 cover pixels 0-3, U4 and V4 pixels 4-7: two chroma samples each.
      u[g / 2] = u[g / 2 + 1] = a[0];
      v[g / 2] = v[g / 2 + 1] = a[2];
      u[g / 2 + 2] = u[g / 2 + 3] = a[4];
      v[g / 2 + 2] = v[g / 2 + 3] = a[6];
    }
  }
  // Nothing is checked, so success is always reported.
  return ippStsNoErr;
}

bool CheckBitmapResolution(const tagBITMAPINFOHEADER* bih) {
  if (!bih) return false;
  const unsigned w = (unsigned)bih->biWidth, h = (unsigned)bih->biHeight;
  // The unsigned subtraction folds both bounds into one test: a width of 0 becomes 0xFFFFFFFF and
  // fails, and so does a height of -480.
  return w - 1 < 25600u && h - 1 < 9600u;
}

int HeightScaleFactor(const tagBITMAPINFOHEADER* bih) {
  if (!bih) return 1;
  const LONG w = bih->biWidth, h = bih->biHeight;
  return (w == 704 || w == 720 || w == 960) && (h == 240 || h == 288) ? 2 : 1;
}

unsigned HeightScale(unsigned w, unsigned h) {
  // For example, 720x240 gives 480, 352x576 gives 288, and 640x480 stays 480.
  if ((w == 704 || w == 720 || w == 960) && (h == 240 || h == 288)) return 2 * h;
  if ((w == 352 || w == 360) && (h == 480 || h == 576)) return h / 2;
  return h;
}

int ResizeYV12Image_Channel(int plane, const unsigned char* src, int srcW, int srcH, int srcStep, unsigned char* dst,
                            int dstW, int dstH, int dstStep) {
  // The interpolation is picked from the full source height before the chroma halving below. A
  // 2600-row source is therefore super-sampled on its 1300-row chroma planes as well.
  const int interpolation = srcH < 2500 ? ippNearest : ippSuper;
  if (plane != 0) {
    srcW /= 2;
    srcH /= 2;
    srcStep /= 2;
    dstW /= 2;
    dstH /= 2;
    dstStep /= 2;
  }
  // Halving can turn a size of 1 into 0, which is refused here instead of being passed to IPP.
  if (srcW < 1 || srcH < 1 || dstW < 1 || dstH < 1) return ippStsSizeErr;
  const IppiRect roi{0, 0, srcW, srcH};
  // The whole source is the ROI, and the factors are the plain size ratios: 704 wide to 352 wide
  // gives 0.5.
  return ippiResize_8u_C1R(src, {srcW, srcH}, srcStep, roi, dst, dstStep, {dstW, dstH}, (double)dstW / srcW,
                           (double)dstH / srcH, interpolation);
}

int ResizeYV12Image(const unsigned char* src, int srcW, int srcH, unsigned char* dst, int dstW, int dstH, int boxed,
                    int fieldAsFrame, int swapChroma) {
  if (!src || !dst || srcW < 2 || srcH < 2 || dstW < 2 || dstH < 2) return ippStsSizeErr;
  const size_t srcLuma = (size_t)srcW * srcH, dstLuma = (size_t)dstW * dstH;
  // Swapping only the source pointers exchanges the chroma planes in the output, while the
  // destination layout stays fixed.
  const unsigned char* srcC[2] = {src + srcLuma, src + srcLuma + srcLuma / 4};
  if (swapChroma) std::swap(srcC[0], srcC[1]);
  unsigned char* dstC[2] = {dst + dstLuma, dst + dstLuma + dstLuma / 4};

  // Equal sizes skip GetZoomRect, so boxed has no effect here.
  if (srcW == dstW && srcH == dstH) {
    if (swapChroma) {
      ippsCopy_8u(src, dst, (int)srcLuma);
      ippsCopy_8u(srcC[0], dstC[0], (int)(srcLuma / 4));
      ippsCopy_8u(srcC[1], dstC[1], (int)(srcLuma / 4));
      return ippStsNoErr;
    }
    ippsCopy_8u(src, dst, (int)(srcLuma * 3 / 2));
    ORVEX_ASSERT_IGNORED();
    return ippStsNoErr;
  }

  RECT r{0, 0, 0, 0};
  // r receives the placement of the scaled picture within dstW x dstH.
  CDirectDrawRenderer::GetZoomRect(&r, nullptr, nullptr, srcW, srcH, dstW, dstH, 1, 0, fieldAsFrame);
  // Even edges make the halved chroma offsets line up with luma: a left edge of 81 becomes 80, and
  // the chroma bars then end at column 40.
  r.left &= ~1;
  r.top &= ~1;
  r.right &= ~1;
  r.bottom &= ~1;
  int s = ippStsNoErr;
  // A positive left edge selects pillar-boxing and a zero left edge with a row span selects
  // letter-boxing. Any other rectangle, or boxed 0, falls through to a full stretch.
  if (boxed && r.left > 0 && r.right > r.left) {
    // Pillar box: black columns left and right, the picture between them.
    ippiSet_8u_C1R(0, dst, dstW, {(int)r.left, dstH});
    if (dstW - r.right > 0) ippiSet_8u_C1R(0, dst + r.right, dstW, {(int)(dstW - r.right), dstH});
    s = ResizeYV12Image_Channel(0, src, srcW, srcH, srcW, dst + r.left, (int)(r.right - r.left), dstH, dstW);
    for (int c = 0; c < 2; ++c) {
      ippiSet_8u_C1R(128, dstC[c], dstW / 2, {(int)r.left / 2, dstH / 2});
      if (dstW / 2 - r.right / 2 > 0)
        ippiSet_8u_C1R(128, dstC[c] + r.right / 2, dstW / 2, {(int)(dstW / 2 - r.right / 2), dstH / 2});
      // The full luma sizes and step are passed because ResizeYV12Image_Channel halves them for
      // planes 1 and 2.
      const int cs = ResizeYV12Image_Channel(c + 1, srcC[c], srcW, srcH, srcW, dstC[c] + r.left / 2,
                                             (int)(r.right - r.left), dstH, dstW);
      // The first failing status is kept, but the remaining planes are still processed.
      if (s == ippStsNoErr) s = cs;
    }
    return s;
  }
  if (boxed && r.left == 0 && r.right != 0 && r.bottom > r.top) {
    // Letter box: black rows above and below.
    if (r.top > 0) ippiSet_8u_C1R(0, dst, dstW, {dstW, (int)r.top});
    // The bottom bar starts at luma row r.bottom, so its offset is dstW * r.bottom.
    if (dstH - r.bottom > 0) ippiSet_8u_C1R(0, dst + (size_t)dstW * r.bottom, dstW, {dstW, (int)(dstH - r.bottom)});
    s = ResizeYV12Image_Channel(0, src, srcW, srcH, srcW, dst + (size_t)dstW * r.top, dstW, (int)(r.bottom - r.top),
                                dstW);
    for (int c = 0; c < 2; ++c) {
      if (r.top / 2 > 0) ippiSet_8u_C1R(128, dstC[c], dstW / 2, {dstW / 2, (int)r.top / 2});
      if (dstH / 2 - r.bottom / 2 > 0)
        ippiSet_8u_C1R(128, dstC[c] + (size_t)(dstW / 2) * (r.bottom / 2), dstW / 2,
                       {dstW / 2, (int)(dstH / 2 - r.bottom / 2)});
      const int cs = ResizeYV12Image_Channel(c + 1, srcC[c], srcW, srcH, srcW,
                                             dstC[c] + (size_t)(dstW / 2) * (r.top / 2), dstW,
                                             (int)(r.bottom - r.top), dstW);
      if (s == ippStsNoErr) s = cs;
    }
    return s;
  }
  // Stretches to the full destination without keeping the aspect ratio.
  s = ResizeYV12Image_Channel(0, src, srcW, srcH, srcW, dst, dstW, dstH, dstW);
  for (int c = 0; c < 2; ++c) {
    const int cs = ResizeYV12Image_Channel(c + 1, srcC[c], srcW, srcH, srcW, dstC[c], dstW, dstH, dstW);
    if (s == ippStsNoErr) s = cs;
  }
  return s;
}

int ResizeYV12WithROI(const unsigned char* src, int w, int h, RECT rect, unsigned char* dst, int dstW, int dstH) {
  if (!src || !dst || w < 2 || h < 2) return ippStsSizeErr;
  // The crop origin and size are clamped into the picture and rounded down to even. For a 720x480
  // source and rect {101, 51, 461, 331}, this gives left 100, top 50 and a 360x280 crop.
  const int left = std::clamp((int)rect.left, 0, w) & ~1, top = std::clamp((int)rect.top, 0, h) & ~1;
  const int cw = std::clamp((int)(rect.right - rect.left), 0, w - left) & ~1;
  const int ch = std::clamp((int)(rect.bottom - rect.top), 0, h - top) & ~1;
  if (cw < 2 || ch < 2) return ippStsSizeErr;
  const size_t luma = (size_t)w * h, dstLuma = (size_t)dstW * dstH;
  // The chroma origins are the halved luma origins. In the example above they are luma + 25*360 +
  // 50, and the same plus luma/4 for the second plane.
  const unsigned char* planes[3] = {src + (size_t)top * w + left, src + luma + (size_t)(top / 2) * (w / 2) + left / 2,
                                    src + luma + luma / 4 + (size_t)(top / 2) * (w / 2) + left / 2};
  unsigned char* out[3] = {dst, dst + dstLuma, dst + dstLuma + dstLuma / 4};
  int s = ippStsNoErr;
  for (int p = 0; p < 3; ++p) {
    const int div = p ? 2 : 1;
    // When the crop already has the destination size it is copied with halved steps for chroma.
    // Otherwise it is scaled with the full source step w, which the channel function halves for
    // planes 1 and 2.
    const int r = cw == dstW && ch == dstH
                      ? ippiCopy_8u_C1R(planes[p], w / div, out[p], dstW / div, {cw / div, ch / div})
                      : ResizeYV12Image_Channel(p, planes[p], cw, ch, w, out[p], dstW, dstH, dstW);
    if (s == ippStsNoErr) s = r;
  }
  return s;
}

int SampleDownH2V1_8x8_8u_C1R(const unsigned char* src, unsigned char* dst, int dstStep) {
  if (!src || !dst) return ippStsNullPtrErr;
  for (int r = 0; r < 4; ++r)
    for (int i = 0; i < 8; ++i) dst[r * dstStep + i] = (unsigned char)((src[r * 16 + i] + src[r * 16 + i + 8]) >> 1);
  return ippStsNoErr;
}

int NoiseReduce(unsigned char* dst, const unsigned char* src, int w, int h, int) {
  if (!dst || !src || w < 1 || h < 1) return ippStsSizeErr;
  // memmove permits overlapping buffers. The trailing strength argument is ignored.
  memmove(dst, src, (size_t)w * h * 2);
  return ippStsNoErr;
}

void MaxUB(const unsigned char* src, unsigned char* dst, int n) {
  // A null pointer or n of 0 or less writes nothing.
  for (int i = 0; src && dst && i < n; ++i) dst[i] = std::max(src[i], dst[i]);
}
