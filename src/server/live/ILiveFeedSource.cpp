/*
 * Holds the single installed live-feed source behind an atomic pointer, and supplies the defaults
 * for the sub-stream setting and the frame rate.
 */
#include "server/live/ILiveFeedSource.h"

#include <atomic>

#include "common/settings/CDvrSettings.h"

namespace {
// Atomic, so installing and reading the source from different threads never tears the pointer.
std::atomic<ILiveFeedSource*> g_source{nullptr};
}

int ILiveFeedSource::IsSubStreamEnabled(long channel) {
  CDvrSettings settings;
  return settings.IsSubStreamEnabled(static_cast<int>(channel)) ? 1 : 0;
}

float ILiveFeedSource::GetFrameRate(CLiveVideoStream*) { return 0.0f; }

ILiveFeedSource* GetLiveFeedSource() { return g_source.load(); }

void SetLiveFeedSource(ILiveFeedSource* source) { g_source.store(source); }
