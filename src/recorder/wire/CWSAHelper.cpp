/*
 * Defines the single process-wide resolver lock, built at constant initialisation.
 */
#include "recorder/wire/CWSAHelper.h"

constinit CWSAHelper CWSAHelper::c_oWSAHelper;
