// The registry settings of the VFS layer: the connection values that VFSInitialize reads
// (and does not keep) and the thresholds of the write-behind cache.
#pragma once

#include "compat/system/Win32Types.h"

struct VFSSettings {
  // Node 2 ("Orvex DVR\"), then node 272 for FileSystem.
  DWORD dwConnectAttempts = 2;                   // "FileSystemConnectAttempts"
  DWORD dwTimeout = 5000;                        // "FileSystemTimeout"
  DWORD dwInactivityReconnectThreshold = 60000;  // "FileSystemInactivityReconnectThreshold"
  DWORD dwFileSystem = 22808;                    // "FileSystem"
  // Node 2: bytes of cached data. A hard threshold of 0 leaves the cache off.
  DWORD dwHardCacheThreshold = 0;      // "VFSHardCacheThreshold"
  DWORD dwCriticalCacheThreshold = 0;  // "VFSCriticalCacheThreshold"
  DWORD dwSoftCacheThreshold = 0;      // "VFSSoftCacheThreshold"
};

// Reads the connection values (cacheThresholds FALSE) or the cache thresholds (TRUE); the
// other group keeps its defaults. A value that cannot be read gives its default.
//
// The values live in the settings store, a layer above this one: the program hands its
// reader over at start-up; until then (and in a program without one) every value is its
// default.
using VFSSettingsReader = VFSSettings (*)(BOOL cacheThresholds);
void SetVFSSettingsReader(VFSSettingsReader reader);
VFSSettings ReadVFSSettings(BOOL cacheThresholds);
