/*
 * Keeps running RTMP pushes in a URL-keyed list and pushes being started in a second list, both
 * under one recursive lock. StartPush reserves its URL in the starting list, connects with the
 * lock released, then moves the session into the running list or ends it. Duplicates wait on
 * m_changed for that reservation to go. StopPush, AbortStarts and the destructor cut a start short
 * by marking it cancelled and aborting its session. A push registered with the feed source is
 * ended through EndSession, after its entry has left the lists.
 */
#include "server/rtmp/RtmpSessionManager.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "compat/system/Logger.h"

#include "server/rtmp/CRtmpSession.h"
#include "server/live/ILiveFeedSource.h"

RtmpSessionManager::RtmpSessionManager(void* daemon) : m_pDaemon(daemon) {}

RtmpSessionManager::~RtmpSessionManager() {
  // New starts are refused and those under way cancelled first, so no start adds to the list after
  // it is emptied below.
  AbortStarts(true);
  std::vector<_RTMPSESSION_ITEM> all;
  {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // Swapped out under the lock so that EndSession runs without it.
    all.swap(m_list);
  }
  for (auto& item : all) EndSession(item);
}

int RtmpSessionManager::IsSessionExist(_RTMPSESSION_ITEM& item) {
  if (!item.session) return 0;
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  // Matches by URL text, not pointer, and copies the listed pair into item so the caller gets the
  // running feed and session.
  for (auto& listed : m_list)
    if (strcmp(listed.session->GetRtmpUrl(), item.session->GetRtmpUrl()) == 0) {
      item = listed;
      return 1;
    }
  return 0;
}

int RtmpSessionManager::AddSession(_RTMPSESSION_ITEM item) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  // A copy, because IsSessionExist overwrites its argument; locking again inside it works because
  // m_lock is recursive.
  _RTMPSESSION_ITEM probe = item;
  if (!item.session || IsSessionExist(probe)) return 0;
  m_list.push_back(item);
  return 1;
}

int RtmpSessionManager::DeleteSession(_RTMPSESSION_ITEM item) {
  _RTMPSESSION_ITEM taken;
  return item.session && TakeSession(item.session->GetRtmpUrl(), taken) ? 1 : 0;
}

CRtmpSession* RtmpSessionManager::GetSessionByUrl(const char* url) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  for (auto& listed : m_list)
    if (url && strcmp(listed.session->GetRtmpUrl(), url) == 0) return listed.session;
  return nullptr;
}

bool RtmpSessionManager::TakeSession(const char* url, _RTMPSESSION_ITEM& item) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  for (auto it = m_list.begin(); it != m_list.end(); ++it)
    if (strcmp(it->session->GetRtmpUrl(), url) == 0) {
      item = *it;
      m_list.erase(it);
      return true;
    }
  return false;
}

void RtmpSessionManager::EndSession(_RTMPSESSION_ITEM& item) {
  ILiveFeedSource* source = GetLiveFeedSource();
  // Unregistered from the feed source before it is stopped and deleted, so the source holds no
  // pointer to a freed session.
  if (source && item.feed) source->UnregisterSession(item.feed, item.session, 0, 0);
  item.session->Stop();
  delete item.session;
  item.session = nullptr;
}

void RtmpSessionManager::checkSession() {
  _RTMPSESSION_ITEM ended;
  {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    for (auto it = m_list.begin(); it != m_list.end(); ++it)
      if (it->session->GetSessionStatus() == 0) {
        ended = *it;
        m_list.erase(it);
        break;
      }
  }
  if (ended.session) EndSession(ended);
}

// Callers hold m_lock; the pointer returned points into m_starting and goes stale when that vector
// grows or shrinks.
RtmpSessionManager::Starting* RtmpSessionManager::FindStarting(const std::string& url) {
  for (auto& s : m_starting)
    if (s.url == url) return &s;
  return nullptr;
}

int RtmpSessionManager::WaitForCodec(CLiveVideoStream* feed, CRtmpSession* session) {
  ILiveFeedSource* source = GetLiveFeedSource();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kCodecWaitMs);
  for (;;) {
    const int type = source ? source->GetStreamType(feed) : 0;
    if (type || std::chrono::steady_clock::now() >= deadline) return type;
    // Each round waits up to 20 ms in WaitForStop, which ends the whole wait with 0 when the
    // session is told to stop.
    if (session->WaitForStop(20)) return 0;
  }
}

int RtmpSessionManager::StartPush(CLiveVideoStream* feed, const char* urlPrefix, long channel, CString& url) {
  ILiveFeedSource* source = GetLiveFeedSource();
  // Channels run 0 to 31: 32 or -1 is refused before the URL is built.
  if (channel < 0 || channel >= kChannels || !urlPrefix || !*urlPrefix || !feed || !source) return 0;
  char name[CRtmpSession::kUrlSize];
  if (!CRtmpSession::MakeRtmpUrl(urlPrefix, static_cast<int>(channel), name)) return 0;
  // A camera of a codec the push cannot send is refused before anything is opened.
  const int known = source->GetStreamType(feed);
  // An unknown codec (0) is not refused here; it is waited for once the start is reserved.
  if (known && !CRtmpSession::IsPushableType(known)) return 0;

  // Made before the lock so that a refused or duplicate start only has to delete it, as it is not
  // yet registered with the source.
  auto* session = new CRtmpSession(urlPrefix, channel, static_cast<int>(channel));
  {
    std::unique_lock<std::recursive_mutex> lock(m_lock);
    // A start of the same URL under way is waited for; its outcome decides.
    m_changed.wait(lock, [&] { return !FindStarting(name); });
    if (m_bRefusing) {
      lock.unlock();
      delete session;
      return 0;
    }
    // A camera already pushed to that URL: its URL (the same text) is the answer.
    if (GetSessionByUrl(name)) {
      url = name;
      lock.unlock();
      delete session;
      return 1;
    }
    // The reservation: duplicates of this URL now wait above, and a stop of it finds this session
    // to abort.
    m_starting.push_back({name, session, false});
  }

  // Without the lock: the codec wait and the connect may take seconds.
  session->SetFeed(feed);
  source->RegisterSession(feed, session, 0, 0);
  const int type = known ? known : WaitForCodec(feed, session);
  // A codec still unknown after the wait (0) is tried anyway; a known one must be pushable.
  bool ok = (type == 0 || CRtmpSession::IsPushableType(type)) && session->Start();
  {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    Starting* starting = FindStarting(name);
    // A cancelled start, or one whose reservation is gone, fails even when Start succeeded.
    ok = ok && starting && !starting->cancelled;
    if (ok) AddSession({feed, session});
    m_starting.erase(std::remove_if(m_starting.begin(), m_starting.end(),
                                    [&](const Starting& s) { return s.url == name; }),
                     m_starting.end());
  }
  // Wakes duplicates waiting on this URL, and CancelStart, which stops aborting once the
  // reservation is gone.
  m_changed.notify_all();
  if (!ok) {
    if (type && !CRtmpSession::IsPushableType(type))
      ORVEX_LOG(4, "RTMP push %s refused: camera codec %d is not H.264", name, type);
    _RTMPSESSION_ITEM item{feed, session};
    // Registered with the source at the start, so it is ended through EndSession rather than
    // deleted directly.
    EndSession(item);
    return 0;
  }
  url = name;
  return 1;
}

void RtmpSessionManager::CancelStart(const std::string& url, std::unique_lock<std::recursive_mutex>& lock) {
  Starting* starting = FindStarting(url);
  if (!starting) return;
  starting->cancelled = true;
  // The start's socket may not exist yet at the first abort: it is repeated until the start
  // has given up, and never waited for beyond a bound.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  // Looked up again each round because the wait releases the lock and the starting thread erases
  // the entry; with 20 ms waits and a 2 s bound, Abort runs about 100 times at most.
  while ((starting = FindStarting(url)) && std::chrono::steady_clock::now() < deadline) {
    starting->session->Abort();
    m_changed.wait_for(lock, std::chrono::milliseconds(20));
  }
}

void RtmpSessionManager::AbortStarts(bool refusing) {
  std::unique_lock<std::recursive_mutex> lock(m_lock);
  // Set before cancelling, so a start that takes the lock while CancelStart waits is refused.
  m_bRefusing = refusing;
  if (!refusing) return;
  std::vector<std::string> urls;
  // URLs are copied first because CancelStart releases the lock while waiting and m_starting
  // changes meanwhile.
  for (auto& s : m_starting) urls.push_back(s.url);
  for (auto& u : urls) CancelStart(u, lock);
}

int RtmpSessionManager::StopPush(const char* urlPrefix, long channel) {
  // The camera number is checked before it is narrowed or counted on.
  if (channel < 0 || channel >= kChannels || !urlPrefix) return 0;
  char name[CRtmpSession::kUrlSize];
  if (!CRtmpSession::MakeRtmpUrl(urlPrefix, static_cast<int>(channel), name)) return 0;
  _RTMPSESSION_ITEM item;
  {
    std::unique_lock<std::recursive_mutex> lock(m_lock);
    if (FindStarting(name)) {
      // The start is cancelled, not taken: its own StartPush then fails and ends the session, so
      // nothing is deleted here.
      CancelStart(name, lock);
      return 1;
    }
  }
  // TakeSession unlists under the lock, so only one caller gets the item to end.
  if (!TakeSession(name, item)) return 0;
  EndSession(item);
  return 1;
}

size_t RtmpSessionManager::GetSessionCount() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  return m_list.size();
}
