// A live stream fed from a script instead of the live port, a decoder that counts its calls,
// and consumers that record what reaches them: the fan-out's decisions without a network.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "CDecoder.h"
#include "compat/system/CMemBuf.h"
#include "compat/threads/Waits.h"
#include "recorder/live/CLiveStream.h"
#include "recorder/media/CodecUtil.h"
#include "server/live/CLiveVideoStream.h"
#include "server/live/CRemoteSessionBase.h"

namespace fanout {

// A frame as the live port delivers it: the 40-byte header with the codec's FourCC, then a
// payload of `payload` bytes counting up from `first`. length overrides the record's length.
inline CLiveFrame* MakeFrame(eMediaType media, eFrameType kind, unsigned payload = 24, unsigned char first = 0,
                             long long length = -1) {
  auto* f = new CLiveFrame();
  const unsigned total = 40 + payload;
  f->AllocateFrame(total);
  memset(f->m_pData, 0, total);
  tagBITMAPINFOHEADER h{};
  h.biSize = 40;
  h.biCompression = GetFourCC(media, kind);
  h.biSizeImage = payload;
  memcpy(f->m_pData, &h, 40);
  for (unsigned i = 0; i < payload; ++i) f->m_pData[40 + i] = static_cast<unsigned char>(first + i);
  f->m_nLength = length >= 0 ? length : total;
  f->m_dwFrameType = static_cast<DWORD>(kind) << 24;
  return f;
}

inline CLiveFrame* MakeStatus(int status) {
  auto* f = new CLiveFrame();
  f->m_nStatus = status;
  return f;
}

// The frames still to deliver and how many the streaming thread gave back.
class Script {
 public:
  void Push(CLiveFrame* f) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_frames.push_back(f);
    ++m_pushed;
  }
  // When endless, an exhausted script repeats the cycle of frames given here.
  void SetCycle(std::vector<CLiveFrame*> (*make)()) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_cycle = make;
  }
  CLiveFrame* Pop() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_frames.empty() && m_cycle) {
      for (CLiveFrame* f : m_cycle()) {
        m_frames.push_back(f);
        ++m_pushed;
      }
    }
    if (m_frames.empty()) return nullptr;
    CLiveFrame* f = m_frames.front();
    m_frames.pop_front();
    return f;
  }
  void Discarded() {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_discarded;
    m_cv.notify_all();
  }
  // Waits (bounded) until every pushed frame came back.
  bool WaitAllDiscarded(int ms = 10000) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_discarded == m_pushed; });
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (CLiveFrame* f : m_frames) delete f;
    m_discarded += static_cast<long>(m_frames.size());
    m_frames.clear();
    m_cv.notify_all();
  }
  ~Script() { Clear(); }

  std::atomic<int> initializeCalls{0};
  std::atomic<long> initializedCamera{-1};
  std::atomic<int> substream{0};

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::deque<CLiveFrame*> m_frames;
  std::vector<CLiveFrame*> (*m_cycle)() = nullptr;
  long m_pushed = 0;
  long m_discarded = 0;
};

class ScriptedLiveStream : public CLiveStream {
 public:
  explicit ScriptedLiveStream(Script& script) : m_script(script) {}
  CLiveFrame* GetFrame(void* stop, void*) override {
    if (CLiveFrame* f = m_script.Pop()) return f;
    // Nothing scripted: as the live port would, wait a little for more (or the stop).
    if (stop) WaitForSingleObject(stop, 5);
    return nullptr;
  }
  void DiscardFrame(CLiveFrame* f) override {
    delete f;
    m_script.Discarded();
  }
  void Initialize(const char*, long, long, long camera, const char*, const char*, unsigned int, unsigned short,
                  int) override {
    ++m_script.initializeCalls;
    m_script.initializedCamera = camera;
  }
  void SubStream(int on) override { m_script.substream = on; }
  void StartStreaming() override {}
  void StopStreaming() override {}

 private:
  Script& m_script;
};

// Decodes nothing: every call "produces" a 16x16 picture.
class CountingDecoder : public CDecoder {
 public:
  explicit CountingDecoder(std::atomic<int>& calls) : m_calls(calls) {
    memset(&m_header, 0, sizeof m_header);
    m_header.biSize = 40;
    m_header.biWidth = 16;
    m_header.biHeight = 16;
    m_header.biSizeImage = sizeof m_picture;
    memset(m_picture, 0x80, sizeof m_picture);
  }
  int Decode(unsigned char*, long, unsigned char*, long) override {
    ++m_calls;
    return 1;
  }
  unsigned char* GetFrame(tagBITMAPINFOHEADER*& header, eFrameFormat) override {
    header = &m_header;
    return m_picture;
  }

 private:
  std::atomic<int>& m_calls;
  tagBITMAPINFOHEADER m_header;
  unsigned char m_picture[16 * 16 * 3 / 2];
};

// A stream over the script and the counting decoder, on a clock the test sets.
class TestStream : public CLiveVideoStream {
 public:
  explicit TestStream(long channel = 0) : CLiveVideoStream(channel) {}
  ~TestStream() override {
    StartStopStreaming(0, 0);
  }
  Script script;
  std::atomic<int> decodes{0};
  std::atomic<unsigned long long> now{100000};

 protected:
  ULONGLONG Tick() override { return now; }
  CLiveStream* NewLiveStream() override { return new ScriptedLiveStream(script); }
  CDecoder* NewDecoder() override { return new CountingDecoder(decodes); }
};

// What a consumer received.
struct Delivery {
  int decoded;
  int key;
  unsigned size;
  tagBITMAPINFOHEADER header;
  std::vector<unsigned char> bytes;
};

class RecordingConsumer : public CRemoteSessionBase {
 public:
  // raw: the RTSP kind; always: the RTMP kind; neither: the HTTP kind.
  RecordingConsumer(int raw, int always, bool keepBytes = true) : CRemoteSessionBase(0), m_keep(keepBytes) {
    m_bRawFrame = raw;
    m_bRawFrameAlways = always;
  }
  void UpdateFrame(CMemBuf* frame, CDateTime*, int decoded, int key) override {
    if (m_keep) {
      Delivery d{decoded, key, frame->GetBufferSize(), {}, {}};
      if (frame->GetBih()) d.header = *frame->GetBih();
      d.bytes.assign(frame->GetBuffer(), frame->GetBuffer() + frame->GetBufferSize());
      std::lock_guard<std::mutex> lock(m_mutex);
      m_deliveries.push_back(d);
    }
    ++m_count;
    CMemBuf::DestroyInstance(frame);
    if (m_throw) throw std::runtime_error("consumer failed");
  }
  std::vector<Delivery> Deliveries() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_deliveries;
  }
  std::atomic<long> m_count{0};
  bool m_throw = false;

 private:
  bool m_keep;
  std::mutex m_mutex;
  std::vector<Delivery> m_deliveries;
};

}  // namespace fanout
