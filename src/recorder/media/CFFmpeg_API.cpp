/*
 * Loads FFmpeg's shared libraries with dlopen and fills the function table with dlsym, once per
 * process under the class lock. GetAPI creates the table on its first call, runs LoadAPI and, on
 * success, Init; later calls only return the table or null. Entry points absent from a library
 * stay null, as do all of those of a library that failed to open. Callers check the optional ones
 * before use.
 */
#include "recorder/media/CFFmpeg_API.h"

#include <dlfcn.h>

#include "compat/threads/CAutoLock.h"

CClassLocker CFFmpeg_API::c_cs;

namespace {

// Stringizing takes two steps so the version macro is expanded to its number before it becomes
// text.
#define ORVEX_STR2(x) #x
#define ORVEX_STR(x) ORVEX_STR2(x)

// The unversioned name (present with the development packages) and the soname of the FFmpeg
// generation the headers belong to (always present where FFmpeg is installed).
void* OpenLibrary(const char* name, const char* soname) {
  // With RTLD_LAZY, functions are resolved on their first call.
  void* h = dlopen(name, RTLD_LAZY);
  if (!h) h = dlopen(soname, RTLD_LAZY);
  return h;
}

template <typename Fn>
void Bind(void* library, Fn& slot, const char* name) {
  // A library that failed to open leaves every slot it provides null.
  slot = library ? reinterpret_cast<Fn>(dlsym(library, name)) : nullptr;
}

}  // namespace

// The member name doubles as the symbol name looked up.
#define ORVEX_BIND(lib, fn) Bind(lib, fn, #fn)

CFFmpeg_API* CFFmpeg_API::GetAPI() {
  // The class lock guards api and tried, so concurrent first calls load the libraries only once.
  CAutoLock lock(c_cs, 1);
  static CFFmpeg_API* api = nullptr;
  static bool tried = false;
  if (!tried) {
    tried = true;
    api = new CFFmpeg_API();
    if (api->LoadAPI()) {
      api->Init();
    }
  }
  // After a failed load the object remains and tried stays set, so every later call returns null.
  return api->m_bLoaded ? api : nullptr;
}

// Only takes and drops the lock; nothing is counted or unloaded.
void CFFmpeg_API::ReleaseAPI() { CAutoLock lock(c_cs, 1); }

int CFFmpeg_API::Init() {
  // This entry point is not required, so it is checked before the call.
  if (av_log_set_level) av_log_set_level(AV_LOG_ERROR);
  return 1;
}

CFFmpeg_API::~CFFmpeg_API() {
  if (m_hCodec) dlclose(m_hCodec);
  if (m_hUtil) dlclose(m_hUtil);
  if (m_hFormat) dlclose(m_hFormat);
}

int CFFmpeg_API::LoadAPI() {
  // The soname is "libavutil.so." followed by the major version the headers declare.
  m_hUtil = OpenLibrary("libavutil.so", "libavutil.so." ORVEX_STR(LIBAVUTIL_VERSION_MAJOR));
  ORVEX_BIND(m_hUtil, av_free);
  ORVEX_BIND(m_hUtil, av_freep);
  ORVEX_BIND(m_hUtil, av_rescale_q);
  ORVEX_BIND(m_hUtil, av_malloc);
  ORVEX_BIND(m_hUtil, av_image_alloc);
  ORVEX_BIND(m_hUtil, av_opt_set);
  ORVEX_BIND(m_hUtil, av_opt_set_int);
  ORVEX_BIND(m_hUtil, av_rescale_q_rnd);
  ORVEX_BIND(m_hUtil, av_usleep);
  ORVEX_BIND(m_hUtil, av_frame_alloc);
  ORVEX_BIND(m_hUtil, av_frame_free);
  ORVEX_BIND(m_hUtil, av_frame_get_buffer);
  ORVEX_BIND(m_hUtil, av_frame_make_writable);
  ORVEX_BIND(m_hUtil, av_rescale_rnd);
  ORVEX_BIND(m_hUtil, av_log_set_level);

  m_hCodec = OpenLibrary("libavcodec.so", "libavcodec.so." ORVEX_STR(LIBAVCODEC_VERSION_MAJOR));
  ORVEX_BIND(m_hCodec, avcodec_find_decoder);
  ORVEX_BIND(m_hCodec, avcodec_find_encoder);
  ORVEX_BIND(m_hCodec, avcodec_alloc_context3);
  ORVEX_BIND(m_hCodec, avcodec_open2);
  ORVEX_BIND(m_hCodec, avcodec_close);
  ORVEX_BIND(m_hCodec, avcodec_free_context);
  ORVEX_BIND(m_hCodec, avcodec_send_frame);
  ORVEX_BIND(m_hCodec, avcodec_receive_packet);
  ORVEX_BIND(m_hCodec, avcodec_send_packet);
  ORVEX_BIND(m_hCodec, avcodec_receive_frame);
  ORVEX_BIND(m_hCodec, avcodec_parameters_from_context);
  ORVEX_BIND(m_hCodec, av_packet_alloc);
  ORVEX_BIND(m_hCodec, av_packet_free);
  ORVEX_BIND(m_hCodec, av_packet_unref);
  ORVEX_BIND(m_hCodec, av_parser_init);
  ORVEX_BIND(m_hCodec, av_parser_parse2);
  ORVEX_BIND(m_hCodec, av_parser_close);

  m_hFormat = OpenLibrary("libavformat.so", "libavformat.so." ORVEX_STR(LIBAVFORMAT_VERSION_MAJOR));
  ORVEX_BIND(m_hFormat, avformat_alloc_output_context2);
  ORVEX_BIND(m_hFormat, avformat_new_stream);
  ORVEX_BIND(m_hFormat, av_dump_format);
  ORVEX_BIND(m_hFormat, avformat_write_header);
  ORVEX_BIND(m_hFormat, av_interleaved_write_frame);
  ORVEX_BIND(m_hFormat, av_write_frame);
  ORVEX_BIND(m_hFormat, avio_open);
  ORVEX_BIND(m_hFormat, avio_open2);
  ORVEX_BIND(m_hFormat, avio_closep);
  ORVEX_BIND(m_hFormat, av_write_trailer);
  ORVEX_BIND(m_hFormat, avformat_open_input);
  ORVEX_BIND(m_hFormat, av_read_frame);
  ORVEX_BIND(m_hFormat, avformat_close_input);
  ORVEX_BIND(m_hFormat, avformat_network_init);
  ORVEX_BIND(m_hFormat, avformat_find_stream_info);
  ORVEX_BIND(m_hFormat, avformat_free_context);

  // libswresample is not in the required set, so its slots may stay null while loading still
  // succeeds.
  m_hSwresample = OpenLibrary("libswresample.so", "libswresample.so." ORVEX_STR(LIBSWRESAMPLE_VERSION_MAJOR));
  ORVEX_BIND(m_hSwresample, swr_init);
  ORVEX_BIND(m_hSwresample, swr_alloc);
  ORVEX_BIND(m_hSwresample, swr_get_delay);
  ORVEX_BIND(m_hSwresample, swr_convert);
  ORVEX_BIND(m_hSwresample, swr_free);

  // What encoding a picture into an in-memory access unit cannot do without.
  m_bLoaded = avcodec_find_decoder && avcodec_find_encoder && avcodec_alloc_context3 && avcodec_open2 &&
              avcodec_close && avcodec_send_frame && avcodec_receive_packet && av_packet_alloc &&
              av_packet_free && av_packet_unref && av_frame_alloc && av_frame_free && av_free && av_freep &&
              av_image_alloc && av_opt_set && avcodec_free_context && av_rescale_q &&
              avformat_alloc_output_context2 && avformat_new_stream && avformat_free_context;
  return m_bLoaded;
}
