// Names of recording modes, alarm kinds and analytics rules, as language texts.
#pragma once

#include "compat/strings/CString.h"

struct VA_RULE_NAME_ENTRY {
  unsigned int uTextID;
  unsigned int uReserved;  // 0
};
// Entry 0 is the "unknown" text; entry k (1..17) names analytics rule k.
extern const VA_RULE_NAME_ENTRY VA_RULE_NAME[18];

// Mode 0 constant, 1 motion, 2 alarm (named by the alarm mask when it is not 0), 3, 4; any
// other mode gives the "unknown" text and is logged as an ignored assert.
CString GetRecordModeName(long mode, unsigned int alarmMask);
// The first of: bit 0 digital input, bit 1, bit 2 POS, bit 3 text; else the analytics rule
// of the lowest of bits 16..31 that is set; else "unknown".
CString GetAlarmModeName(unsigned int mask);
// Rules 1..17; anything else "unknown".
CString VAGetRuleName(long rule);
