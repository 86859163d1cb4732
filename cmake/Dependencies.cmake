# Every third-party library comes from Debian; scripts/install-deps installs them.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
pkg_check_modules(OPENSSL REQUIRED IMPORTED_TARGET openssl)
pkg_check_modules(ZLIB REQUIRED IMPORTED_TARGET zlib)
pkg_check_modules(ODBC REQUIRED IMPORTED_TARGET odbc)
pkg_check_modules(MEMCACHED REQUIRED IMPORTED_TARGET libmemcached)
pkg_check_modules(TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
pkg_check_modules(CRYPTOPP REQUIRED IMPORTED_TARGET libcrypto++)
pkg_check_modules(SQLITE REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(LIBRTMP REQUIRED IMPORTED_TARGET librtmp)
pkg_check_modules(GSTRTSP REQUIRED IMPORTED_TARGET gstreamer-rtsp-server-1.0 gstreamer-app-1.0 gstreamer-sdp-1.0 gio-2.0)
# FFmpeg is opened at run time with dlopen; only its headers are needed to build.
pkg_check_modules(FFMPEG REQUIRED libavcodec libavformat libavutil libswresample)
find_package(Boost 1.74 REQUIRED COMPONENTS program_options)

pkg_check_modules(TINYXML REQUIRED IMPORTED_TARGET tinyxml)

# libyuv ships no pkg-config file on Debian.
find_path(LIBYUV_INCLUDE_DIR libyuv.h REQUIRED)
find_library(LIBYUV_LIBRARY yuv REQUIRED)
add_library(orvex_libyuv INTERFACE)
target_include_directories(orvex_libyuv INTERFACE ${LIBYUV_INCLUDE_DIR})
target_link_libraries(orvex_libyuv INTERFACE ${LIBYUV_LIBRARY})
