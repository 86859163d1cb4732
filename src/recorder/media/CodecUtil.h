// Codec and frame-kind codes of coded pictures, and probes that look into coded data.
//
// Every coded picture the recorder makes carries its codec and frame kind in the FourCC
// (biCompression) of its BITMAPINFOHEADER: three characters name the codec, the fourth the
// frame kind. Every probe is given the length of the bytes it may read and never reads past
// them. Nothing here throws or allocates; a failed expectation is logged ("ORVEX Ignored
// Assert", level 3) and the function gives 0.
#pragma once

#include "compat/system/BITMAPINFOHEADER.h"
#include "compat/system/Win32Types.h"

enum eMediaType : int {
  eMediaUnknown = 0,
  eMediaMJPEG = 1,
  eMediaMPEG2 = 2,
  eMediaAztech = 3,
  eMediaMPEG4 = 4,
  eMediaJPEG = 5,
  eMediaJPEG2K = 6,
  eMediaH264Hik = 7,
  eMediaH264 = 8,
  eMediaH264Ipp = 9,
  eMediaSanyo = 10,
  eMediaH263 = 11,
  eMediaH265 = 12,
};

enum eFrameType : int {
  eFrameUnknown = 0,
  eFrameIntra = 1,
  eFramePredicted = 2,
  eFrameBidirectional = 3,
  eFrameKeyNoLetter = 4,
  eFrameKey = 5,
  eFrameE = 6,
};

// The FourCC of four characters in memory order, as biCompression holds it.
constexpr DWORD MakeFourCC(char a, char b, char c, char d) {
  return (DWORD)(unsigned char)a | (DWORD)(unsigned char)b << 8 | (DWORD)(unsigned char)c << 16 |
         (DWORD)(unsigned char)d << 24;
}

// Kinds 1, 4 and 5.
bool IsKeyFrame(unsigned char type);
// "Unknown", "MJPEG", "MPEG2", "AZTECH", "MPEG4", "JPEG", "JPEG2K", "H264", "SANYO", "H263", "H265".
const char* CodecName(eMediaType type);
// The frame kind of a coded picture and (through media, when given) its codec. header points
// at a BITMAPINFOHEADER followed by the coded bytes, or directly at an MPEG program or video
// stream (00 00 01 BA / 00 00 01 E0); length is how many bytes there may be read.
eFrameType CheckFrameType(const tagBITMAPINFOHEADER* header, eMediaType* media, unsigned int length);
// The biCompression value for a codec and frame kind; 0 when the pair has none.
DWORD GetFourCC(eMediaType media, eFrameType kind);

// MPEG-4 start codes.
bool IsMPEG4VideoObject(unsigned char code);       // below 0x20
bool IsMPEG4VideoObjectLayer(unsigned char code);  // 0x20..0x2F
bool IsMPEG4VideoObjectPlane(unsigned char code);  // 0xB6
// Offset of the first 00 00 01 code, or -1.
int MPEGFindCodeOffset(const unsigned char* buf, int n, unsigned char code);
// Pointer to it, or null.
const unsigned char* MPEGFindCode(const unsigned char* buf, int n, unsigned char code);
// At the first VOP: 5 (I), 2 (P), 3 (B); 0 otherwise.
eFrameType MPEG4CheckFrameType(const unsigned char* buf, int n);
// A video object start code directly followed by its layer code (object + 0x20) within the
// first 200 bytes; size = from the object start to the next start code after the layer header.
const unsigned char* MPEG4FindVideoObject(const unsigned char* buf, int n, int& size);
// Renumbers the video object and its layer at the start of buf.
void SetMPEG4VideoObjectID(unsigned char* buf, int n, unsigned char id);

eFrameType H264CheckFrameType(const unsigned char* buf, int n);
eFrameType H265CheckFrameType(const unsigned char* buf, int n);
eFrameType H263CheckFrameType(const unsigned char* buf, int n);
// From the first baseline frame header (FF C0): 1 with the size; 0 leaves 352 x 240.
int GetJPEGDimension(const unsigned char* buf, int n, int& width, int& height);
// Joins a run of video PES packets into one, in place; the new length, 0 on a broken run.
int SanyoToMP2(unsigned char* buf, int n);
// An MPEG-4 video object and layer header for the size and rate; the bytes written, 0 for a
// rate above 30. buf needs room for 32 bytes.
int ACTIMPEG4Header(unsigned char* buf, int width, int height, int fps);
