// Where a camera stream's RTSP consumer puts its access units: the shared media's source
// (VideoServerSource), or a test's recorder.
//
// PushFrame is called with the consumer's lock held, from the live stream's thread, the
// encoder thread, the media's streaming thread (NeedsPriming) or the server's thread (the
// filler); it must not block.
#pragma once

#include <chrono>

class CMemBuf;

class IRtspFrameSink {
 public:
  static long long Now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  virtual ~IRtspFrameSink() = default;
  // One access unit (start codes included). holder is a reference that keeps the bytes alive
  // (null for bytes that live for the whole program); the sink takes it over in every case.
  // arrivedNs: when the frame reached the server (the steady clock's nanoseconds), so that its
  // timestamp does not depend on how long it took to get here. False when the sink is
  // backlogged and dropped the frame.
  virtual bool PushFrame(CMemBuf* holder, const unsigned char* data, unsigned int size, int key,
                         long long arrivedNs) = 0;
  // True while the media is backlogged: nothing pushed now would be sent in time.
  virtual bool IsBacklogged() = 0;
};
