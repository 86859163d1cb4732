/*
 * Keeps the stream index given at construction and logs that index at level 6 when the manager is
 * destroyed.
 */
#include "server/CLiveVideoStreamManager.h"

#include "compat/Logger.h"

CLiveVideoStreamManager::CLiveVideoStreamManager(int streamIndex) : m_streamIndex(streamIndex) {}

CLiveVideoStreamManager::~CLiveVideoStreamManager() {
  LogOutputLevel(6, __FILE__, __LINE__, __func__, "live stream manager %d stopped", m_streamIndex);
}
