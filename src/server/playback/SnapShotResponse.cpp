/*
 * Answers a snapshot request. SendSnapShotResponse turns the time and offsets into a search window
 * and builds the footage list for a camera the user may see. SendFirstFrame opens the first
 * recording, loads and decodes its frame 0, and sends it after a status line. Picture either wraps
 * the decoded 4:2:0 picture as it is or, for a caption, has GetRGBMemmoryWithText draw the caption
 * on an RGB copy and converts the result back to YV12. SnapShotState and HeapBlock release the
 * recording handle, footage entries and heap blocks on every return path, and all file work sits
 * between VFSInitialize and VFSUninitialize.
 */
#include "server/playback/SnapShotResponse.h"

#include <climits>
#include <cstring>
#include <exception>
#include <memory>

#include "CDecoder.h"
#include "common/database/CDvrDatabase.h"
#include "common/util/CException.h"
#include "common/util/GetIndexFileNameFromMJPGFileName.h"
#include "compat/system/CMemBuf.h"
#include "compat/time/COleDateTimeSpan.h"
#include "compat/system/Heap.h"
#include "compat/system/Logger.h"
#include "compat/files/VFSFunctions.h"
#include "compat/system/Win32Stubs.h"
#include "recorder/recordings/CDvrFileIndex.h"
#include "recorder/recordings/CDvrFootageBuilder.h"
#include "recorder/recordings/CFrameLoader.h"
#include "recorder/media/ExportBMPL.h"
#include "recorder/media/MMXLib.h"
#include "server/http/CHTTPRequest.h"
#include "server/http/ConvertParam.h"
#include "server/playback/PlaybackCommand.h"

namespace {

constexpr const char* kSource = "RemoteSessionHTTP";

// Owns one block of the process heap and frees it when the scope ends, so early returns leak
// nothing.
struct HeapBlock {
  void* p = nullptr;
  ~HeapBlock() {
    if (p) HeapFree(GetProcessHeap(), 0, p);
  }
};

// The footage spans and the open recording of one snapshot, released in every case.
struct SnapShotState {
  CDvrFrameIndexArray footage;
  VFSHANDLE* file = nullptr;
  ~SnapShotState() {
    if (file) VFSCloseHandle(file);
    // The footage entries are owned by this array and deleted one by one.
    for (int i = 0; i < footage.GetSize(); ++i) delete footage[i];
  }
};

// The picture to send: the caption's bitmap back in 4:2:0, or the decoded picture as it is.
CMemBuf* Picture(CDecoder& decoder, const CString& caption) {
  tagBITMAPINFOHEADER* header = nullptr;
  unsigned char* decoded = decoder.GetFrame(header, eFrameFormatYUV420);
  if (!decoded || !header) return nullptr;
  CMemBuf* picture = nullptr;
  if (caption.IsEmpty()) {
    CMemBuf::GetInstance(picture, header->biSizeImage, nullptr);
    if (!picture) return nullptr;
    picture->SetBuffer(decoded, header->biSizeImage);
    picture->SetBih(header);
    return picture;
  }
  CString text(caption);
  // Only the "%20" escape becomes a space; other URL escapes stay in the caption.
  text.Replace("%20", " ");
  HeapBlock block;
  if (!GetRGBMemmoryWithText(text, &block.p, &decoder)) return nullptr;
  auto* bih = static_cast<tagBITMAPINFOHEADER*>(block.p);
  // A negative biHeight marks a top-down bitmap, so the row count is its magnitude.
  const long w = bih->biWidth, h = bih->biHeight < 0 ? -bih->biHeight : bih->biHeight;
  if (w <= 0 || h <= 0) return nullptr;
  unsigned char* pixels = static_cast<unsigned char*>(block.p) + bih->biSize;
  HeapBlock widened;
  if (bih->biBitCount == 16) {
    // Widened into a block of its own: the 16-bit picture's block is too small for 24 bits.
    widened.p = UpSample(w, h, pixels, 1, 1);
    pixels = static_cast<unsigned char*>(widened.p);
  } else if (bih->biBitCount == 32) {
    // DownSample's result is used directly, without a block of its own here.
    pixels = DownSample(w, h, pixels, 0);
  }
  if (!pixels) return nullptr;
  // YV12 takes 12 bits a pixel, so 640 × 480 needs 640 × 480 × 3 / 2 = 460800 bytes.
  const unsigned size = static_cast<unsigned>(w * h * 3 / 2);
  CMemBuf::GetInstance(picture, size, nullptr);
  if (!picture) return nullptr;
  ConvertRGBtoYV12(static_cast<unsigned>(w), static_cast<unsigned>(h), pixels, picture->GetBuffer(), 1);
  tagBITMAPINFOHEADER yv12{};
  // 40 is the size of a BITMAPINFOHEADER; three planes at 12 bits describe the YV12 picture just
  // written.
  yv12.biSize = 40;
  yv12.biWidth = w;
  yv12.biHeight = h;
  yv12.biPlanes = 3;
  yv12.biBitCount = 12;
  std::memcpy(&yv12.biCompression, "YV12", 4);
  yv12.biSizeImage = size;
  picture->SetBih(&yv12);
  return picture;
}

// Everything after footage was found; 1 when the picture went out, 0 for a 500 reply.
int SendFirstFrame(CDvrFrameIndex* span, SnapShotState& state, const CString& osd, IPlaybackClient& client) {
  state.file = VFSCreateFile(span->m_sPath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  if (!state.file) return 0;
  DWORD high = 0;
  // The error is cleared first because a size of 0xFFFFFFFF is a failure only when GetLastError is
  // also set.
  SetLastError(0);
  if (VFSGetFileSize(state.file, &high) == 0xFFFFFFFF && GetLastError() != 0) return 0;
  CDvrFileIndex index;
  CString path(span->m_sPath);
  // The frame index is read from the file named after the recording's own path.
  index.Load(GetIndexFileNameFromMJPGFileName(&path), 0, nullptr, 0);
  if (index.FrameCount() <= 0) {
    LogOutputLevel(3, kSource, __LINE__, "SendSnapShotResponse", "ORVEX Ignored Assert");
    return 0;
  }
  CFrameLoader loader;
  unsigned int size = 0;
  // Only the recording's first frame is loaded, whatever time inside the span was asked for.
  unsigned char* data = loader.LoadFrame(0, 0, &index, state.file, size, 1, nullptr);
  CDecoder decoder;
  if (!data || size == 0 || !decoder.Decode(data, static_cast<long>(size), nullptr, 0)) return 0;
  const CDvrFrame* first = index.Frame(0);
  // The osd= text wins. Without it the caption is the first frame's time, and with neither there
  // is no caption.
  const CString caption = !osd.IsEmpty() ? osd : first ? first->Time().FormatGeneric() : CString();
  CMemBuf* picture = Picture(decoder, caption);
  if (!picture) return 0;
  if (!SendSnapShotImageResponse(client, "200 OK")) {
    CMemBuf::DestroyInstance(picture);
    return 1;  // the client is gone: nothing more can reach it
  }
  // SendImage takes the picture and releases it.
  client.SendImage(picture, 1, CString());
  return 1;
}

}  // namespace

int SendSnapShotImageResponse(IPlaybackClient& client, const char* status) {
  CString line;
  line.Format("HTTP/1.0 %s\r\nServer:Orvex-DVR\r\n", status);
  // If the status line fails, the cache header is not tried and 0 is returned.
  if (!client.SendText(line)) return 0;
  return client.SendText("Cache-Control: no-cache\r\n");
}

int GetRGBMemmoryWithText(CString text, void** block, CDecoder* decoder) {
  tagBITMAPINFOHEADER* header = nullptr;
  unsigned char* picture = decoder ? decoder->GetFrameNoDewarp(header, eFrameFormatRGB) : nullptr;
  if (!picture || !header) return 0;
  HeapBlock source;
  // The header and pixels go back to back into one block, read as header plus pixel data. This
  // copy is freed on return, while the captioned result in block belongs to the caller.
  source.p = HeapAlloc(GetProcessHeap(), 0, header->biSize + header->biSizeImage);
  if (!source.p) return 0;
  std::memcpy(source.p, header, header->biSize);
  std::memcpy(static_cast<unsigned char*>(source.p) + header->biSize, picture, header->biSizeImage);
  auto* copy = static_cast<tagBITMAPINFOHEADER*>(source.p);
  return GetMemBMPWithText(0, copy, static_cast<unsigned char*>(source.p) + copy->biSize, block, text, 0, 0, 0, 1, 0,
                           0, 0, 0, 4) == 1
             ? 1
             : 0;
}

int SendSnapShotResponse(CHTTPRequest& request, IPlaybackClient& client) {
  const long channel = request.GetParamLong("camera=", 1, 0, PARAM_SEARCH_LIMIT) - 1;
  const CDateTime timestamp = request.GetParamDateTime("timestamp=");
  const CString osd = request.GetParamString("osd=", URL_CHAR_SET);
  // The offsets become a span of whole seconds (an int): one that does not fit finds nothing.
  long before = 0;
  long after = 0;
  // Each offset must lie in 0..INT_MAX; one outside that range answers 204 No Content before any
  // search.
  if (!request.GetParamLongInRange("preoffset=", 0, 0, INT_MAX, 0, PARAM_SEARCH_LIMIT, before) ||
      !request.GetParamLongInRange("postoffset=", 0, 0, INT_MAX, 0, PARAM_SEARCH_LIMIT, after)) {
    client.SendHTML("204 No Content", "", 1);
    return 1;
  }
  // For example, timestamp 12:00:00 with preoffset=10 and postoffset=5 searches 11:59:50 to
  // 12:00:05.
  const CString from = (timestamp - COleDateTimeSpan(0, 0, 0, static_cast<int>(before))).FormatGeneric();
  const CString to = (timestamp + COleDateTimeSpan(0, 0, 0, static_cast<int>(after))).FormatGeneric();
  VFSInitialize(0);
  int result = 1;
  {
    // Kept in its own scope so the recording is closed and the footage freed before
    // VFSUninitialize.
    SnapShotState state;
    if (client.HasCameraRight(channel)) {
      auto database = std::make_unique<CDvrDatabase>(0, eDatabaseLocationDVR, 0);
      unsigned int total = 0;
      CString path, sql;
      CDvrFootageBuilder(-1).BuildFootageArray(database.get(), state.footage, total, path, sql, channel, from, to,
                                               CDvrFootageBuilder::kAllModes, 0, nullptr, 0, 0, nullptr);
    }
    if (state.footage.GetSize() == 0) {
      // A camera the user may not see has no footage for them either.
      client.SendHTML("204 No Content", "", 1);
    } else {
      try {
        result = SendFirstFrame(state.footage[0], state, osd, client);
      } catch (CException* e) {
        delete e;
        result = 0;
      } catch (const std::exception&) {
        result = 0;
      }
      // Any failure after footage was found, whether thrown or returned, is answered 500.
      if (!result) client.SendHTML("500 Internal Server Error", "", 1);
    }
  }
  VFSUninitialize();
  return result;
}
