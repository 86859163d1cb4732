// Records of the recorder's live port ("SYNC" frames with their header, picture and motion
// map, "HTBT", "NOSN", "BLNK", "NOST", "STOP", keep-alives) as one stream reads them.
#include <cstdint>

#include "FuzzSupport.h"
#include "recorder/live/CLiveStream.h"
#include "recorder/wire/CSimpleSocket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Quiet();
  fuzz::Input in(data, size);
  const uint8_t mode = in.Byte();
  // A fresh stream for every input, so that no partial frame of an earlier input plays a part.
  CLiveStream stream;
  // A time-out of 0: GetFrame answers at once when nothing is queued.
  stream.Initialize("127.0.0.1", 0, 0, mode & 0x0F, nullptr, nullptr, 0, 0, 0);
  stream.Recording(mode & 0x10 ? 1 : 0);
  CSimpleSocket socket;
  if (!fuzz::Feed(socket, in.data(), in.size())) return 0;
  for (int records = 0; records < 4096; ++records) {
    const DWORD wait = stream.ReceiveRecord(socket);
    // The consumer side: every queued frame is taken and given back.
    while (CLiveFrame* frame = stream.GetFrame(nullptr, nullptr)) stream.DiscardFrame(frame);
    if (wait != 0) break;
  }
  stream.GetLostFrames(1);
  return 0;
}
