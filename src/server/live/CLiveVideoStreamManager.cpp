#include "server/live/CLiveVideoStreamManager.h"

#include <cstdio>
#include <cstring>

#include "common/settings/CDvrSettings.h"
#include "compat/threads/CVThread.h"
#include "compat/system/Logger.h"
#include "compat/threads/ScopedLock.h"
#include "compat/threads/Waits.h"
#include "recorder/wire/CFastParser.h"
#include "recorder/wire/CFastRequest.h"
#include "server/live/CLiveVideoStream.h"
#include "server/local/LocalServiceRequest.h"

namespace {

using Hold = ScopedLock<CMutexrRecursive>;

constexpr long kCheckServerCommand = 1;

}  // namespace

CLiveVideoStreamManager::CLiveVideoStreamManager(int streamType) : m_nStatus(0), m_nStreamType(streamType) {
  memset(m_pStreams, 0, sizeof m_pStreams);
  memset(m_nFlags, 0, sizeof m_nFlags);
  Initialize();
}

CLiveVideoStreamManager::~CLiveVideoStreamManager() {
  Uninitialize();
  LogOutputLevel(6, __FILE__, __LINE__, __func__, "live stream manager %d stopped", m_nStreamType);
}

void CLiveVideoStreamManager::Initialize() {
  // A running monitor is stopped before the lock is taken: it takes the lock on every pass.
  Uninitialize();
  {
    Hold hold(m_lock);
    CDvrSettings settings;
    if (settings.IsIPPortLiveEnabled()) {
      for (int i = 0; i < MAX_CHANNELS; ++i) {
        m_pStreams[i] = new CLiveVideoStream(i);
        if (m_nStreamType != 0) m_pStreams[i]->SetSubStreamFlag(m_nStreamType);
      }
    }
  }
  // Started also while the live port is disabled: the poll still tells what is recording.
  m_pMonitor = new CVThread();
  if (!m_pMonitor->StartThread(StartMonitorThread, this, 4, "ORVEX")) {
    delete m_pMonitor;
    m_pMonitor = nullptr;
  }
}

void CLiveVideoStreamManager::Uninitialize() {
  // The monitor takes the lock on every pass: it is stopped before the lock is taken here.
  delete m_pMonitor;
  m_pMonitor = nullptr;
  Hold hold(m_lock);
  for (CLiveVideoStream*& stream : m_pStreams) {
    delete stream;
    stream = nullptr;
  }
}

void CLiveVideoStreamManager::SetDaemon(CHTTPDaemon* daemon) {
  Hold hold(m_lock);
  for (CLiveVideoStream* stream : m_pStreams) {
    if (stream) stream->SetDaemon(daemon);
  }
}

CLiveVideoStream* CLiveVideoStreamManager::GetLiveFeed(long channel) {
  Hold hold(m_lock);
  const unsigned long index = static_cast<unsigned long>(channel);
  if (m_nStatus != 1 || index >= MAX_CHANNELS || !m_nFlags[index]) return nullptr;
  return m_pStreams[index];
}

void CLiveVideoStreamManager::SetDVRStatus(int status, int* flags) {
  Hold hold(m_lock);
  m_nStatus = status;
  memcpy(m_nFlags, flags, sizeof m_nFlags);
}

int CLiveVideoStreamManager::GetStatus() {
  Hold hold(m_lock);
  return m_nStatus;
}

void CLiveVideoStreamManager::CheckDVRStatus(void* stop) {
  const unsigned int port = CDvrSettings().GetIPPortDiagnostic();
  CFastRequest request;
  request.ServerCommand(kCheckServerCommand);
  CFastParser reply;
  int status = 0;
  int flags[MAX_CHANNELS] = {};
  if (LocalServiceRequest(port, request, CHECK_SERVER_TIMEOUT_MS, &reply, stop) == ELocalServiceResult::OK &&
      reply.GetLength(-1, -1) != 0) {
    status = 1;
    // The reply also names a channel 32; there is no such stream, so it is not kept.
    for (int i = 0; i < MAX_CHANNELS; ++i) {
      char name[32];
      snprintf(name, sizeof name, "Channel%dRecording", i);
      flags[i] = reply.GetBoolField(name, FALSE) ? 1 : 0;
    }
    // Channel 0 is always offered by a recorder that answers.
    flags[0] = 1;
  }
  SetDVRStatus(status, flags);
}

void CLiveVideoStreamManager::StopStaleStreams() {
  Hold hold(m_lock);
  for (CLiveVideoStream* stream : m_pStreams) {
    if (stream) stream->StopStaleStream();
  }
}

unsigned int CLiveVideoStreamManager::StartMonitorThread(void* self) {
  return static_cast<CLiveVideoStreamManager*>(self)->RunMonitorThread();
}

unsigned int CLiveVideoStreamManager::RunMonitorThread() {
  HANDLE stop = m_pMonitor->GetStopEvent();
  do {
    CheckDVRStatus(stop);
    if (WaitForSingleObject(stop, 0) == WAIT_OBJECT_0) break;  // a cut-short poll is no answer
    StopStaleStreams();
  } while (!m_pMonitor->BreakThreadLoop(MONITOR_PERIOD_MS));
  return 0;
}
