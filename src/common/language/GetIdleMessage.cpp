#include "common/GetIdleMessage.h"

CString GetIdleMessage() { return CString("Idle"); }
