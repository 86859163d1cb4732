// The clients told of motion alarms: their addresses and dial-up entries, by position.
#pragma once

#include "compat/strings/CStringArray.h"

struct AlarmAlertSettings {
  CStringArray ipAddresses;
  CStringArray dialupEntries;
};
