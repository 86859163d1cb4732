#include "recorder/media/SetLiveH264Options.h"

#include "recorder/media/CFFmpeg_API.h"

void SetLiveH264Options(CFFmpeg_API& api, AVCodecContext* c, int width, int height, int fps, int bitRate,
                        int gopSize, bool globalHeader) {
  c->codec_id = AV_CODEC_ID_H264;
  c->bit_rate = bitRate;
  c->width = width;
  c->height = height;
  c->time_base = AVRational{1, fps};
  c->framerate = AVRational{fps, 1};
  c->pix_fmt = AV_PIX_FMT_YUV420P;
  c->gop_size = gopSize;
  if (c->priv_data) {
    api.av_opt_set(c->priv_data, "profile", "baseline", 0);
    api.av_opt_set(c->priv_data, "preset", "veryfast", 0);
    api.av_opt_set(c->priv_data, "tune", "zerolatency", 0);
    // A requested key frame is an IDR picture that a joining client can start at.
    api.av_opt_set(c->priv_data, "forced-idr", "1", 0);
    // One slice per picture: the low-latency tuning would otherwise cut each picture into one
    // slice per thread, and players handed a key frame in several slices (each behind its own
    // parameter sets once packetised) conceal errors in it.
    api.av_opt_set(c->priv_data, "x264-params", "slices=1:sliced-threads=0", 0);
  }
  // Frame threads would hold pictures back; a live picture of a camera encodes in time on one.
  c->thread_count = 1;
  if (globalHeader) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
}
