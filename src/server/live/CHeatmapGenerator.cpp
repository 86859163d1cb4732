/*
 * Builds camera heatmap inputs. GetHeatmap steps through the period one HEATMAP_UPDATE_INTERVAL at
 * a time, adding each selected interval's image, loaded into m_hourly, into m_sum and recording
 * the first and last used. Each GenerateHeatmap overload runs it, turns its background (a YV12
 * frame or a BMP file) into pixels and sets the caption. YV12ToRGB and LoadBMP return Malloc
 * blocks holding a BITMAPINFOHEADER then the pixels, released with Free; RGBToYV12 returns a
 * CMemBuf.
 */
#include "server/live/CHeatmapGenerator.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "compat/system/CMemBuf.h"
#include "compat/system/Logger.h"
#include "compat/system/Malloc.h"
#include "recorder/media/MMXLib.h"

namespace {

constexpr const char* kLogSource = "../../Heatmap/HeatmapGeneratorL";
constexpr DWORD kYV12 = 0x32315659;

// Logs exceptions swallowed by both GenerateHeatmap overloads, at level 3.
void IgnoredAssert(int line, const char* function) {
  LogOutputLevel(3, kLogSource, line, function, "ORVEX Ignored Assert");
}

}  // namespace

long CHeatmapGenerator::GetHeatmap(long camera, CDateTime* from, CDateTime* to, unsigned int hourMask) {
  if (!from || !to) return 0;
  LONGLONG now = CDateTime::GetCurrentTime().GetAbsoluteTime();
  now -= now % HEATMAP_UPDATE_INTERVAL;
  // now is aligned down to a boundary and the end is capped one interval after it, so the interval
  // holding now is the last one visited.
  const LONGLONG end = std::min(to->GetAbsoluteTime(), now + HEATMAP_UPDATE_INTERVAL);
  LONGLONG t = std::max(from->GetAbsoluteTime(), end - MAX_SPAN_HOURS * HEATMAP_UPDATE_INTERVAL);
  // The start lies at most MAX_SPAN_HOURS intervals before the end, aligned down: with interval
  // 10, from 23, to 100 and a later now, t runs from 20 to 90 (span permitting).
  t -= t % HEATMAP_UPDATE_INTERVAL;
  long count = 0;
  LONGLONG first = 0, last = 0;
  for (; t < end; t += HEATMAP_UPDATE_INTERVAL) {
    const int hour = CDateTime(static_cast<long>(t)).GetHour();
    // Bit n of hourMask selects hour n; an unselected interval, or one whose image fails to load,
    // is skipped and not counted.
    if (hour < 0 || hour > 31 || !(hourMask & (1u << hour))) continue;
    if (!m_hourly.LoadImage(camera, t)) continue;
    m_sum.AddFrom(&m_hourly);
    if (count == 0) first = t;
    last = t;
    ++count;
  }
  if (count >= 1) {
    m_first = CDateTime(static_cast<long>(first));
    // The end shown is the last interval's start plus one interval, less 10000000.
    m_last = CDateTime(static_cast<long>(last + HEATMAP_UPDATE_INTERVAL - 10000000));
  }
  return count;
}

CMemBuf* CHeatmapGenerator::GenerateHeatmap(CMemBuf* picture, long camera, CDateTime* from, CDateTime* to,
                                            const char* siteName, const char* cameraName, unsigned int hourMask, long,
                                            long, long, long, unsigned int) {
  try {
    // Without a loaded interval nothing is converted and nullptr is returned.
    if (GetHeatmap(camera, from, to, hourMask) < 1) return nullptr;
    unsigned char* rgb = YV12ToRGB(picture);
    if (!rgb) return nullptr;
    m_strSiteName = siteName ? siteName : "";
    m_strCameraName = cameraName ? cameraName : "";
    // The caption is the first and last time in minutes; snprintf truncates it to the buffer.
    char caption[128];
    snprintf(caption, sizeof caption, "%s - %s", m_first.Format("%Y-%m-%d %H:%M").GetString(),
             m_last.Format("%Y-%m-%d %H:%M").GetString());
    m_strCaption = caption;
    // The drawing steps (colour bar, counts, caption, blending) produce nothing.
    Free(rgb);
  } catch (...) {
    IgnoredAssert(__LINE__, "GenerateHeatmap");
  }
  return nullptr;
}

CMemBuf* CHeatmapGenerator::GenerateHeatmap(const char*, const char* background, long camera, CDateTime* from,
                                            CDateTime* to, unsigned int hourMask) {
  try {
    if (GetHeatmap(camera, from, to, hourMask) < 1) return nullptr;
    unsigned char* bitmap = LoadBMP(background);
    if (!bitmap) return nullptr;
    char caption[160];
    // This caption shows seconds and the sample total of m_sum.
    snprintf(caption, sizeof caption, "%s - %s (%d Samples)", m_first.Format("%Y-%m-%d %H:%M:%S").GetString(),
             m_last.Format("%Y-%m-%d %H:%M:%S").GetString(), static_cast<int>(m_sum.TotalSamples()));
    m_strCaption = caption;
    Free(bitmap);
  } catch (...) {
    IgnoredAssert(__LINE__, "GenerateHeatmap");
  }
  return nullptr;
}

unsigned char* CHeatmapGenerator::YV12ToRGB(CMemBuf* picture) {
  tagBITMAPINFOHEADER* source = picture ? picture->GetBih() : nullptr;
  // A negative biHeight is accepted by its magnitude; a non-positive width, a zero height or a
  // resolution CheckBitmapResolution refuses gives nullptr.
  if (!source || source->biWidth <= 0 || source->biHeight == 0 || !CheckBitmapResolution(source)) return nullptr;
  const unsigned w = static_cast<unsigned>(source->biWidth);
  const unsigned h = static_cast<unsigned>(source->biHeight < 0 ? -source->biHeight : source->biHeight);
  // The frame must hold a full YV12 image of w*h*3/2 bytes: 460800 for 640x480.
  if (picture->GetBufferSize() < w * h * 3 / 2) return nullptr;
  // The output is 24-bit RGB of w*h*3 bytes (921600 for 640x480), behind a header with positive
  // height.
  const unsigned long size = static_cast<unsigned long>(w) * h * 3;
  auto* block = static_cast<unsigned char*>(Malloc(size + sizeof(tagBITMAPINFOHEADER), 0));
  if (!block) return nullptr;
  tagBITMAPINFOHEADER header{};
  header.biSize = sizeof header;
  header.biWidth = static_cast<LONG>(w);
  header.biHeight = static_cast<LONG>(h);
  header.biPlanes = 1;
  header.biBitCount = 24;
  header.biSizeImage = static_cast<DWORD>(size);
  memcpy(block, &header, sizeof header);
  // A non-zero ConvertYV12toRGB result frees the block.
  if (ConvertYV12toRGB(w, h, picture->GetBuffer(), block + sizeof header, 0) != 0) {
    Free(block);
    return nullptr;
  }
  return block;
}

CMemBuf* CHeatmapGenerator::RGBToYV12(tagBITMAPINFOHEADER* header, unsigned char* pixels) {
  if (!header || !pixels || header->biWidth <= 0 || header->biHeight == 0 || !CheckBitmapResolution(header))
    return nullptr;
  const unsigned w = static_cast<unsigned>(header->biWidth);
  const unsigned h = static_cast<unsigned>(header->biHeight < 0 ? -header->biHeight : header->biHeight);
  tagBITMAPINFOHEADER out{};
  out.biSize = sizeof out;
  out.biWidth = static_cast<LONG>(w);
  out.biHeight = static_cast<LONG>(h);
  out.biPlanes = 3;
  out.biBitCount = 12;
  out.biCompression = kYV12;
  // Planar YV12 size: 320x240 needs 115200 bytes.
  out.biSizeImage = w * h * 3 / 2;
  CMemBuf* buffer = nullptr;
  CMemBuf::GetInstance(buffer, out.biSizeImage, nullptr);
  // A buffer shorter than that, or a failed conversion, is handed back with DestroyInstance.
  if (buffer->GetBufferSize() < out.biSizeImage || ConvertRGBtoYV12(w, h, pixels, buffer->GetBuffer(), 0) != 0) {
    CMemBuf::DestroyInstance(buffer);
    return nullptr;
  }
  buffer->SetBih(&out);
  return buffer;
}

unsigned char* CHeatmapGenerator::LoadBMP(const char* path) {
  if (!path) return nullptr;
  FILE* file = fopen(path, "rb");
  if (!file) return nullptr;
  unsigned char fileHeader[14];
  tagBITMAPINFOHEADER header;
  unsigned char* block = nullptr;
  // The 14-byte file header is read and ignored; the info header must be exactly the size of
  // tagBITMAPINFOHEADER.
  if (fread(fileHeader, 1, sizeof fileHeader, file) == sizeof fileHeader &&
      fread(&header, 1, sizeof header, file) == sizeof header && header.biSize == sizeof header &&
      CheckBitmapResolution(&header)) {
    // An image size beyond 32 bits a pixel of the stated size is not a bitmap of that size.
    const unsigned long long most = 4ull * static_cast<unsigned long long>(header.biWidth) *
                                    static_cast<unsigned long long>(header.biHeight < 0 ? -header.biHeight : header.biHeight);
    // biSizeImage may be at most 4 bytes per pixel: 100x100 allows 40000.
    if (header.biSizeImage <= most) {
      block = static_cast<unsigned char*>(Malloc(header.biSizeImage + sizeof header, 0));
      if (block) {
        memcpy(block, &header, sizeof header);
        // A short pixel read frees the block; the file is closed on every path.
        if (fread(block + sizeof header, 1, header.biSizeImage, file) != header.biSizeImage) {
          Free(block);
          block = nullptr;
        }
      }
    }
  }
  fclose(file);
  return block;
}
