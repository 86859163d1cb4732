#include "recorder/wire/CloudEndpoints.h"

const char* DefaultCloudEndpoint(int n) {
  static const char* const kEndpoints[5] = {"127.0.0.1", "127.0.0.1", "127.0.0.1", "127.0.0.1", "127.0.0.1"};
  if (n < 1 || n > 5) return "";
  return kEndpoints[n - 1];
}
