#include "server/rtmp/RtmpSessionManager.h"

#include <cstring>

#include "server/rtmp/CRtmpSession.h"
#include "server/live/ILiveFeedSource.h"

RtmpSessionManager::RtmpSessionManager(void* daemon) : m_pDaemon(daemon) {}

RtmpSessionManager::~RtmpSessionManager() {
  std::vector<_RTMPSESSION_ITEM> all;
  {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    all.swap(m_list);
  }
  for (auto& item : all) EndSession(item);
}

int RtmpSessionManager::IsSessionExist(_RTMPSESSION_ITEM& item) {
  if (!item.session) return 0;
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  for (auto& listed : m_list)
    if (strcmp(listed.session->GetRtmpUrl(), item.session->GetRtmpUrl()) == 0) {
      item = listed;
      return 1;
    }
  return 0;
}

int RtmpSessionManager::AddSession(_RTMPSESSION_ITEM item) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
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

int RtmpSessionManager::StartPush(CLiveVideoStream* feed, const char* urlPrefix, long channel, CString& url) {
  ILiveFeedSource* source = GetLiveFeedSource();
  if (channel < 0 || channel >= kChannels || !urlPrefix || !*urlPrefix || !feed || !source) return 0;
  std::lock_guard<std::mutex> starting(m_startLock);
  char name[CRtmpSession::kUrlSize];
  CRtmpSession::MakeRtmpUrl(urlPrefix, static_cast<int>(channel), name);
  // A camera already pushed to that URL: its URL (the same text) is the answer.
  if (GetSessionByUrl(name)) {
    url = name;
    return 1;
  }
  auto* session = new CRtmpSession(urlPrefix, channel, static_cast<int>(channel));
  if (!session->Start()) {
    delete session;
    return 0;
  }
  source->RegisterSession(feed, session, 0, 0);
  AddSession({feed, session});
  url = session->GetRtmpUrl();
  return 1;
}

int RtmpSessionManager::StopPush(const char* urlPrefix, long channel) {
  char name[CRtmpSession::kUrlSize];
  _RTMPSESSION_ITEM item;
  if (!CRtmpSession::MakeRtmpUrl(urlPrefix, static_cast<int>(channel), name) || !TakeSession(name, item)) return 0;
  EndSession(item);
  return 1;
}

size_t RtmpSessionManager::GetSessionCount() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  return m_list.size();
}
