// The H.264 encoder settings of the live outputs (RTSP re-encoding and the RTMP push):
// 4:2:0 pictures, baseline profile, fast and without look-ahead so a picture leaves at once,
// one slice per picture, key frames on request.
#pragma once

struct AVCodecContext;
class CFFmpeg_API;

// Sets them on an allocated, not yet opened context; time base 1/fps. globalHeader: the
// container wants the parameter sets out of band.
void SetLiveH264Options(CFFmpeg_API& api, AVCodecContext* c, int width, int height, int fps, int bitRate,
                        int gopSize, bool globalHeader);
