// A compiled-in key frame served while a camera delivers no video.
#pragma once

extern const unsigned char H264_NO_VIDEO[];
extern const unsigned int H264_NO_VIDEO_SIZE;
