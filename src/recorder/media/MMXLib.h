// Picture conversion and scaling between the recorder's decoder (planar 4:2:0 pictures) and
// the encoders: packed/planar conversions, aspect-kept scaling with letter- or pillar-boxing,
// and picture-size checks, over the IPP primitives.
//
// A planar 4:2:0 picture of w x h is one buffer of w*h*3/2 bytes: luma (step w), then two
// chroma planes (step w/2) at w*h and w*h*5/4; which chroma comes first is stated per
// function. RGB is 3 bytes a pixel (R G B), step w*3. Results are the IPP status (0 success).
// Sizes are not checked against the buffers: the caller provides buffers for the sizes it
// passes.
#pragma once

#include "compat/system/BITMAPINFOHEADER.h"
#include "compat/system/Rect.h"
#include "compat/system/Win32Types.h"

// Built before main: calls ippInit and clears the two processor flags, so the portable code
// path is the one that runs.
class CIppStatic {
 public:
  CIppStatic();
  int IsSSEMMX;
  int IsSSE2;
};
extern CIppStatic c_oIppStatic;

// RGB to 4:2:0, Cb at w*h and Cr at w*h*5/4; flip turns each plane upside down.
int ConvertRGBtoYV12(unsigned w, unsigned h, const unsigned char* rgb, unsigned char* dst, int flip);
// 4:2:0 (Cb at w*h, Cr at w*h*5/4) to RGB; flip turns the result upside down.
int ConvertYV12toRGB(unsigned w, unsigned h, const unsigned char* src, unsigned char* rgb, int flip);
// 4:2:0 (Cr at w*h, Cb at w*h*5/4) to YUY2 / UYVY; dstStep 0 means w*2.
int ConvertYV12toYUY2(unsigned w, unsigned h, const unsigned char* src, unsigned char* dst, int dstStep);
int ConvertYV12toUYVY(unsigned w, unsigned h, const unsigned char* src, unsigned char* dst, int dstStep);
// UYVY (step w*2) to 4:2:0, Cr at w*h and Cb at w*h*5/4.
int ConvertUYVYtoYV12(unsigned w, unsigned h, const unsigned char* src, unsigned char* dst);
// Packed 4:2:2 to 4:2:0 (Cr at w*h, Cb at w*h*5/4); for a height of 128, 368 or 608 the
// last 8 rows are then blanked (luma 0, chroma 128).
int ConvertYUY2toYV12new(unsigned w, unsigned h, const unsigned char* src, unsigned char* dst);
int ConvertUYVYtoYV12new(unsigned w, unsigned h, const unsigned char* src, unsigned char* dst);
int ConvertYVYUtoYV12new(unsigned w, unsigned h, const unsigned char* src, unsigned char* dst);
// As ConvertRGBtoYV12, then the same blanking for a height of 128 or 368.
int ConvertRGBtoYV12new(unsigned w, unsigned h, const unsigned char* rgb, unsigned char* dst, int flip);
// Y41P (12 bytes per 8 pixels) to 4:2:0, Cr at w*h and Cb at w*h*5/4, chroma from the first
// row of each pair.
int ConvertY41PtoYV12(unsigned w, unsigned h, const unsigned char* src, unsigned char* dst);

// Width 1..25600 and height 1..9600 (a negative height fails).
bool CheckBitmapResolution(const tagBITMAPINFOHEADER* bih);
// 2 for one field of an interlaced picture (704, 720 or 960 wide, 240 or 288 high), else 1.
int HeightScaleFactor(const tagBITMAPINFOHEADER* bih);
// The height the picture is shown at: doubled for a field, halved for 352/360 x 480/576.
unsigned HeightScale(unsigned w, unsigned h);

// Scales a 4:2:0 picture. boxed keeps the aspect ratio (bars black, chroma 128);
// fieldAsFrame measures a field picture at its frame height (see CDirectDrawRenderer);
// swapChroma exchanges the chroma planes. Equal sizes copy (without swapChroma the call is
// logged as a failed expectation).
int ResizeYV12Image(const unsigned char* src, int srcW, int srcH, unsigned char* dst, int dstW, int dstH, int boxed,
                    int fieldAsFrame, int swapChroma);
// Scales one plane (0 luma; 1 and 2 chroma, for which every size and step is halved):
// nearest neighbour below a source height of 2500, super-sampling from there.
int ResizeYV12Image_Channel(int plane, const unsigned char* src, int srcW, int srcH, int srcStep, unsigned char* dst,
                            int dstW, int dstH, int dstStep);
// Crops to rect (clamped to the picture) and copies or scales the crop into dstW x dstH.
int ResizeYV12WithROI(const unsigned char* src, int w, int h, RECT rect, unsigned char* dst, int dstW, int dstH);
// 4 rows of 16 bytes (64 contiguous) to 4 rows of 8 (dstStep apart): the mean of bytes i and
// i + 8 of each row.
int SampleDownH2V1_8x8_8u_C1R(const unsigned char* src, unsigned char* dst, int dstStep);
// Copies w*h*2 bytes; no filtering.
int NoiseReduce(unsigned char* dst, const unsigned char* src, int w, int h, int strength);
// dst[i] = max(src[i], dst[i]).
void MaxUB(const unsigned char* src, unsigned char* dst, int n);
