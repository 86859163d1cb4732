// The running RTMP pushes, listed by URL, and what "get /rtmp?" does with them.
//
// The HTTP request handler, after parsing "url=", "camera=" and "action=", calls:
//   start (action 1): StartPush(daemon's GetFeed(channel), url, channel, outUrl)
//                     -> 1: "200|start|" + outUrl, 0: "500|start|failed"
//   stop (action 2):  StopPush(url, channel) -> 1: "200|stop|ok", 0: "500|stop|failed"
// and the daemon's RTMP-check thread calls checkSession() every 1000 ms to reap ended pushes.
// Exactly one of a stop, a reap and the destructor deletes a given push.
//
// A start connects without the manager's lock: pushes being started are listed apart (by URL)
// so that a duplicate waits for that start alone, a stop of that URL or AbortStarts cuts its
// connect short, and other starts and stops go on meanwhile. m_lock guards both lists and the
// refusing flag.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "compat/strings/CString.h"

class CLiveVideoStream;
class CRtmpSession;

struct _RTMPSESSION_ITEM {
  CLiveVideoStream* feed = nullptr;
  CRtmpSession* session = nullptr;
};

class RtmpSessionManager {
 public:
  static constexpr long kChannels = 32;

  explicit RtmpSessionManager(void* daemon = nullptr);
  // Ends and deletes every listed push.
  ~RtmpSessionManager();
  RtmpSessionManager(const RtmpSessionManager&) = delete;
  RtmpSessionManager& operator=(const RtmpSessionManager&) = delete;

  // 1 when a push of the item's session URL is listed; the item then holds the listed pair.
  int IsSessionExist(_RTMPSESSION_ITEM& item);
  // Refused (0) when the URL is listed already.
  int AddSession(_RTMPSESSION_ITEM item);
  // Removes the entry of the item's session URL from the list (the session is not deleted).
  int DeleteSession(_RTMPSESSION_ITEM item);
  CRtmpSession* GetSessionByUrl(const char* url);
  // Reaps the first push that has ended: unregistered, stopped and deleted. One per call.
  void checkSession();

  // Starts pushing the camera's feed (channel 0-based) to urlPrefix + MAC + "Camera<n>":
  // 1 with the URL, also when that push runs already (nothing more is opened); 0 for a
  // channel out of range, an empty prefix, no feed, a camera whose codec is not H.264 (known
  // at once, or from its first key frame within kCodecWaitMs), or a push that could not start.
  int StartPush(CLiveVideoStream* feed, const char* urlPrefix, long channel, CString& url);
  // Ends the push of that prefix and channel (0-based, range checked): 1 when it was listed
  // or being started (that start then fails).
  int StopPush(const char* urlPrefix, long channel);
  size_t GetSessionCount();
  // Starts under way fail at once and, while refusing, new ones are refused (the daemon
  // stopping its sessions); false lets starts in again.
  void AbortStarts(bool refusing);
  // How long a start waits for a camera whose codec is not known yet (its first key frame).
  static constexpr unsigned int kCodecWaitMs = 3000;

 private:
  // Removes the entry of the URL and hands it to the caller, who alone ends it.
  bool TakeSession(const char* url, _RTMPSESSION_ITEM& item);
  static void EndSession(_RTMPSESSION_ITEM& item);

  struct Starting {
    std::string url;
    CRtmpSession* session;
    bool cancelled;
  };
  Starting* FindStarting(const std::string& url);
  // Aborts the start of that URL and waits (bounded) until it has given up.
  void CancelStart(const std::string& url, std::unique_lock<std::recursive_mutex>& lock);
  // The camera's codec once known (0 when it stays unknown for kCodecWaitMs or on a stop).
  static int WaitForCodec(CLiveVideoStream* feed, CRtmpSession* session);

  [[maybe_unused]] void* m_pDaemon;
  std::vector<_RTMPSESSION_ITEM> m_list;
  std::vector<Starting> m_starting;
  bool m_bRefusing = false;
  std::recursive_mutex m_lock;
  std::condition_variable_any m_changed;  // a start ended
};
