// A stand-in for a media's source: records what a camera stream's session pushes, frame by
// frame, and can play a backlogged media.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "compat/system/CMemBuf.h"
#include "server/rtsp/IRtspFrameSink.h"

struct Pushed {
  std::vector<unsigned char> bytes;
  const unsigned char* data;  // where the bytes were handed over
  bool key;
};

class RecordingSink : public IRtspFrameSink {
 public:
  bool PushFrame(CMemBuf* holder, const unsigned char* data, unsigned int size, int key, long long) override {
    std::lock_guard<std::mutex> lock(m_lock);
    // The bytes stay valid for as long as the holder is kept.
    if (!backlogged) pushed.push_back({std::vector<unsigned char>(data, data + size), data, key != 0});
    CMemBuf::DestroyInstance(holder);
    return !backlogged;
  }
  bool IsBacklogged() override { return backlogged; }
  std::vector<Pushed> Take() {
    std::lock_guard<std::mutex> lock(m_lock);
    std::vector<Pushed> out;
    out.swap(pushed);
    return out;
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(m_lock);
    return pushed.size();
  }

  bool backlogged = false;

 private:
  std::mutex m_lock;
  std::vector<Pushed> pushed;
};
