// Reading an H.264 sequence parameter set: the picture size in macroblocks and the frame rate
// of its timing information. Offered with the RTMP push, which sends parameter sets as they
// come and does not read them.
#pragma once

// 1 when the buffer (a NAL unit without start code) is an SPS that could be read; width and
// height are the coded size (whole macroblocks, 16 pixels each), fps is time_scale /
// (2 x num_units_in_tick) when the SPS carries timing, else left as it is.
int h264_decode_sps(const unsigned char* buffer, unsigned int length, int& width, int& height, int& fps);

// The bit readers: unsigned Exp-Golomb, signed Exp-Golomb, and n bits, at bit *start of buf
// (len bytes); past the end they read zeros.
unsigned int Ue(const unsigned char* buf, unsigned int len, unsigned int* start);
int Se(const unsigned char* buf, unsigned int len, unsigned int* start);
unsigned int u(unsigned int bits, const unsigned char* buf, unsigned int len, unsigned int* start);
