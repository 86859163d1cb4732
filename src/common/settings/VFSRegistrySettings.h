// The VFS layer's settings as the registry nodes hold them; handed to the VFS layer at
// start-up with SetVFSSettingsReader.
#pragma once

#include "compat/files/ReadVFSSettings.h"

// Node 2 ("Orvex DVR\") with full access on the machine hive, node 272 for "FileSystem".
VFSSettings ReadVFSRegistrySettings(BOOL cacheThresholds);
