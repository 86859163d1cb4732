#include "common/util/GetIndexFileNameFromMJPGFileName.h"

CString GetIndexFileNameFromMJPGFileName(CString* fileName) {
  if (!fileName) return CString();
  const int slash = fileName->ReverseFind('/');
  if (slash <= 0) return CString();
  CString result = fileName->Left(slash) + "/Index" + fileName->Mid(slash);
  // Only a '.' after the last '/' starts the extension: "/media/cam.01/file" keeps its name.
  const int nameStart = slash + 7;  // past "/Index/"
  const int dot = result.ReverseFind('.');
  if (dot >= nameStart) result = result.Left(dot) + ".Idx";
  return result;
}
