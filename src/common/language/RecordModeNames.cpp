#include "common/language/RecordModeNames.h"

#include "common/language/GetLanString.h"
#include "compat/system/Logger.h"

const VA_RULE_NAME_ENTRY VA_RULE_NAME[18] = {
    {10678, 0}, {14630, 0}, {14631, 0}, {13344, 0}, {14632, 0}, {14633, 0}, {14634, 0}, {14635, 0}, {14636, 0},
    {14651, 0}, {14721, 0}, {14751, 0}, {16931, 0}, {16932, 0}, {17237, 0}, {18025, 0}, {18241, 0}, {18338, 0},
};

namespace {
constexpr unsigned int kUnknown = 10678;
}  // namespace

CString GetRecordModeName(long mode, unsigned int alarmMask) {
  switch (mode) {
    case 0:
      return GetLanString(10097);
    case 1:
      return GetLanString(10098);
    case 2:
      return alarmMask ? GetAlarmModeName(alarmMask) : GetLanString(10100);
    case 3:
      return GetLanString(10101);
    case 4:
      return GetLanString(11648);
    default:
      ORVEX_ASSERT_IGNORED();
      return GetLanString(kUnknown);
  }
}

CString GetAlarmModeName(unsigned int mask) {
  if (mask & 0x1) return GetLanString(14647);
  if (mask & 0x2) return GetLanString(11688);
  if (mask & 0x4) return GetLanString(13344);
  if (mask & 0x8) return GetLanString(13069);
  if (mask >= 0x10000) {
    for (unsigned int k = 0; k < 16; ++k)
      if (mask & (0x10000u << k)) return GetLanString(VA_RULE_NAME[k + 1].uTextID);
  }
  return GetLanString(kUnknown);
}

CString VAGetRuleName(long rule) {
  if (rule >= 1 && rule <= 17) return GetLanString(VA_RULE_NAME[rule].uTextID);
  return GetLanString(kUnknown);
}
