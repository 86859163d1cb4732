#include "server/CRemoteSessionBase.h"

#include "compat/CMemBuf.h"

void CRemoteSessionBase::UpdateFrame(CMemBuf* frame, CDateTime*, int, int) {
  CMemBuf::DestroyInstance(frame);
}
