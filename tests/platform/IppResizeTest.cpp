/*
 * Tests the ipp.h resize functions on 8-bit single-channel pictures. Each of the four
 * interpolation methods goes through the full get-size, init, buffer-size and resize sequence, and
 * its output is compared pixel by pixel with a double-precision formula. Further checks cover
 * small known results, flat pictures, row padding, output split into tiles, and the status codes
 * for bad arguments. Picture holds the row-major bytes that every helper and test shares.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <vector>

#include "ipp.h"

namespace {

// A row-major 8-bit picture whose rows are step bytes apart; the bytes from w to step in each row
// are padding and belong to the vector too.
struct Picture {
  int w, h, step;
  std::vector<Ipp8u> bytes;
  Picture(int w_, int h_, int step_ = 0, Ipp8u fill = 0)
      : w(w_), h(h_), step(step_ ? step_ : w_), bytes(step * h, fill) {}
  Ipp8u& at(int x, int y) { return bytes[y * step + x]; }
  Ipp8u at(int x, int y) const { return bytes[y * step + x]; }
};

Picture Pattern(int w, int h, unsigned seed) {
  Picture p(w, h);
  srand(seed);
  // Fills padding bytes too; the same seed gives the same pattern under one C library.
  for (auto& b : p.bytes) b = (Ipp8u)(rand() % 256);
  return p;
}

// The platform sequence for one method: sizes, specification, init, buffer, resize.
IppStatus Resize(IppiInterpolationType method, const Picture& src, Picture& dst, IppiPoint offset, IppiSize size,
                 Ipp8u* dstStart = nullptr) {
  int specSize = 0, initSize = 0;
  IppiSize srcSize = {src.w, src.h}, dstSize = {dst.w, dst.h};
  IppStatus st = ippiResizeGetSize_8u(srcSize, dstSize, method, 0, &specSize, &initSize);
  // Any non-zero status is an error, returned before anything is allocated.
  if (st) return st;
  auto* spec = reinterpret_cast<IppiResizeSpec_32f*>(ippsMalloc_8u(specSize));
  Ipp8u* init = ippsMalloc_8u(initSize);
  // The init buffer is only passed to the Lanczos init and is freed right after it.
  switch (method) {
    case ippNearest: st = ippiResizeNearestInit_8u(srcSize, dstSize, spec); break;
    case ippLinear: st = ippiResizeLinearInit_8u(srcSize, dstSize, spec); break;
    case ippSuper: st = ippiResizeSuperInit_8u(srcSize, dstSize, spec); break;
    // Any method other than the first three is set up as Lanczos with 3 lobes.
    default: st = ippiResizeLanczosInit_8u(srcSize, dstSize, 3, spec, init); break;
  }
  ippsFree(init);
  int bufferSize = 0;
  // Skipped if init failed; bufferSize then stays 0, and the 0-byte allocation yields null, which
  // ippsFree accepts.
  if (!st) st = ippiResizeGetBufferSize_8u(spec, dstSize, 1, &bufferSize);
  Ipp8u* buffer = ippsMalloc_8u(bufferSize);
  // dstStart lets a tile be written from a row inside dst, while dst.step still spaces the rows.
  Ipp8u* out = dstStart ? dstStart : dst.bytes.data();
  if (!st) {
    switch (method) {
      case ippNearest:
        // offset places the tile in destination coordinates and size is its width and height, so
        // the library maps it onto the matching source area.
        st = ippiResizeNearest_8u_C1R(src.bytes.data(), src.step, out, dst.step, offset, size, spec, buffer);
        break;
      case ippLinear:
        // Linear and Lanczos replicate the edge pixels, so no border value is needed.
        st = ippiResizeLinear_8u_C1R(src.bytes.data(), src.step, out, dst.step, offset, size, ippBorderRepl, nullptr,
                                     spec, buffer);
        break;
      case ippSuper:
        st = ippiResizeSuper_8u_C1R(src.bytes.data(), src.step, out, dst.step, offset, size, spec, buffer);
        break;
      default:
        st = ippiResizeLanczos_8u_C1R(src.bytes.data(), src.step, out, dst.step, offset, size, ippBorderRepl,
                                      nullptr, spec, buffer);
        break;
    }
  }
  ippsFree(spec);
  ippsFree(buffer);
  return st;
}

IppStatus ResizeWhole(IppiInterpolationType method, const Picture& src, Picture& dst) {
  // One tile at the origin covers the whole destination.
  return Resize(method, src, dst, {0, 0}, {dst.w, dst.h});
}

// Straightforward references, in double, straight from each method's definition.
double Clamped(const Picture& p, int x, int y) {
  // Clamping the coordinates repeats the edge pixels, as ippBorderRepl does.
  return p.at(std::clamp(x, 0, p.w - 1), std::clamp(y, 0, p.h - 1));
}

double NearestRef(const Picture& s, int dw, int dh, int x, int y) {
  // Maps the centre of the output pixel into the source and floors it; for 4 to 2, x = 0 gives 0.5
  // * 4 / 2 = 1 and x = 1 gives 3.
  return s.at((int)std::floor((x + 0.5) * s.w / dw), (int)std::floor((y + 0.5) * s.h / dh));
}

double LinearRef(const Picture& s, int dw, int dh, int x, int y) {
  // Centre-aligned mapping; for 4 to 2, x = 1 gives cx = 1.5 * 2 - 0.5 = 2.5, the midpoint of
  // source pixels 2 and 3.
  const double cx = (x + 0.5) * s.w / dw - 0.5, cy = (y + 0.5) * s.h / dh - 0.5;
  const int x0 = (int)std::floor(cx), y0 = (int)std::floor(cy);
  const double fx = cx - x0, fy = cy - y0;
  return (1 - fy) * ((1 - fx) * Clamped(s, x0, y0) + fx * Clamped(s, x0 + 1, y0)) +
         fy * ((1 - fx) * Clamped(s, x0, y0 + 1) + fx * Clamped(s, x0 + 1, y0 + 1));
}

double SuperRef(const Picture& s, int dw, int dh, int x, int y) {
  // The mean of the source over the output pixel's footprint, by area.
  const double x0 = (double)x * s.w / dw, x1 = (double)(x + 1) * s.w / dw;
  const double y0 = (double)y * s.h / dh, y1 = (double)(y + 1) * s.h / dh;
  // Scans every source pixel and weights it by its overlap with the footprint; for 4 to 2, x = 0
  // covers [0, 2) and gives (0 + 100) / 2 = 50.
  double total = 0;
  for (int sy = 0; sy < s.h; ++sy)
    for (int sx = 0; sx < s.w; ++sx) {
      const double ox = std::max(0.0, std::min(x1, sx + 1.0) - std::max(x0, (double)sx));
      const double oy = std::max(0.0, std::min(y1, sy + 1.0) - std::max(y0, (double)sy));
      total += ox * oy * s.at(sx, sy);
    }
  return total / ((x1 - x0) * (y1 - y0));
}

double LanczosKernel(double x) {
  // The Lanczos-3 window is zero from distance 3 on.
  if (std::fabs(x) >= 3) return 0;
  // At 0 the formula would be 0 / 0, and its limit there is 1.
  if (std::fabs(x) < 1e-12) return 1;
  const double px = std::numbers::pi * x;
  return 3 * std::sin(px) * std::sin(px / 3) / (px * px);
}

double LanczosRef(const Picture& s, int dw, int dh, int x, int y) {
  const double cx = (x + 0.5) * s.w / dw - 0.5, cy = (y + 0.5) * s.h / dh - 0.5;
  double total = 0, weights = 0;
  // From floor(c) - 2 to floor(c) + 3 covers every integer closer than 3 to c, which is six taps
  // per axis.
  for (int j = (int)std::floor(cy) - 2; j <= (int)std::floor(cy) + 3; ++j)
    for (int i = (int)std::floor(cx) - 2; i <= (int)std::floor(cx) + 3; ++i) {
      const double w = LanczosKernel(cx - i) * LanczosKernel(cy - j);
      total += w * Clamped(s, i, j);
      weights += w;
    }
  // Dividing by the weight sum keeps a flat picture flat, and the clamp cuts overshoot from the
  // negative lobes.
  return std::clamp(total / weights, 0.0, 255.0);
}

}  // namespace

TEST(IppResize, EachMethodAgreesWithItsDefinition) {
  struct {
    IppiInterpolationType method;
    double (*ref)(const Picture&, int, int, int, int);
    int tolerance;
  } methods[] = {
      {ippNearest, NearestRef, 0}, {ippLinear, LinearRef, 1}, {ippSuper, SuperRef, 1}, {ippLanczos, LanczosRef, 1}};
  struct {
    int sw, sh, dw, dh;
  } sizes[] = {{16, 12, 8, 6}, {16, 12, 5, 7}, {7, 5, 16, 11}, {9, 9, 9, 9}, {30, 4, 7, 9}, {1, 1, 3, 2}};
  for (const auto& m : methods) {
    for (const auto& sz : sizes) {
      const Picture src = Pattern(sz.sw, sz.sh, (unsigned)(sz.sw * 31 + sz.dh));
      Picture dst(sz.dw, sz.dh);
      ASSERT_EQ(ResizeWhole(m.method, src, dst), ippStsNoErr) << m.method;
      for (int y = 0; y < sz.dh; ++y)
        for (int x = 0; x < sz.dw; ++x) {
          const double want = m.ref(src, sz.dw, sz.dh, x, y);
          // The extra 0.5 allows for rounding to an integer; for nearest, a tolerance of 0 thus
          // demands exact equality.
          ASSERT_NEAR(dst.at(x, y), want, m.tolerance + 0.5)
              << "method " << m.method << " " << sz.sw << "x" << sz.sh << "->" << sz.dw << "x" << sz.dh << " at "
              << x << "," << y;
        }
    }
  }
}

TEST(IppResize, KnownValuesAndFlatPictures) {
  Picture row(4, 1);
  row.at(0, 0) = 0, row.at(1, 0) = 100, row.at(2, 0) = 200, row.at(3, 0) = 255;
  Picture half(2, 1);
  ASSERT_EQ(ResizeWhole(ippLinear, row, half), 0);
  // Linear gives 50 and (200 + 255) / 2 = 227.5, which rounds to 228.
  EXPECT_EQ(half.bytes, (std::vector<Ipp8u>{50, 228}));
  ASSERT_EQ(ResizeWhole(ippSuper, row, half), 0);
  // The super footprints [0, 2) and [2, 4) average to the same 50 and 228.
  EXPECT_EQ(half.bytes, (std::vector<Ipp8u>{50, 228}));
  ASSERT_EQ(ResizeWhole(ippNearest, row, half), 0);
  // Nearest picks source pixels 1 and 3.
  EXPECT_EQ(half.bytes, (std::vector<Ipp8u>{100, 255}));

  // A flat picture stays flat, edges included, whatever the method and direction.
  for (auto method : {ippNearest, ippLinear, ippSuper, ippLanczos}) {
    // 3x2 shrinks the 11x9 picture and 40x33 enlarges it.
    for (auto size : {IppiSize{3, 2}, IppiSize{40, 33}}) {
      Picture flat(11, 9, 0, 173);
      Picture out(size.width, size.height);
      ASSERT_EQ(ResizeWhole(method, flat, out), 0);
      for (Ipp8u v : out.bytes) ASSERT_EQ(v, 173) << method;
    }
  }
}

TEST(IppResize, StepsTilesAndPadding) {
  // Source rows with padding, destination rows with padding the resize must not touch.
  Picture src(10, 8, 16);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) src.at(x, y) = x < 10 ? (Ipp8u)(x * 20 + y) : 255;
  for (auto method : {ippNearest, ippLinear, ippSuper, ippLanczos}) {
    Picture whole(6, 6, 9, 7);
    ASSERT_EQ(ResizeWhole(method, src, whole), 0);
    for (int y = 0; y < 6; ++y)
      for (int x = 6; x < 9; ++x) ASSERT_EQ(whole.at(x, y), 7);
    // The same picture made as two tiles, top and bottom.
    Picture tiled(6, 6, 9, 7);
    ASSERT_EQ(Resize(method, src, tiled, {0, 0}, {6, 4}), 0);
    // The lower tile starts at row 4, 4 * 9 bytes in, and offset {0, 4} tells the library which
    // output rows it is.
    ASSERT_EQ(Resize(method, src, tiled, {0, 4}, {6, 2}, tiled.bytes.data() + 4 * 9), 0);
    // The comparison includes the padding bytes, so the tiles must neither overlap nor leave gaps.
    EXPECT_EQ(tiled.bytes, whole.bytes) << method;
  }
}

TEST(IppResize, RefusesWhatItCannotDo) {
  int specSize = 0, initSize = 0;
  EXPECT_EQ(ippiResizeGetSize_8u({4, 4}, {2, 2}, (IppiInterpolationType)6, 0, &specSize, &initSize),
            ippStsInterpolationErr);
  EXPECT_EQ(ippiResizeGetSize_8u({0, 4}, {2, 2}, ippLinear, 0, &specSize, &initSize), ippStsSizeErr);
  EXPECT_EQ(ippiResizeGetSize_8u({4, 4}, {2, 2}, ippLinear, 0, nullptr, &initSize), ippStsNullPtrErr);
  ASSERT_EQ(ippiResizeGetSize_8u({4, 4}, {2, 2}, ippNearest, 0, &specSize, &initSize), 0);
  auto* spec = reinterpret_cast<IppiResizeSpec_32f*>(ippsMalloc_8u(specSize));
  ASSERT_EQ(ippiResizeNearestInit_8u({4, 4}, {2, 2}, spec), 0);
  int bufferSize = 0;
  // Buffer sizes are only given for one channel.
  EXPECT_EQ(ippiResizeGetBufferSize_8u(spec, {2, 2}, 3, &bufferSize), ippStsNumChannelsErr);
  ASSERT_EQ(ippiResizeGetBufferSize_8u(spec, {2, 2}, 1, &bufferSize), 0);
  Ipp8u* buffer = ippsMalloc_8u(bufferSize);
  Ipp8u src[16] = {}, dst[4] = {};
  // The specification was built by the nearest-neighbour init, so the linear resize refuses it.
  EXPECT_EQ(ippiResizeLinear_8u_C1R(src, 4, dst, 2, {0, 0}, {2, 2}, ippBorderRepl, nullptr, spec, buffer),
            ippStsContextMatchErr);  // a nearest-neighbour specification
  // A source step of 3 is shorter than the 4-pixel source row.
  EXPECT_EQ(ippiResizeNearest_8u_C1R(src, 3, dst, 2, {0, 0}, {2, 2}, spec, buffer), ippStsStepErr);
  // An offset of 1 plus a width of 2 runs past the 2-wide destination.
  EXPECT_EQ(ippiResizeNearest_8u_C1R(src, 4, dst, 2, {1, 0}, {2, 2}, spec, buffer), ippStsSizeErr);
  EXPECT_EQ(ippiResizeNearest_8u_C1R(nullptr, 4, dst, 2, {0, 0}, {2, 2}, spec, buffer), ippStsNullPtrErr);
  EXPECT_EQ(ippiResizeNearest_8u_C1R(src, 4, dst, 2, {0, 0}, {2, 2}, spec, buffer), 0);
  Ipp8u lanczosInit[64];
  // The init refuses 4 lobes.
  EXPECT_EQ(ippiResizeLanczosInit_8u({4, 4}, {2, 2}, 4, spec, lanczosInit), ippStsBadArgErr);
  ippsFree(spec);
  ippsFree(buffer);
  // A zero-byte request gives null, and freeing null is allowed.
  EXPECT_EQ(ippsMalloc_8u(0), nullptr);
  ippsFree(nullptr);
}
