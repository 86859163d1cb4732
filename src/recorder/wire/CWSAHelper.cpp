#include "recorder/CWSAHelper.h"

constinit CWSAHelper CWSAHelper::c_oWSAHelper;
