#include "compat/ReadVFSSettings.h"

VFSSettings ReadVFSSettings(BOOL cacheThresholds) {
  VFSSettings settings;
  // TODO(settings): read through CRegistry: CRegistry(2, 0xF003F, 0x80000002) (HKEY_LOCAL_MACHINE),
  // ReadIntValue of each value name above with its default; for the connection values then
  // ChangeNode(272, ...) and ReadIntValue("FileSystem", 22808). Until then the defaults stand.
  (void)cacheThresholds;
  return settings;
}
