// One entry of the hosted cloud server list: an address and its port.
#pragma once

#include "compat/strings/CString.h"

struct CIPPortEntry {
  CString address;
  long port = 0;
};
