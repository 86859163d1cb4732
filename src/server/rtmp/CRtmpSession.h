// One RTMP push: a consumer of a camera's main live stream that splits its coded H.264
// frames into NAL units, keeps a bounded queue of them and sends them as FLV video tags to an
// RTMP server from a thread of its own. The stream is named after the host: the URL is the
// request's prefix, the MAC address text and "Camera<n>".
//
// UpdateFrame runs on the live stream's thread and never waits for the network: the parameter
// sets are copied out before a send, and a lagging connection makes the queue jump to the
// newest IDR instead of holding the camera up.
//
// Every blocking step on the RTMP server (connect, handshake, send) is cut short by Stop or
// Abort from another thread: they set the stop event and shut down the socket in use, the
// one being connected included (m_connectionLock guards both pointers).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "compat/threads/Handles.h"
#include "server/live/CRemoteSessionBase.h"

struct RTMP;
class CLiveVideoStream;
class CVThread;
class RtmpAdapter;

class CRtmpSession : public CRemoteSessionBase {
 public:
  using Bytes = std::vector<unsigned char>;
  struct NalItem {
    uint32_t type = 0;
    uint32_t time = 0;  // ms of the library's clock when taken from the queue
    Bytes bytes;        // without start code
  };

  // The URL, including its terminating NUL, fits this many characters; a longer one is refused.
  static constexpr size_t kUrlSize = 100;
  // The queue drops its oldest unit beyond this many.
  static constexpr size_t kMaxQueuedNalus = 201;
  // A backlog of this many units jumps to the newest IDR.
  static constexpr size_t kBacklogJump = 11;
  // Parameter sets longer than this are refused (they would not fit the sequence header).
  static constexpr size_t kMaxParameterSet = 0xFFFF;
  static constexpr unsigned int kNoDataTimeoutMs = 60000;
  static constexpr unsigned int kCheckIntervalMs = 50;
  // A send that fails later than this after the start reconnects; earlier, the push ends.
  static constexpr uint32_t kReconnectAfterMs = 60000;

  // Camera n = channel + 1; the id is not used.
  CRtmpSession(const char* urlPrefix, long id, int channel);
  // The URL camera channel + 1 publishes to: the prefix, this recorder's MAC text, "Camera" and
  // the camera number. False when it does not fit (url then holds it cut short); macFound, when
  // given, tells whether there was a MAC text.
  static bool MakeRtmpUrl(const char* urlPrefix, int channel, char (&url)[kUrlSize], bool* macFound = nullptr);
  ~CRtmpSession() override;

  // Connects and starts the send and check threads: 1, or 0 without MAC address, with an
  // over-long URL, a library entry missing or a connect step failed.
  int Start();
  // Ends the threads (also one blocked in a send or a reconnect), drops the queue and the
  // connection. Returns 1.
  int Stop();
  // From another thread, without waiting: makes a Start or reconnect under way fail at once
  // (stop event set, socket shut down). Call again until it has returned: a socket that did
  // not exist yet is shut down by a later call.
  void Abort();
  // Waits up to ms for the stop event: true when the session was stopped or aborted.
  bool WaitForStop(unsigned int ms);
  // The camera's live stream; frames of a codec other than H.264 end the push.
  void SetFeed(CLiveVideoStream* feed) { m_pFeed = feed; }
  // eMediaType values the push can send as they are.
  static bool IsPushableType(int type);
  // Coded frames only (a raw frame's header carries nothing but its length).
  void UpdateFrame(CMemBuf* frame, CDateTime* time, int decoded, int key) override;

  const char* GetRtmpUrl() const { return m_szUrl; }
  // 0 when the URL did not fit.
  int IsUrlValid() const { return m_bUrlValid; }
  void SetSessionStatus(int status);
  // 1 running, 0 ended.
  int GetSessionStatus();

  // Internal steps, open for the tests: the NAL splitter and the queue's taker.
  void ParseFrame(const unsigned char* data, unsigned int length);
  bool GetNaluUnitData(NalItem& item);
  size_t GetQueuedNalus();
  Bytes GetSps();
  Bytes GetPps();

 private:
  void EndNalu(uint32_t type, const unsigned char* data, size_t size);
  int Connect(int checkConnected);
  void Disconnect();
  int RebootSocket();
  void ClearLists();
  static unsigned int StartSendThread(void* self);
  unsigned int RunSendThread();
  static unsigned int StartCacheCheckThread(void* self);
  unsigned int RunCheckThread();
  int SendH264Packet(const Bytes& nal, int key, uint32_t timestamp, const Bytes& sps, const Bytes& pps);
  int SendVideoSpsPps(const Bytes& pps, const Bytes& sps, uint32_t timestamp);
  int SendPacket(unsigned int type, const unsigned char* body, unsigned int size, uint32_t timestamp,
                 int headerType);

  int m_nCamera;
  uint32_t m_nBaseTime = 0;
  bool m_bBaseSet = false;
  RTMP* m_pRtmp = nullptr;
  RTMP* m_pConnecting = nullptr;  // a connection being made, for Abort
  std::mutex m_connectionLock;    // both pointers, against a stop from another thread
  void ShutdownSockets();
  CLiveVideoStream* m_pFeed = nullptr;
  bool m_bWrongCodecLogged = false;  // the camera's thread only
  RtmpAdapter* m_pAdapter;
  int m_nStatus = 1;
  std::mutex m_statusLock;
  int m_bMacFound = 0;
  HANDLE m_hDataEvent;
  HANDLE m_hStopEvent;
  Bytes m_sps;
  Bytes m_pps;
  std::mutex m_parameterLock;
  char m_szUrl[kUrlSize] = {};
  int m_bUrlValid = 0;
  std::string m_connectUrl;  // "rtmp://" + URL; the library keeps pointers into it
  uint32_t m_nSendStart = 0;  // the library's clock when Start started the send thread
  std::deque<NalItem> m_dataList;
  std::deque<NalItem> m_keyList;
  std::mutex m_listLock;
  std::atomic<bool> m_bSending{false};  // the send thread has not returned yet
  std::unique_ptr<CVThread> m_pSendThread;
  std::unique_ptr<CVThread> m_pCheckThread;
  std::mutex m_threadLock;
};
