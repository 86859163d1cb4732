// A compiled-in key frame served while a camera delivers no video.
#pragma once

extern const unsigned char H265_NO_VIDEO[];
extern const unsigned int H265_NO_VIDEO_SIZE;
