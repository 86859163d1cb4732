// Typed answers from the recorder's settings: service ports and whether each is enabled,
// site and camera names, per-channel choices, storage destinations and more. Each getter
// moves the object's registry node to its key, reads one value with a fixed name and
// default, and converts it; a missing value or an unreachable store gives the default.
// Nothing is cached here (the registry nodes have the cache). Made on the stack by each
// user; not shared between threads.
#pragma once

#include "common/settings/AlarmAlertSettings.h"
#include "common/settings/CDvrRegistry.h"
#include "common/settings/HikCaptionSettings.h"
#include "common/settings/MotionAlarmSettings.h"
#include "common/util/tagPartitionType.h"
#include "compat/strings/CString.h"
#include "compat/strings/CStringList.h"

class CDvrSettings {
 public:
  // Nodes of CDvrRegistry's table that the getters read.
  static constexpr long NODE_ROOT = 0;
  static constexpr long NODE_COM_SETTINGS = 265;
  static constexpr long NODE_OFFSITE_ALARM = 268;
  static constexpr long NODE_IP_PORTS = 270;
  static constexpr long NODE_DESTINATIONS = 271;
  static constexpr long NODE_CUSTOM_HELP = 273;
  static constexpr long NODE_MOTION_ALARM_CLIENTS = 279;
  // Destination "Type" values.
  static constexpr int PATHS_ROOT = 0;
  static constexpr int PATHS_AUDIO = 1;
  static constexpr int PATHS_BACKUP = 2;
  // Sub-keys of the destinations node looked at, at most.
  static constexpr unsigned int MAX_DESTINATIONS = 4096;
  // Alarm clients read, at most.
  static constexpr unsigned int MAX_ALARM_CLIENTS = 1024;

  // The node object opened on the product root under HKEY_LOCAL_MACHINE.
  CDvrSettings();
  virtual ~CDvrSettings();
  CDvrSettings(const CDvrSettings&) = delete;
  CDvrSettings& operator=(const CDvrSettings&) = delete;

  // Ports of the recorder's services (node 270) and their enable flags.
  unsigned int GetIPPortData();            // "Data" 22801
  unsigned int GetIPPortLive();            // "Live" 22802
  unsigned int GetIPPortHTTP();            // "HTTP" 22810
  unsigned int GetIPPortCameraControl();   // "CameraControl" 22805
  unsigned int GetIPPortPlayback();        // "Playback" 22803
  unsigned int GetIPPortRemoteUpdates();   // "RemoteUpdates" 22804
  unsigned int GetIPPortRemoteReg();       // "RemoteRegistration" 22806
  unsigned int GetIPPortSmartSearch();     // "SmartSearch" 22807
  unsigned int GetIPPortChat();            // "Chat" 22809
  unsigned int GetIPPortWebBrowser();      // "WebBrowser" 22812
  unsigned int GetIPPortDiagnostic();      // "Diagnostic" 22701
  BOOL IsIPPortLiveEnabled();
  BOOL IsIPPortHTTPEnabled();
  BOOL IsIPPortCameraControlEnabled();
  BOOL IsIPPortDataEnabled();
  BOOL IsIPPortPlaybackEnabled();
  BOOL IsIPPortRemoteUpdatesEnabled();
  BOOL IsIPPortRemoteRegEnabled();
  BOOL IsIPPortSmartSearchEnabled();
  BOOL IsIPPortChatEnabled();
  BOOL IsIPPortWebBrowserEnabled();

  // Product root (node 0).
  CString GetSiteName();  // "ORVEX Server"
  BOOL IsACCamerasEnabled();
  BOOL IsDebugOutputEnabled();
  BOOL IsNTSCCamerasEnabled();
  BOOL IsDisplayPOSDataOSDEnabled();
  BOOL IsRealTimeAuthenticationEnabled();
  BOOL IsResolveClientNameEnabled();
  BOOL IsWatchdogEnabled();
  BOOL UseSoftwareLiveOverlay();
  BOOL GetShowLiveCaptions();
  unsigned int GetMaxLockedFootagePercent();
  unsigned int GetWatchdogInterval() { return 249; }
  void GetHikCaptionSettings(HikCaptionSettings* settings);

  // Per channel c (0-based: node c + 1).
  CString GetCameraName(int c);  // "Cam<c + 1>"
  BOOL IsSubStreamEnabled(int c, bool unused = false);
  unsigned int GetRecordResolution(int c);
  BOOL IsIPCameraEnabled(int c);
  // "RecordSpeedConstant" (mode 0), "RecordSpeedMotion" (1), "RecordSpeedAlarm" (2), else
  // "RecordSpeed"; default "-1".
  float GetRecordSpeed(int c, long mode);
  // "RecordSpeed" above 0.
  bool IsChannelEnabled(int c, bool unused = false);
  void GetMotionAlarmSettings(long c, MotionAlarmSettings* settings);
  // Node 279: "Count" entries of "IPAddress_<i>" and "DialupEntry_<i>", i from 0.
  void GetMotionAlarmClientSettings(long unused, AlarmAlertSettings* settings);

  // Serial port p (node 265).
  unsigned int GetCOMBaudRate(int p);
  unsigned int GetCOMDataBits(int p);
  unsigned int GetCOMStopBits(int p);
  unsigned int GetCOMParity(int p);
  unsigned int GetCOMFlowControl(int p);

  // Custom help (node 273) and offsite backup (node 268).
  BOOL IsCustomHelpEnabled();
  CString GetCustomHelpAction();
  CString GetCustomHelpMenuText();
  BOOL IsOffsiteBackupEnabled();
  unsigned int GetOffsiteBackupPreTimer();
  unsigned int GetOffsiteBackupPostTimer();
  CString GetOffsiteBackupPath();

  // Storage: the index of the current destination of a partition (1-based; negative names a
  // backup destination; 0 none), its path with a trailing '/' (and "ALARM\" or "POS\"), the
  // audio path, the number of destinations of a type and their sorted lists.
  long GetCurrentRootDataPathIndex(tagPartitionType partition);
  long GetCurrentRootAudioPathIndex();
  CString GetCurrentRootDataPath(tagPartitionType partition);
  CString GetCurrentRootAudioPath();
  int GetCurrentPathCount(int type);
  void GetRootPaths(CStringList& list);
  void GetAudioPaths(CStringList& list);
  void GetBackupPaths(CStringList& list);

  // The paths of the destinations (node 271 sub-keys) whose "Type" is type, each with a
  // trailing '/', sorted. withDefault: a destination without "Path" counts as "F:\Data\".
  void LoadDataPaths(CStringList& list, int type, int withDefault);
  // The index-th (1-based) path of a type, or the type's fallback.
  CString FindDataPath(long index, int type);

 private:
  void Move(long node);
  unsigned int ReadInt(long node, const char* name, unsigned int defaultValue);
  CString ReadString(long node, const char* name, const char* defaultValue);
  unsigned int ReadCOM(int p, const char* format, unsigned int defaultValue);

  CDvrRegistry m_oRegistry;
  CString m_strName;  // per-port value names
};
