/*
 * Answers typed questions about the recorder's settings by pointing one CDvrRegistry member at a
 * numbered node and reading one named value with a fixed default. ReadInt and ReadString pair Move
 * with the read, so each getter leaves the member bound to the node it used last. Channel getters
 * map a 0-based channel c to node c + 1. Storage getters walk the sub-keys of the destinations
 * node, collect the paths of one Type, sort them and pick the current one by a 1-based index read
 * from the product root, falling back to a fixed path per type. m_strName is scratch space for
 * value names built from a port or client number.
 */
#include "common/settings/CDvrSettings.h"

#include <cstdlib>
#include <ctime>

#include "common/settings/CDvrConfig.h"
#include "common/crypto/CCrypto.h"
#include "common/system/Paths.h"
#include "compat/strings/CSortableStringList.h"
#include "compat/system/Logger.h"

namespace {

// Used two ways: as the "Path" default when LoadDataPaths is called with withDefault, and as the
// fallback for PATHS_ROOT and any type not handled below.
constexpr const char* kDefaultDataPath = "F:\\Data\\";

// The fallback path of a destination type when none is configured.
const char* FallbackPath(int type) {
  // Types 1 and 3 fall back to the audio folder, type 2 (PATHS_BACKUP) to "C:\Data\", and every
  // other type to kDefaultDataPath.
  switch (type) {
    case 1:
    case 3:
      return "F:\\Audio\\";
    case 2:
      return "C:\\Data\\";
    default:
      return kDefaultDataPath;
  }
}

}  // namespace

// Full access on the product root; each getter rebinds the member before it reads.
CDvrSettings::CDvrSettings() : m_oRegistry(NODE_ROOT, KEY_ALL_ACCESS, HKEY_LOCAL_MACHINE) {}

CDvrSettings::~CDvrSettings() = default;

// ChangeNode's result (1 when the key exists) is ignored. Reads use the path either way, so a
// missing key simply yields the callers' defaults.
void CDvrSettings::Move(long node) { m_oRegistry.ChangeNode(node, nullptr, CString(), 0, KEY_ALL_ACCESS); }

// Rebinds on every call, even when the member already sits on the node, so the binding left by an
// earlier getter never matters.
unsigned int CDvrSettings::ReadInt(long node, const char* name, unsigned int defaultValue) {
  Move(node);
  return m_oRegistry.ReadIntValue(name, defaultValue);
}

CString CDvrSettings::ReadString(long node, const char* name, const char* defaultValue) {
  Move(node);
  return m_oRegistry.ReadStringValue(name, defaultValue);
}

// One move and one read per port. An unconfigured store answers the default, for example 22801 for
// "Data".
unsigned int CDvrSettings::GetIPPortData() { return ReadInt(NODE_IP_PORTS, "Data", 22801); }
unsigned int CDvrSettings::GetIPPortLive() { return ReadInt(NODE_IP_PORTS, "Live", 22802); }
unsigned int CDvrSettings::GetIPPortHTTP() { return ReadInt(NODE_IP_PORTS, "HTTP", 22810); }
unsigned int CDvrSettings::GetIPPortCameraControl() { return ReadInt(NODE_IP_PORTS, "CameraControl", 22805); }
unsigned int CDvrSettings::GetIPPortPlayback() { return ReadInt(NODE_IP_PORTS, "Playback", 22803); }
unsigned int CDvrSettings::GetIPPortRemoteUpdates() { return ReadInt(NODE_IP_PORTS, "RemoteUpdates", 22804); }
unsigned int CDvrSettings::GetIPPortRemoteReg() { return ReadInt(NODE_IP_PORTS, "RemoteRegistration", 22806); }
unsigned int CDvrSettings::GetIPPortSmartSearch() { return ReadInt(NODE_IP_PORTS, "SmartSearch", 22807); }
unsigned int CDvrSettings::GetIPPortChat() { return ReadInt(NODE_IP_PORTS, "Chat", 22809); }
unsigned int CDvrSettings::GetIPPortWebBrowser() { return ReadInt(NODE_IP_PORTS, "WebBrowser", 22812); }
unsigned int CDvrSettings::GetIPPortDiagnostic() { return ReadInt(NODE_IP_PORTS, "Diagnostic", 22701); }

// Enable flags default to 1, so an absent flag means enabled. Any nonzero stored value counts as
// true.
BOOL CDvrSettings::IsIPPortLiveEnabled() { return ReadInt(NODE_IP_PORTS, "LiveEnabled", 1) != 0; }
BOOL CDvrSettings::IsIPPortHTTPEnabled() { return ReadInt(NODE_IP_PORTS, "HTTPEnabled", 1) != 0; }
BOOL CDvrSettings::IsIPPortCameraControlEnabled() { return ReadInt(NODE_IP_PORTS, "CameraControlEnabled", 1) != 0; }
BOOL CDvrSettings::IsIPPortDataEnabled() { return ReadInt(NODE_IP_PORTS, "DataEnabled", 1) != 0; }
BOOL CDvrSettings::IsIPPortPlaybackEnabled() { return ReadInt(NODE_IP_PORTS, "PlaybackEnabled", 1) != 0; }
BOOL CDvrSettings::IsIPPortRemoteUpdatesEnabled() { return ReadInt(NODE_IP_PORTS, "RemoteUpdatesEnabled", 1) != 0; }
BOOL CDvrSettings::IsIPPortRemoteRegEnabled() { return ReadInt(NODE_IP_PORTS, "RemoteRegistrationEnabled", 1) != 0; }
BOOL CDvrSettings::IsIPPortSmartSearchEnabled() { return ReadInt(NODE_IP_PORTS, "SmartSearchEnabled", 1) != 0; }
BOOL CDvrSettings::IsIPPortChatEnabled() { return ReadInt(NODE_IP_PORTS, "ChatEnabled", 1) != 0; }
BOOL CDvrSettings::IsIPPortWebBrowserEnabled() { return ReadInt(NODE_IP_PORTS, "WebBrowserEnabled", 1) != 0; }

CString CDvrSettings::GetSiteName() { return ReadString(NODE_ROOT, "SiteName", "ORVEX Server"); }
BOOL CDvrSettings::IsACCamerasEnabled() { return ReadInt(NODE_ROOT, "ACCameras", 1) != 0; }
BOOL CDvrSettings::IsDebugOutputEnabled() { return ReadInt(NODE_ROOT, "Debug", 0) != 0; }
BOOL CDvrSettings::IsNTSCCamerasEnabled() { return ReadInt(NODE_ROOT, "NTSCCameras", 1) != 0; }
BOOL CDvrSettings::IsDisplayPOSDataOSDEnabled() { return ReadInt(NODE_ROOT, "DisplayPOSDataOSD", 1) != 0; }
BOOL CDvrSettings::IsRealTimeAuthenticationEnabled() { return ReadInt(NODE_ROOT, "RealTimeAuthentication", 1) != 0; }
BOOL CDvrSettings::IsResolveClientNameEnabled() { return ReadInt(NODE_ROOT, "ResolveClientName", 0) != 0; }
BOOL CDvrSettings::IsWatchdogEnabled() { return ReadInt(NODE_ROOT, "Watchdog", 1) != 0; }
BOOL CDvrSettings::UseSoftwareLiveOverlay() { return ReadInt(NODE_ROOT, "UseSoftwareLiveOverlay", 0) != 0; }
BOOL CDvrSettings::GetShowLiveCaptions() { return ReadInt(NODE_ROOT, "ShowLiveCaptions", 1) != 0; }

unsigned int CDvrSettings::GetMaxLockedFootagePercent() {
  // A local node object is used instead of the member, so this call leaves the member's binding
  // unchanged. It does cost its own settings connection and cache client.
  CDvrRegistry registry(NODE_ROOT, KEY_ALL_ACCESS, HKEY_LOCAL_MACHINE);
  return registry.ReadIntValue("MaxLockedFootagePercent", 10);
}

void CDvrSettings::GetHikCaptionSettings(HikCaptionSettings* s) {
  // A null pointer returns before the member is moved.
  if (!s) return;
  // One move, then nine reads straight from the bound node.
  Move(NODE_ROOT);
  s->nInvertColor = int(m_oRegistry.ReadIntValue("HikCaptionInvertColor", 1));
  s->nTransparent = int(m_oRegistry.ReadIntValue("HikCaptionTransparent", 0));
  s->nShowName = int(m_oRegistry.ReadIntValue("HikCaptionShowName", 0));
  s->nShowTimestamp = int(m_oRegistry.ReadIntValue("HikCaptionShowTimestamp", 0));
  s->nNameOffsetX = int(m_oRegistry.ReadIntValue("HikCaptionNameOffsetX", 2));
  s->nNameOffsetY = int(m_oRegistry.ReadIntValue("HikCaptionNameOffsetY", 84));
  s->nTimestampOffsetX = int(m_oRegistry.ReadIntValue("HikCaptionTimestampOffsetX", 2));
  s->nTimestampOffsetY = int(m_oRegistry.ReadIntValue("HikCaptionTimestampOffsetY", 78));
  s->nFontSize = int(m_oRegistry.ReadIntValue("HikCaptionFontSize", 2));
}

CString CDvrSettings::GetCameraName(int c) {
  CString fallback;
  // The fallback name is 1-based: channel 0 reads node 1 with the default "Cam1".
  fallback.Format("Cam%ld", long(c) + 1);
  return ReadString(long(c) + 1, "CameraName", fallback);
}

// The bool argument is not used by the code.
BOOL CDvrSettings::IsSubStreamEnabled(int c, bool) { return ReadInt(long(c) + 1, "IPCameraSubStream", 0) != 0; }
unsigned int CDvrSettings::GetRecordResolution(int c) { return ReadInt(long(c) + 1, "RecordResolution", 0); }
BOOL CDvrSettings::IsIPCameraEnabled(int c) { return ReadInt(long(c) + 1, "IPCameraEnabled", 0) != 0; }

float CDvrSettings::GetRecordSpeed(int c, long mode) {
  // Any mode outside 0..2, such as -1 or 3, reads plain "RecordSpeed".
  const char* name = mode == 0 ? "RecordSpeedConstant"
                     : mode == 1 ? "RecordSpeedMotion"
                     : mode == 2 ? "RecordSpeedAlarm"
                                 : "RecordSpeed";
  // The speed is stored as text. The default "-1" parses to -1.0, and non-numeric text parses to
  // 0.0.
  return float(strtod(ReadString(long(c) + 1, name, "-1"), nullptr));
}

bool CDvrSettings::IsChannelEnabled(int c, bool) {
  // The default "-1", a stored "0" and non-numeric text all give false; "7.5" gives true.
  return strtod(ReadString(long(c) + 1, "RecordSpeed", "-1"), nullptr) > 0.0;
}

void CDvrSettings::GetMotionAlarmSettings(long c, MotionAlarmSettings* s) {
  if (!s) return;
  // The whole struct comes from the one node c + 1, read through the reference r to the member.
  Move(c + 1);
  CDvrRegistry& r = m_oRegistry;
  s->bEnabled = int(r.ReadIntValue("MotionAlarmEnabled", 0));
  s->bVector = int(r.ReadIntValue("MotionAlarmVector", 0));
  s->nVectorTimeout = int(r.ReadIntValue("MotionAlarmVectorTimeout", 1));
  s->strVectorUICoords = r.ReadStringValue("MotionAlarmVectorUICoords", "");
  s->bUseSchedule = int(r.ReadIntValue("MotionAlarmUseSchedule", 0));
  s->nPostAlarmTimer = int(r.ReadIntValue("PostMotionAlarmTimer", 3));
  CString mask = r.ReadStringValue("MotionAlarmMask", "");
  // One entry per motion block, with a negative block count clamped to zero; every entry starts
  // false.
  s->mask.assign(size_t(CDvrConfig::c_nMotionBlocks > 0 ? CDvrConfig::c_nMotionBlocks : 0), 0);
  // Character i decides block i: '0' gives false and any other character gives true. Blocks past
  // the end of the text stay false, and extra characters are ignored. For example, "1001" with 6
  // blocks gives true, false, false, true, false, false.
  for (size_t i = 0; i < s->mask.size() && int(i) < mask.GetLength(); ++i) s->mask[i] = mask[int(i)] != '0';
  s->nTriggerBlocks = int(r.ReadIntValue("MotionAlarmTriggerBlocks", 1));
  s->nSensitivity = int(r.ReadIntValue("MotionAlarmSensitivity", 50));
  s->nPriority = int(r.ReadIntValue("MotionAlarmPriority", 1));
  s->nRelay = int(r.ReadIntValue("MotionAlarmRelay", 0));
  s->bPulsed = int(r.ReadIntValue("MotionAlarmPulsed", 0));
  s->nAutoAckTimeout = int(r.ReadIntValue("MotionAlarmAutoAckTimeout", 10000));
  s->nMonitorOut = int(r.ReadIntValue("MotionAlarmMonitorOut", 0));
  s->bRemoteNotify = int(r.ReadIntValue("MotionAlarmRemoteNotify", 0));
  s->bConnectAll = int(r.ReadIntValue("MotionAlarmConnectAll", 0));
  s->nRemoteRetryAttempts = int(r.ReadIntValue("MotionAlarmRemoteRetryAttempts", 1));
  s->nRemoteRetryPeriod = int(r.ReadIntValue("MotionAlarmRemoteRetryPeriod", 60000));
  s->strServerPushPath = r.ReadStringValue("MotionAlarmServerPushPath", "");
  s->strServerPushFTPUserName = r.ReadStringValue("MotionAlarmServerPushFTPUserName", "");
  CCrypto crypto;
  // The FTP password is not read with ReadStringValue. CCrypto receives the bound node itself.
  s->strServerPushFTPPassword = crypto.DecryptAndMigrateKey(&r, "MotionAlarmServerPushFTPPassword", "");
  s->nServerPushFTPTimeout = int(r.ReadIntValue("MotionAlarmServerPushFTPTimeout", 3));
  s->bServerPushOverlayText = int(r.ReadIntValue("MotionAlarmServerPushOverlayText", 0));
  s->bBeepOnMotion = int(r.ReadIntValue("BeepOnMotion", 0));
  s->strBeepWavFile = r.ReadStringValue("BeepWavFile", "");
  s->bLocalAlarm = int(r.ReadIntValue("LocalAlarm", 0));
  s->bMOMEnabled = int(r.ReadIntValue("MOMEnabled", 0));
  s->bSuppressEmail = int(r.ReadIntValue("MotionAlarmSuppressEmail", 0));
  s->strMOMFrom = r.ReadStringValue("MOMFrom", "");
  s->strMOMRecipients = r.ReadStringValue("MOMRecipients", "");
  s->strMOMCCRecipients = r.ReadStringValue("MOMCCRecipients", "");
  s->strMOMSubject = r.ReadStringValue("MOMSubject", "Motion Alarmed");
  s->strMOMBCCRecipients = r.ReadStringValue("MOMBCCRecipients", "");
  s->strMOMFromName = r.ReadStringValue("MOMFromName", "");
  s->bMOMStillShot = int(r.ReadIntValue("MOMStillShot", 0));
  s->bMOMSleepEnabled = int(r.ReadIntValue("MOMSleepEnabled", 0));
  s->nMOMSleepTimeout = int(r.ReadIntValue("MOMSleepTimeout", 10));
  s->strRelatedChannel = r.ReadStringValue("MotionAlarmRelatedChannel", "");
  s->bMOMPreAlarmVideo = int(r.ReadIntValue("MOMPreAlarmVideo", 0));
  s->nMOMPreAlarmTime = int(r.ReadIntValue("MOMPreAlarmTime", 5));
  s->nMOMVideoFormat = int(r.ReadIntValue("MOMVideoFormat", 1));
  s->strMOMLastSent = r.ReadStringValue("MOMLastSent", "");
  s->strMOMBody = r.ReadStringValue("MOMBody", "");
  // Built only when MOMBody is empty or absent, and never written back, so the time is that of
  // each read.
  if (s->strMOMBody.IsEmpty()) {
    // The default body: the message, then the site, the camera and the time of reading.
    CString site = GetSiteName();
    // GetSiteName moves the member to node 0 and GetCameraName moves it back to node c + 1. A read
    // through r placed between these two calls would hit the root.
    CString camera = GetCameraName(int(c));
    char now[32] = "";
    time_t t = time(nullptr);
    struct tm local;
    // If localtime_r fails, now stays empty and the last line ends in "Time: ".
    if (localtime_r(&t, &local)) strftime(now, sizeof now, "%Y-%m-%d %H:%M:%S", &local);
    // For channel 0 with default names: "Motion alarm was triggered on a camera.", a blank line,
    // then "Site: ORVEX Server", "Camera: 1 - Cam1" and "Time: …", each line ending in CRLF.
    s->strMOMBody.Format("%s\r\n\r\n%s: %s\r\n%s: %d - %s\r\n%s: %s\r\n", "Motion alarm was triggered on a camera.",
                         "Site", (const char*)site, "Camera", int(c) + 1, (const char*)camera, "Time", now);
  }
}

// The first argument is not used; all clients are read from node 279.
void CDvrSettings::GetMotionAlarmClientSettings(long, AlarmAlertSettings* s) {
  if (!s) return;
  Move(NODE_MOTION_ALARM_CLIENTS);
  unsigned int count = m_oRegistry.ReadIntValue("Count", 0);
  // A damaged count must not make the loop (or the lists) endless.
  if (count > MAX_ALARM_CLIENTS) count = MAX_ALARM_CLIENTS;
  // Both lists are emptied first, so a count of 0 leaves them empty. Each index then adds exactly
  // one entry to each list, which keeps them parallel. An absent entry adds "".
  s->ipAddresses.RemoveAll();
  s->dialupEntries.RemoveAll();
  for (unsigned int i = 0; i < count; ++i) {
    m_strName.Format("IPAddress_%ld", long(i));
    s->ipAddresses.Add(m_oRegistry.ReadStringValue(m_strName, ""));
    m_strName.Format("DialupEntry_%ld", long(i));
    s->dialupEntries.Add(m_oRegistry.ReadStringValue(m_strName, ""));
  }
}

unsigned int CDvrSettings::ReadCOM(int p, const char* format, unsigned int defaultValue) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  m_strName.Format(format, long(p));
#pragma GCC diagnostic pop
  return ReadInt(NODE_COM_SETTINGS, m_strName, defaultValue);
}

unsigned int CDvrSettings::GetCOMBaudRate(int p) { return ReadCOM(p, "COM%ldBaud", 2400); }
unsigned int CDvrSettings::GetCOMDataBits(int p) { return ReadCOM(p, "COM%ldDataBit", 1); }
unsigned int CDvrSettings::GetCOMStopBits(int p) { return ReadCOM(p, "COM%ldStopBits", 0); }
unsigned int CDvrSettings::GetCOMParity(int p) { return ReadCOM(p, "COM%ldParity", 0); }
unsigned int CDvrSettings::GetCOMFlowControl(int p) { return ReadCOM(p, "COM%ldFlowControl", 0); }

BOOL CDvrSettings::IsCustomHelpEnabled() { return ReadInt(NODE_CUSTOM_HELP, "Enabled", 0) != 0; }
CString CDvrSettings::GetCustomHelpAction() { return ReadString(NODE_CUSTOM_HELP, "Action", ""); }
CString CDvrSettings::GetCustomHelpMenuText() { return ReadString(NODE_CUSTOM_HELP, "MenuText", "Custom"); }
BOOL CDvrSettings::IsOffsiteBackupEnabled() { return ReadInt(NODE_OFFSITE_ALARM, "Enabled", 0) != 0; }
unsigned int CDvrSettings::GetOffsiteBackupPreTimer() { return ReadInt(NODE_OFFSITE_ALARM, "PreTimer", 1); }
unsigned int CDvrSettings::GetOffsiteBackupPostTimer() { return ReadInt(NODE_OFFSITE_ALARM, "PostTimer", 1); }
CString CDvrSettings::GetOffsiteBackupPath() { return ReadString(NODE_OFFSITE_ALARM, "Path", ""); }

// Unlike the audio index, this accepts only the three partitions; any other partition returns 0
// without reading.
long CDvrSettings::GetCurrentRootDataPathIndex(tagPartitionType partition) {
  const char* name;
  switch (partition) {
    case ePartitionData:
      name = "CurrentRootDataPath";
      break;
    case ePartitionAlarm:
      name = "CurrentRootAlarmPath";
      break;
    case ePartitionPOS:
      name = "CurrentRootPosPath";
      break;
    default:
      // No value is read: the index is "none".
      ORVEX_ASSERT_IGNORED();
      return 0;
  }
  // The stored value is unsigned. Casting through int turns 0xFFFFFFFE into -2, which names backup
  // destination 2.
  return long(int(ReadInt(NODE_ROOT, name, 1)));
}

long CDvrSettings::GetCurrentRootAudioPathIndex() { return long(int(ReadInt(NODE_ROOT, "CurrentRootAudioPath", 1))); }

CString CDvrSettings::GetCurrentRootDataPath(tagPartitionType partition) {
  // For example, an alarm index of 0 with a data index of 3 gives the third root path with no
  // "ALARM\" suffix, because partition is switched to data.
  long index = GetCurrentRootDataPathIndex(partition);
  if (index == 0 && (partition == ePartitionAlarm || partition == ePartitionPOS)) {
    // No destination of its own: the data destination, without a suffix.
    index = GetCurrentRootDataPathIndex(ePartitionData);
    partition = ePartitionData;
  }
  // A negative index selects from the backup list by its magnitude: -2 gives the second backup
  // path. Index 0 finds no position in FindDataPath, so the result is the root fallback
  // "F:\Data\".
  CString path = index != 0 ? FindDataPath(labs(index), index < 0 ? PATHS_BACKUP : PATHS_ROOT)
                            : FindDataPath(0, PATHS_ROOT);
  AppendTrailingBackslash(path);
  if (partition == ePartitionAlarm) path += "ALARM\\";
  if (partition == ePartitionPOS) path += "POS\\";
  return path;
}

CString CDvrSettings::GetCurrentRootAudioPath() {
  // The sign of the audio index is not checked. Index 0 or any negative index finds no position
  // and gives "F:\Audio\".
  CString path = FindDataPath(GetCurrentRootAudioPathIndex(), PATHS_AUDIO);
  AppendTrailingBackslash(path);
  return path;
}

int CDvrSettings::GetCurrentPathCount(int type) {
  CStringList list;
  // withDefault is 0, so destinations of the type that have no "Path" value are not counted.
  LoadDataPaths(list, type, 0);
  return list.GetCount();
}

void CDvrSettings::GetRootPaths(CStringList& list) { LoadDataPaths(list, PATHS_ROOT, 1); }
void CDvrSettings::GetAudioPaths(CStringList& list) { LoadDataPaths(list, PATHS_AUDIO, 1); }
void CDvrSettings::GetBackupPaths(CStringList& list) { LoadDataPaths(list, PATHS_BACKUP, 1); }

void CDvrSettings::LoadDataPaths(CStringList& list, int type, int withDefault) {
  // Read access only. After LoadDataPaths the member stays bound to the destinations key.
  m_oRegistry.ChangeNode(NODE_DESTINATIONS, nullptr, CString(), 0, KEY_READ);
  const char* defaultPath = withDefault ? kDefaultDataPath : "";
  char name[4096];
  // Bounded, whatever the store answers; a name too long for the buffer is skipped.
  for (unsigned int index = 0; index < MAX_DESTINATIONS; ++index) {
    // Reset on each pass because RegEnumKeyEx writes the name's length back into it.
    unsigned int length = sizeof name;
    LONG result = RegEnumKeyEx(m_oRegistry.GetKey(), index, name, &length);
    // ERROR_NO_MORE_ITEMS, and any error other than ERROR_MORE_DATA, ends the walk.
    if (result == ERROR_MORE_DATA) continue;
    if (result != ERROR_SUCCESS) break;
    m_oRegistry.ChangeNode(NODE_DESTINATIONS, nullptr, CString(name), 0, KEY_READ);
    // The default Type is 0, so a destination without a Type counts as PATHS_ROOT.
    if (int(m_oRegistry.ReadIntValue("Type", 0)) == type) {
      CString path = m_oRegistry.ReadStringValue("Path", defaultPath);
      // Empty paths are dropped; without withDefault, a destination lacking "Path" reads "" and is
      // skipped.
      if (!path.IsEmpty()) {
        AppendTrailingBackslash(path);
        list.AddTail(path);
      }
    }
    m_oRegistry.ChangeNode(NODE_DESTINATIONS, nullptr, CString(), 0, KEY_READ);
  }
  // Sorted, so a stored 1-based index refers to a position in the sorted list rather than to the
  // store's enumeration order.
  CSortableStringList::Sort(list);
}

CString CDvrSettings::FindDataPath(long index, int type) {
  CStringList list;
  LoadDataPaths(list, type, 1);
  // An index below 1, or beyond the list's count, leaves pos null. For example, index 3 with two
  // root paths gives "F:\Data\".
  POSITION pos = index >= 1 ? list.FindIndex(int(index - 1)) : nullptr;
  if (!pos || list.GetAt(pos).IsEmpty()) return CString(FallbackPath(type));
  return list.GetAt(pos);
}
