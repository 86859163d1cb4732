/*
 * A default frame consumer that releases each handed-over frame unused.
 */
#include "server/live/CRemoteSessionBase.h"

#include "compat/system/CMemBuf.h"

void CRemoteSessionBase::UpdateFrame(CMemBuf* frame, CDateTime*, int, int) {
  CMemBuf::DestroyInstance(frame);
}
