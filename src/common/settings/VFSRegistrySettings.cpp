/*
 * Fills a VFSSettings from the machine hive. Each field starts from the struct's own default and
 * keeps it when the value cannot be read.
 */
#include "common/settings/VFSRegistrySettings.h"

#include "common/settings/CRegistry.h"

VFSSettings ReadVFSRegistrySettings(BOOL cacheThresholds) {
  VFSSettings settings;
  // A value that cannot be read gives its default.
  CRegistry registry(2, 0xF003F, HKEY_LOCAL_MACHINE);
  // With cacheThresholds, only the three thresholds are read, and every other field keeps its
  // default.
  if (cacheThresholds) {
    settings.dwHardCacheThreshold = registry.ReadIntValue("VFSHardCacheThreshold", settings.dwHardCacheThreshold);
    settings.dwCriticalCacheThreshold =
        registry.ReadIntValue("VFSCriticalCacheThreshold", settings.dwCriticalCacheThreshold);
    settings.dwSoftCacheThreshold = registry.ReadIntValue("VFSSoftCacheThreshold", settings.dwSoftCacheThreshold);
    return settings;
  }
  settings.dwConnectAttempts = registry.ReadIntValue("FileSystemConnectAttempts", settings.dwConnectAttempts);
  settings.dwTimeout = registry.ReadIntValue("FileSystemTimeout", settings.dwTimeout);
  settings.dwInactivityReconnectThreshold =
      registry.ReadIntValue("FileSystemInactivityReconnectThreshold", settings.dwInactivityReconnectThreshold);
  // The same object is rebound to node 272, so FileSystem must be read after the three FileSystem
  // values above.
  registry.ChangeNode(272L);
  settings.dwFileSystem = registry.ReadIntValue("FileSystem", settings.dwFileSystem);
  return settings;
}
