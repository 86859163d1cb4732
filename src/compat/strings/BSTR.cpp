/*
 * BSTR values are strdup copies released with free; a null source is logged at level 4 under the
 * header's path and yields null rather than an empty copy.
 */
#include "compat/strings/BSTR.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "compat/system/Logger.h"

BSTR SysAllocString(const char* psz) {
  if (psz == nullptr) {
    LogOutputLevel(4, "../CommonL/BSTR.h", __LINE__, __func__, "SysAllocString NULL");
    return nullptr;
  }
  BSTR copy = strdup(psz);
  if (copy == nullptr) throw std::bad_alloc();
  return copy;
}

void SysFreeString(BSTR bstr) { free(bstr); }

UINT SysStringLen(BSTR bstr) { return bstr ? static_cast<UINT>(strlen(bstr)) : 0; }
