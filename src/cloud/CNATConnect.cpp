#include "cloud/CNATConnect.h"

#include "compat/Logger.h"

CNATConnect::CNATConnect() {}

CNATConnect::~CNATConnect() { LogOutputLevel(6, __FILE__, __LINE__, __func__, "cloud connect stopped"); }

int CNATConnect::Start() { return 0; }
