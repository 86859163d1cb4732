/*
 * Returns an empty endpoint for every index, so nothing is built in.
 */
#include "recorder/wire/CloudEndpoints.h"

const char* DefaultCloudEndpoint(int) { return ""; }
