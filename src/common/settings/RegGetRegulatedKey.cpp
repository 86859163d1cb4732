#include "common/settings/RegGetRegulatedKey.h"

#include "common/system/Paths.h"

CString RegGetRegulatedKey(const char* key) {
  static const char kMarker[] = "QRT TECH\\";
  CString path(key ? key : "");
  path.MakeUpper();
  AppendRegistryBackslash(path);
  // At position 0 the marker is the key's own first component and stays.
  int at = path.Find(kMarker);
  if (at > 0) path = path.Mid(at + int(sizeof kMarker) - 1);
  AppendRegistryBackslash(path);
  return path;
}
