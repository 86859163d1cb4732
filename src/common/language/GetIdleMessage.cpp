#include "common/language/GetIdleMessage.h"

CString GetIdleMessage() { return CString("Idle"); }
