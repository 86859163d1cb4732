/*
 * Stores the installed reader atomically; each read calls it, or gives every default when none is
 * set.
 */
#include "compat/files/ReadVFSSettings.h"

#include <atomic>

namespace {
std::atomic<VFSSettingsReader> g_reader{nullptr};
}  // namespace

void SetVFSSettingsReader(VFSSettingsReader reader) { g_reader.store(reader); }

VFSSettings ReadVFSSettings(BOOL cacheThresholds) {
  VFSSettingsReader reader = g_reader.load();
  return reader ? reader(cacheThresholds) : VFSSettings();
}
