// FFmpeg reached at run time: the shared libraries are opened with dlopen and the entry points
// the encoder needs are kept in one process-wide table. Nothing links against FFmpeg, so a
// recorder without it still runs; only re-encoding for RTSP clients is then unavailable.
//
// The libraries are looked up by their unversioned names first and, since those exist only
// with the development packages, by the versioned sonames of the FFmpeg generation whose
// headers the build used.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/time.h>
#include <libswresample/swresample.h>
}

#include "compat/threads/CClassLocker.h"

class CFFmpeg_API {
 public:
  // The table, created on first call; null when the libraries could not be loaded. A failed
  // load is final: later calls return null without trying again.
  static CFFmpeg_API* GetAPI();
  // Pairs with GetAPI; the table lives as long as the process.
  static void ReleaseAPI();
  // Nothing to register with this FFmpeg generation; only errors of the libraries reach the
  // server's console. Returns 1.
  int Init();

  // libavutil
  decltype(&::av_free) av_free = nullptr;
  decltype(&::av_freep) av_freep = nullptr;
  decltype(&::av_rescale_q) av_rescale_q = nullptr;
  decltype(&::av_malloc) av_malloc = nullptr;
  decltype(&::av_image_alloc) av_image_alloc = nullptr;
  decltype(&::av_opt_set) av_opt_set = nullptr;
  decltype(&::av_opt_set_int) av_opt_set_int = nullptr;
  decltype(&::av_rescale_q_rnd) av_rescale_q_rnd = nullptr;
  decltype(&::av_usleep) av_usleep = nullptr;
  decltype(&::av_frame_alloc) av_frame_alloc = nullptr;
  decltype(&::av_frame_free) av_frame_free = nullptr;
  decltype(&::av_frame_get_buffer) av_frame_get_buffer = nullptr;
  decltype(&::av_frame_make_writable) av_frame_make_writable = nullptr;
  decltype(&::av_rescale_rnd) av_rescale_rnd = nullptr;
  decltype(&::av_log_set_level) av_log_set_level = nullptr;
  // libavcodec
  decltype(&::avcodec_find_decoder) avcodec_find_decoder = nullptr;
  decltype(&::avcodec_find_encoder) avcodec_find_encoder = nullptr;
  decltype(&::avcodec_alloc_context3) avcodec_alloc_context3 = nullptr;
  decltype(&::avcodec_open2) avcodec_open2 = nullptr;
  decltype(&::avcodec_close) avcodec_close = nullptr;
  decltype(&::avcodec_free_context) avcodec_free_context = nullptr;
  decltype(&::avcodec_send_frame) avcodec_send_frame = nullptr;
  decltype(&::avcodec_receive_packet) avcodec_receive_packet = nullptr;
  decltype(&::avcodec_send_packet) avcodec_send_packet = nullptr;
  decltype(&::avcodec_receive_frame) avcodec_receive_frame = nullptr;
  decltype(&::avcodec_parameters_from_context) avcodec_parameters_from_context = nullptr;
  decltype(&::av_packet_alloc) av_packet_alloc = nullptr;
  decltype(&::av_packet_free) av_packet_free = nullptr;
  decltype(&::av_packet_unref) av_packet_unref = nullptr;
  decltype(&::av_parser_init) av_parser_init = nullptr;
  decltype(&::av_parser_parse2) av_parser_parse2 = nullptr;
  decltype(&::av_parser_close) av_parser_close = nullptr;
  // libavformat
  decltype(&::avformat_alloc_output_context2) avformat_alloc_output_context2 = nullptr;
  decltype(&::avformat_new_stream) avformat_new_stream = nullptr;
  decltype(&::av_dump_format) av_dump_format = nullptr;
  decltype(&::avformat_write_header) avformat_write_header = nullptr;
  decltype(&::av_interleaved_write_frame) av_interleaved_write_frame = nullptr;
  decltype(&::av_write_frame) av_write_frame = nullptr;
  decltype(&::avio_open) avio_open = nullptr;
  decltype(&::avio_open2) avio_open2 = nullptr;
  decltype(&::avio_closep) avio_closep = nullptr;
  decltype(&::av_write_trailer) av_write_trailer = nullptr;
  decltype(&::avformat_open_input) avformat_open_input = nullptr;
  decltype(&::av_read_frame) av_read_frame = nullptr;
  decltype(&::avformat_close_input) avformat_close_input = nullptr;
  decltype(&::avformat_network_init) avformat_network_init = nullptr;
  decltype(&::avformat_find_stream_info) avformat_find_stream_info = nullptr;
  decltype(&::avformat_free_context) avformat_free_context = nullptr;
  // libswresample
  decltype(&::swr_init) swr_init = nullptr;
  decltype(&::swr_alloc) swr_alloc = nullptr;
  decltype(&::swr_get_delay) swr_get_delay = nullptr;
  decltype(&::swr_convert) swr_convert = nullptr;
  decltype(&::swr_free) swr_free = nullptr;

  void* m_hUtil = nullptr;
  void* m_hCodec = nullptr;
  void* m_hFormat = nullptr;
  void* m_hSwresample = nullptr;
  int m_bLoaded = 0;

 private:
  CFFmpeg_API() = default;
  // Never runs: the table is made once and kept for the life of the process.
  ~CFFmpeg_API();
  CFFmpeg_API(const CFFmpeg_API&) = delete;
  CFFmpeg_API& operator=(const CFFmpeg_API&) = delete;

  // Opens the four libraries and looks up every entry point; sets m_bLoaded when those the
  // encoder cannot work without are all there.
  int LoadAPI();

  static CClassLocker c_cs;
};
