/*
 * Health checks built on the product registry, the settings, the database, performance counters
 * and free disk space. Most checks return 1 or 0. CheckPerformanceCounter instead returns a
 * message number, and CheckRecordedFootage returns a database figure. RealCheckDriveSpace keeps a
 * registry flag so that a low-space event and its recovery are each reported once per change.
 */
#include "common/system/SystemHealthChecks.h"

#include "common/database/CDvrDatabase.h"
#include "common/settings/CDvrRegistry.h"
#include "common/settings/CDvrSettings.h"
#include "common/system/CEventReport.h"
#include "common/system/CPerfMon.h"
#include "common/settings/CRegistry.h"
#include "common/database/FieldGetters.h"
#include "common/language/GetLanString.h"
#include "common/system/LogException.h"
#include "compat/time/CMMTimers.h"
#include "compat/system/Logger.h"
#include "compat/files/VFSFunctions.h"

namespace {

constexpr const char* kProcessorCounter = "\\Processor(_Total)\\% Processor Time";
constexpr const char* kMemoryCounter = "\\Memory\\Committed Bytes";
constexpr long kLowSpaceMiB = 9;

}  // namespace

int CheckForRunningService(const char*) { return 0; }

int IsServiceInstalled(const char*) { return 0; }

int CheckScreenColorDepth(unsigned short) { return 0; }

int IsSpareDvr() { return CDvrRegistry(0).ReadIntValue("IsSpareDvr", 0) ? 1 : 0; }

int CheckPerformanceCounter(unsigned short) {
  CPerfMon perf;
  // Each failing stage returns its own number, and these match the message numbers listed in the
  // header.
  if (!perf.Initialize()) return 12467;
  int cpu = perf.AddCounter(kProcessorCounter);
  if (cpu < 0) return 12468;
  int memory = perf.AddCounter(kMemoryCounter);
  // The processor counter was already added, so it is removed before the early return.
  if (memory < 0) {
    perf.RemoveCounter(cpu);
    return 12469;
  }
  perf.RemoveCounter(memory);
  perf.RemoveCounter(cpu);
  return 0;
}

int CheckCPUPerformance(unsigned short) {
  CDvrRegistry root(0);
  const unsigned int tries = root.ReadIntValue("MaxCpuUsageTimeout", 300);
  const LONGLONG danger = root.ReadIntValue("CpuDangerZone", 98);
  CMMTimers timer;
  CPerfMon perf;
  if (!perf.Initialize()) return 0;
  const int cpu = perf.AddCounter(kProcessorCounter);
  if (cpu < 0) return 0;
  perf.CollectQueryData();
  // The first value comes from two collections one second apart.
  timer.mmSleep(1000, 0, 0);
  perf.CollectQueryData();
  LONGLONG load = perf.GetCounterValue(cpu);
  // Sampling repeats each second while the load stays at or above the danger level, for at most
  // "MaxCpuUsageTimeout" extra samples. With the defaults, a machine at 99% is polled for up to
  // 300 more seconds.
  for (unsigned int i = 0; load >= danger && i < tries; ++i) {
    timer.mmSleep(1000, 0, 0);
    perf.CollectQueryData();
    load = perf.GetCounterValue(cpu);
  }
  perf.RemoveCounter(cpu);
  // Only the last sample decides; a negative reading also counts as a failure.
  return load >= 0 && load < danger ? 1 : 0;
}

int CheckSQLConnectivity(tagEnumDatabaseLocationType location) {
  try {
    CDvrDatabase db(1, location, 0);
    return db.Connect();
  } catch (...) {
    return 0;
  }
}

int IsAudioEnabled() {
  CString key;
  // Builds the audio key with "Device0" appended. Audio counts as enabled only when that node can
  // be opened for reading.
  key.Format("%s\\%s%d", "SOFTWARE\\QRT Tech\\Orvex DVR\\Audio", "Device", 0);
  CRegistry reg(key.GetString(), KEY_READ);
  return reg.ChangeNode(key.GetString(), nullptr, 0, KEY_READ) ? 1 : 0;
}

int IsDriveConfigured(int kind) {
  // An audio path is not required while audio is off, so that case passes.
  if (kind == CDvrSettings::PATHS_AUDIO && !IsAudioEnabled()) return 1;
  return CDvrSettings().GetCurrentPathCount(kind) >= 1 ? 1 : 0;
}

int IsDriveLocal() {
  CString path = CDvrSettings().GetCurrentRootDataPath(ePartitionData);
  // Only a path in drive-letter form, such as "D:...", counts as local.
  return path.GetLength() >= 2 && path[1] == ':' ? 1 : 0;
}

int CheckBackupDriveUsage(unsigned short) {
  return CDvrSettings().GetCurrentRootDataPathIndex(ePartitionData) >= 0 ? 1 : 0;
}

long CheckRecordedFootage(unsigned short, long channel) {
  try {
    CDvrDatabase db(1, eDatabaseLocationDVR, 0);
    CString sql;
    sql.Format("EXEC [Orvex-DVR].[dbo].[sp_check_footage] %ld", channel);
    auto rs = db.Execute(sql);
    // A recordset that did not open gives 0, and so does any logged exception below.
    if (!CDvrDatabase::IsRSOpen(rs)) return 0;
    return GetFieldLong("ret", rs);
  } catch (CException* e) {
    LogException(e, 0, 0, nullptr);
  } catch (const std::exception& e) {
    LogException(e, 0, 0, nullptr);
  }
  return 0;
}

int RealCheckDriveSpace(unsigned short, int audio) {
  CDvrSettings settings;
  CString path = audio ? settings.GetCurrentRootAudioPath() : settings.GetCurrentRootDataPath(ePartitionData);
  const char* flag = audio ? "AudioDiskSpaceErrorReportedFlag" : "VideoDiskSpaceErrorReportedFlag";
  ULARGE_INTEGER freeToCaller{}, total{}, totalFree{};
  if (!VFSGetDiskFreeSpaceEx(path, &freeToCaller, &total, &totalFree)) return 0;
  // Shifting by 20 turns bytes into whole MiB. For example, 9,437,184 free bytes give 9, which is
  // at the threshold and counts as low.
  const long freeMiB = static_cast<long>(freeToCaller.QuadPart >> 20);
  const long totalMiB = static_cast<long>(total.QuadPart >> 20);
  CDvrRegistry root(0);
  const unsigned int reported = root.ReadIntValue(flag, 0);
  CEventReport report;
  if (freeMiB <= kLowSpaceMiB) {
    // The flag is already set, so the low state was reported before and nothing is repeated.
    if (reported) return 1;
    report.ReportEvent(__FILE__, __LINE__, "RealCheckDriveSpace", 0, 0, 1, 0, 0, "\n%s: %ldmb\n%s: %ldmb\n%s%s%s",
                       GetLanString(12470, "Free space").GetString(), freeMiB,
                       GetLanString(12471, "Total space").GetString(), totalMiB,
                       GetLanString(12472, "Drive ").GetString(), path.GetString(),
                       GetLanString(12473, " is almost full").GetString());
    root.WriteValue(flag, 1u);
  } else if (reported) {
    report.ReportEvent(__FILE__, __LINE__, "RealCheckDriveSpace", 0, 0, 4, 0, 0, "\n%s: %ldmb\n%s: %ldmb\n%s%s",
                       GetLanString(12470, "Free space").GetString(), freeMiB,
                       GetLanString(12471, "Total space").GetString(), totalMiB,
                       GetLanString(12474, "Drive space recovered: ").GetString(), path.GetString());
    root.WriteValue(flag, 0u);
  }
  // 0 is returned only when the free space could not be read.
  return 1;
}
