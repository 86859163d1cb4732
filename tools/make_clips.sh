#!/usr/bin/env bash
# Makes the simulated cameras' video: a short synthetic clip (a moving test pattern with the
# frame number drawn large on every frame) as H.264 and H.265 Annex B streams (an access unit
# delimiter before every picture, a key frame every second, no B-frames) and as concatenated
# JPEG files.
#   make_clips.sh OUTDIR [WIDTHxHEIGHT] [SECONDS]
# writes OUTDIR/clip_WxH.h264, .h265 and .mjpeg (kept when already there) and prints the
# three paths. Needs Debian's ffmpeg.
set -euo pipefail
out=${1:?usage: make_clips.sh OUTDIR [WIDTHxHEIGHT] [SECONDS]}
size=${2:-320x240}
seconds=${3:-2}
rate=25
mkdir -p "$out"
base="$out/clip_$size"
src="testsrc=size=$size:rate=$rate:duration=$seconds"
# The frame counter needs a font (Debian's fonts-dejavu-core); without one the pattern's own
# small clock is all there is.
font=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
vf=()
if [ -r "$font" ]; then
  vf=(-vf "drawtext=fontfile=$font:text=%{frame_num}:x=(w-tw)/2:y=(h-th)/2:fontsize=h/4:fontcolor=white:box=1:boxcolor=black@0.7:boxborderw=6")
fi
ff() { ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "$src" "${vf[@]}" "$@"; }
if [ ! -s "$base.h264" ]; then
  ff -c:v libx264 -preset veryfast -pix_fmt yuv420p -bf 0 -g $rate \
     -x264-params keyint=$rate:min-keyint=$rate:scenecut=0 -bsf:v h264_metadata=aud=insert -f h264 "$base.h264.tmp$$"
  mv "$base.h264.tmp$$" "$base.h264"
fi
if [ ! -s "$base.h265" ]; then
  ff -c:v libx265 -preset veryfast -pix_fmt yuv420p \
     -x265-params keyint=$rate:min-keyint=$rate:bframes=0:scenecut=0:log-level=error \
     -bsf:v hevc_metadata=aud=insert -f hevc "$base.h265.tmp$$"
  mv "$base.h265.tmp$$" "$base.h265"
fi
if [ ! -s "$base.mjpeg" ]; then
  ff -c:v mjpeg -q:v 12 -pix_fmt yuvj420p -f mjpeg "$base.mjpeg.tmp$$"
  mv "$base.mjpeg.tmp$$" "$base.mjpeg"
fi
printf '%s\n' "$base.h264" "$base.h265" "$base.mjpeg"
