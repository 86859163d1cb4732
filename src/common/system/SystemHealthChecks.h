// Checks of the recorder's health offered to other programs: the running service, recorded
// footage, performance counters, processor load, database reachability, audio configuration
// and free disk space. Only CheckForRunningService is called by this system (the relay
// connection self-test asks it whether the stream server runs).
#pragma once

#include "common/database/tagEnumDatabaseLocationType.h"

// 0 for every name: no service manager is asked.
int CheckForRunningService(const char* serviceName);
int IsServiceInstalled(const char* serviceName);
int CheckScreenColorDepth(unsigned short unused);
// "IsSpareDvr" of the product root (default 0).
int IsSpareDvr();
// 12467 the counter system cannot start, 12468 no processor counter, 12469 no memory
// counter, else 0.
int CheckPerformanceCounter(unsigned short unused);
// 1 once a processor sample below "CpuDangerZone" was seen within "MaxCpuUsageTimeout"
// samples, else 0.
int CheckCPUPerformance(unsigned short unused);
int CheckSQLConnectivity(tagEnumDatabaseLocationType location);
int IsAudioEnabled();
int IsDriveConfigured(int kind);
int IsDriveLocal();
int CheckBackupDriveUsage(unsigned short unused);
long CheckRecordedFootage(unsigned short unused, long channel);
// Reports (once) when the video or audio root path has 9 MiB or less free, and its recovery.
int RealCheckDriveSpace(unsigned short unused, int audio);
