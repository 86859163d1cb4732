/*
 * Builds an outgoing record message. AddParam gives each new name the next column and stores its
 * value under a row number, and Data writes the names record and then every non-empty row,
 * encrypted when m_bEncrypt is set. All the adders share the column map (name to index in
 * m_columns), the per-row value maps and the row counters. Each change calls Invalidate, so the
 * next Data call rebuilds the text. ServerCommand clears everything and puts the command name in
 * column 0, so it comes before the other parameters.
 */
#include "recorder/wire/CFastRequest.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/crypto/CCrypto.h"
#include "compat/system/Logger.h"

namespace {

constexpr char kFieldSeparator = '\x04';
constexpr char kRecordEnd = '\x05';
constexpr size_t kGrowStep = 2048;
// Both hash maps start with this many buckets; InitRowDataHashTable can change the count for the
// rows map.
constexpr long kDefaultBuckets = 17;

}  // namespace

// Indexed by command number; ServerCommand and CommandString read it by index, and CommandEnum
// searches it by name.
const char* const CFastRequest::c_lpszCommand[CFastRequest::COMMAND_COUNT] = {
    /*   0 */ "Login",
    /*   1 */ "CheckServer",
    /*   2 */ "GetServerSettings",
    /*   3 */ "SetServerSettings",
    /*   4 */ "StartStopChannelRecording",
    /*   5 */ "GetCameraNames",
    /*   6 */ "GetCameraNamesForSearch",
    /*   7 */ "GetCameraNamesForService",
    /*   8 */ "SearchFootage",
    /*   9 */ "GetPlaybackIndexList",
    /*  10 */ "GetPlaybackFrame",
    /*  11 */ "SystemReboot",
    /*  12 */ "GetUserList",
    /*  13 */ "SetUserList",
    /*  14 */ "SearchPOS",
    /*  15 */ "LivePOS",
    /*  16 */ "POSSearchCriteriaRegisters",
    /*  17 */ "POSSearchCriteriaItems",
    /*  18 */ "POSSearchCriteriaValues",
    /*  19 */ "FindFrameFromTime",
    /*  20 */ "AdjustClientQuality",
    /*  21 */ "AdjustClientSize",
    /*  22 */ "GetInfoforZRMonitor",
    /*  23 */ "ZRGetServerList",
    /*  24 */ "ZRSetServerList",
    /*  25 */ "ZRGetUserList",
    /*  26 */ "ZRSetUserList",
    /*  27 */ "ZRLogin",
    /*  28 */ "ZRGetEmailList",
    /*  29 */ "ZRSetEmailList",
    /*  30 */ "ZRGetSettings",
    /*  31 */ "ZRSetSettings",
    /*  32 */ "ZRGetCurrentData",
    /*  33 */ "AdjustRecordingToMaxIPS",
    /*  34 */ "AdjustRecordingToDefaultIPS",
    /*  35 */ "GetCameraInfo",
    /*  36 */ "SetCameraInfo",
    /*  37 */ "ZRGetServerLog",
    /*  38 */ "EnhanceImage",
    /*  39 */ "GetPatternNames",
    /*  40 */ "GetPresetNames",
    /*  41 */ "GotoPreset",
    /*  42 */ "RunPattern",
    /*  43 */ "SendMenuCommand",
    /*  44 */ "SetPreset",
    /*  45 */ "StartPattern",
    /*  46 */ "StartPTZIF",
    /*  47 */ "StopPattern",
    /*  48 */ "StopPTZIF",
    /*  49 */ "GetCameraType",
    /*  50 */ "ServerAlarm",
    /*  51 */ "StartSequence",
    /*  52 */ "ModifySequence",
    /*  53 */ "StopSequence",
    /*  54 */ "RunSequence",
    /*  55 */ "GetSequenceNames",
    /*  56 */ "ProcessSchedule",
    /*  57 */ "AnalogOutput",
    /*  58 */ "AccessControl",
    /*  59 */ "OSD",
    /*  60 */ "GetRegisterInfo",
    /*  61 */ "SetRegisterInfo",
    /*  62 */ "IntegrityCommand",
    /*  63 */ "POSGetActiveRegisters",
    /*  64 */ "AutoLoginAuth",
    /*  65 */ "GetPortSettings",
    /*  66 */ "eSelectLayout",
    /*  67 */ "eSelectPage",
    /*  68 */ "SendKeypadCommand",
    /*  69 */ "GotoMatrixCamera",
    /*  70 */ "ZRGetServerSettings",
    /*  71 */ "HardwareInfo",
    /*  72 */ "GetRelayStatus",
    /*  73 */ "SetRelay",
    /*  74 */ "UnRegisterModule",
    /*  75 */ "GetPTZTourPresets",
    /*  76 */ "SetPTZTour",
    /*  77 */ "GetPTZTourDwells",
    /*  78 */ "GetNumPTZTourPresets",
    /*  79 */ "RunPTZTour",
    /*  80 */ "StopPTZTour",
    /*  81 */ "ZRComPorts",
    /*  82 */ "ZRExecuteMatrixFailover",
    /*  83 */ "ZRRestoreMatrixFailover",
    /*  84 */ "ZRIgnoreMatrixFailover",
    /*  85 */ "RemotePlaybackCommand",
    /*  86 */ "ZRClientAckDvrErr",
    /*  87 */ "SearchAudio",
    /*  88 */ "ZRTestEmailSettings",
    /*  89 */ "GetAudioInfo",
    /*  90 */ "ExportAuditingRequired",
    /*  91 */ "RemoteExportAudit",
    /*  92 */ "FindFile",
    /*  93 */ "ServerMotionTrigger",
    /*  94 */ "ZRCheckRegistration",
    /*  95 */ "ZRTurnAlertsOnOff",
    /*  96 */ "ZRGetAlertsOnOff",
    /*  97 */ "ZRMatrixPing",
    /*  98 */ "GetTimeStamp",
    /*  99 */ "GetPOSPriorityCameras",
    /* 100 */ "SyncTime",
    /* 101 */ "ZRPollDVR",
    /* 102 */ "GetPTZState",
    /* 103 */ "CompressedRequest",
    /* 104 */ "RunJob",
    /* 105 */ "KillJob",
    /* 106 */ "GetJobs",
    /* 107 */ "OpenNotificationChannel",
    /* 108 */ "AcknowledgeJob",
    /* 109 */ "GetQueries",
    /* 110 */ "GetQueryColumns",
    /* 111 */ "ExecuteQuery",
    /* 112 */ "CloseChannelFile",
    /* 113 */ "AnalogMux",
    /* 114 */ "GetPeopleCountInfo",
    /* 115 */ "ServerLoiteringAlarm",
    /* 116 */ "AlarmCustomText",
    /* 117 */ "ForceRecord",
    /* 118 */ "ForceAudioRecord",
    /* 119 */ "GetStatisticsInfo",
    /* 120 */ "GetAlarmsInfo",
    /* 121 */ "GetCameraFromRegister",
    /* 122 */ "TestAnalyticsServer",
    /* 123 */ "GetVASettings",
    /* 124 */ "GetPOSMappings",
    /* 125 */ "GetBNWUserGroup",
    /* 126 */ "SetBNWUserGroup",
    /* 127 */ "KDSCommon",
    /* 128 */ "QPOSCommon",
    /* 129 */ "SetDVRAnalytics",
    /* 130 */ "GetIPCameraSettings",
    /* 131 */ "GetPOSInfo",
    /* 132 */ "GetSettingsChangeTime",
    /* 133 */ "ExternalAlarm",
    /* 134 */ "SrvAlarmCommon",
    /* 135 */ "SetAux",
    /* 136 */ "ClearAux",
    /* 137 */ "BNWCommand",
    /* 138 */ "FarlinkCommand",
    /* 139 */ "ExecuteLocalDatabaseQuery",
    /* 140 */ "ClearAcknowledgeableErrors",
    /* 141 */ "TimeLine",
    /* 142 */ "GetCameraControlCapabilities",
    /* 143 */ "TagFootageCommand",
    /* 144 */ "UserAuditCommand",
    /* 145 */ "ExportCommand",
    /* 146 */ "GetFaceInfo",
    /* 147 */ "ORXUpdateCheck",
    /* 148 */ "GetPOSData",
    /* 149 */ "GetIPCameraList",
    /* 150 */ "GetOtherData",
    /* 151 */ "ExitApp",
    /* 152 */ "GetExportDataSizeIndex",
    /* 153 */ "BandwidthTest",
    /* 154 */ "GetInstalledProductList",
    /* 155 */ "ExternalAnalytics",
    /* 156 */ "WebBrowser",
    /* 157 */ "GetMultiView",
    /* 158 */ "CloseMultiView",
    /* 159 */ "GetMotionAlarmedCams",
    /* 160 */ "GetAuxCmdNames",
    /* 161 */ "SetAuxEx",
    /* 162 */ "EmailCommand",
    /* 163 */ "MarkedFootageCommand",
    /* 164 */ "AudioStreaming",
    /* 165 */ "SetAudioSensitivity",
    /* 166 */ "AuditLogCommand",
    /* 167 */ "PingServer",
    /* 168 */ "RemoteServerSettingsCommand",
    /* 169 */ "FootageStatsCommand",
    /* 170 */ "ThumbImageCommand",
    /* 171 */ "ThumbIndexCommand",
    /* 172 */ "SystemHealth",
    /* 173 */ "SetAnalyticsMode",
    /* 174 */ "ConfigureAudioAnalytics",
    /* 175 */ "GetDIType",
    /* 176 */ "SetDIType",
    /* 177 */ "GetPrimaryNetworkConnection",
    /* 178 */ "SetPrimaryNetworkConnection",
    /* 179 */ "ServiceNowCommand",
    /* 180 */ "InvalidRequest"};

CFastRequest::CFastRequest() {
  m_mapColumns.rehash(kDefaultBuckets);
  m_mapRows.rehash(kDefaultBuckets);
}

CFastRequest::~CFastRequest() { free(m_pszData); }

// Rows and columns are cleared together, because each row's values are keyed by column number. The
// current row goes back to 0, where each column chooses its own next row.
void CFastRequest::ClearAll() {
  m_mapColumns.clear();
  m_columns.clear();
  m_mapRows.clear();
  m_nCurrentRow = 0;
  m_nRowCount = 0;
  m_nSizeEstimate = 0;
  Invalidate();
}

// Both serialized forms are dropped while the buffer is kept, so the next Data can reuse it.
void CFastRequest::Invalidate() {
  m_nDataLength = 0;
  if (m_pszData) m_pszData[0] = '\0';
  m_strEncrypted.Empty();
}

// The message is cleared even when the number is rejected, so a failed call leaves no parameters
// and m_nCommand -1.
BOOL CFastRequest::ServerCommand(long n) {
  ClearAll();
  if (n < 0 || n >= COMMAND_COUNT) {
    // A number outside the table would put an unknown name (or garbage) on the wire.
    ORVEX_ASSERT_IGNORED();
    ORVEX_LOG_E("command number %ld is outside the command table", n);
    m_nCommand = -1;
    return FALSE;
  }
  m_nCommand = n;
  // With the table empty, Command becomes column 0 and lands in row 1.
  AddParam("Command", c_lpszCommand[n]);
  return TRUE;
}

void CFastRequest::AddParam(const char* name, const char* value) {
  if (!name) return;
  std::string key(name);
  auto found = m_mapColumns.find(key);
  size_t index;
  if (found == m_mapColumns.end()) {
    index = m_columns.size();
    m_columns.emplace_back(CString(name), static_cast<long>(index));
    m_mapColumns.emplace(std::move(key), index);
    m_nSizeEstimate += strlen(name) + 1;
  } else {
    index = found->second;
  }
  CColumnData& column = m_columns[index];
  // With no current row, each column fills its own next row. AddParam("Cam", "1") and then
  // AddParam("Cam", "2") go to rows 1 and 2, and a first AddParam("Name", "x") after them goes to
  // row 1.
  long row = m_nCurrentRow > 0 ? m_nCurrentRow : column.m_nRow + 1;
  column.m_nRow = row;
  if (row > m_nRowCount) m_nRowCount = row;

  // Both delimiters become spaces, so a value cannot split a field or a row; null is stored as
  // empty.
  CString text(value ? value : "");
  text.Replace(kFieldSeparator, ' ');
  text.Replace(kRecordEnd, ' ');
  m_nSizeEstimate += text.GetLength() + 1;
  // A second value for the same row and column replaces the first.
  m_mapRows[row][column.m_nColumn] = text;
  Invalidate();
}

void CFastRequest::AddParam(const char* name, long value) {
  char text[32];
  snprintf(text, sizeof text, "%ld", value);
  AddParam(name, text);
}

void CFastRequest::AddParam(const char* name, double value) {
  char text[64];
  // Up to 15 significant digits: 0.1 gives "0.1" and 1e20 gives "1e+20".
  snprintf(text, sizeof text, "%.15g", value);
  AddParam(name, text);
}

// The new row follows the highest row used so far, whether NewRow or a column's own next row
// reached it.
void CFastRequest::NewRow() {
  ++m_nRowCount;
  m_nCurrentRow = m_nRowCount;
}

void CFastRequest::CurrentRow(long n) {
  // A number from 0 to the row count selects that row (0 returns to the per-column rule). Any
  // larger number adds exactly one new row after the last, and a negative number becomes 0.
  if (n < 0 || n > m_nRowCount + 1) ORVEX_ASSERT_IGNORED();
  if (n < 0) n = 0;
  if (n <= m_nRowCount)
    m_nCurrentRow = n;
  else
    NewRow();
}

void CFastRequest::Append(const char* text, size_t length) {
  if (m_nDataLength + length + 1 > m_nDataAlloc) {
    size_t need = m_nDataLength + length + 1;
    // The buffer grows in 2048-byte steps: from 0 bytes with 3000 needed, it becomes 4096.
    size_t alloc = m_nDataAlloc;
    while (alloc < need) alloc += kGrowStep;
    char* grown = static_cast<char*>(realloc(m_pszData, alloc));
    if (!grown) throw std::bad_alloc();
    m_pszData = grown;
    m_nDataAlloc = alloc;
  }
  memcpy(m_pszData + m_nDataLength, text, length);
  m_nDataLength += length;
  m_pszData[m_nDataLength] = '\0';
}

const char* CFastRequest::Data() {
  m_nDataLength = 0;
  // Resets the length and makes sure a NUL-terminated buffer exists even with no columns, so the
  // plain result is never a null pointer.
  Append("", 0);
  for (size_t i = 0; i < m_columns.size(); ++i) {
    if (i > 0) Append(&kFieldSeparator, 1);
    Append(m_columns[i].m_strName, m_columns[i].m_strName.GetLength());
  }
  Append(&kRecordEnd, 1);
  for (long row = 1; row <= m_nRowCount; ++row) {
    auto values = m_mapRows.find(row);
    // Rows with no values are left out entirely, so the rows that follow move up by one on the
    // wire.
    if (values == m_mapRows.end() || values->second.empty()) continue;
    long last = 0;
    for (const auto& cell : values->second)
      if (cell.first > last) last = cell.first;
    // Every row is written up to its highest column, and missing columns become empty fields:
    // values in columns 0 and 2 give "a\x04\x04c\x05".
    for (long column = 0; column <= last; ++column) {
      if (column > 0) Append(&kFieldSeparator, 1);
      auto cell = values->second.find(column);
      if (cell != values->second.end()) Append(cell->second, cell->second.GetLength());
    }
    Append(&kRecordEnd, 1);
  }
  // When encrypting, m_pszData keeps the plain text and the returned pointer belongs to
  // m_strEncrypted, valid until the next Invalidate or Data.
  if (!m_bEncrypt) return m_pszData;
  CCrypto crypto;
  m_strEncrypted = crypto.Encrypt(CString(m_pszData), CString(CCrypto::ENCRYPT_HASH), 1);
  return m_strEncrypted;
}

const char* CFastRequest::CommandString(long n) {
  // A number outside the table gives an empty string, never a null pointer.
  if (n < 0 || n >= COMMAND_COUNT) {
    ORVEX_ASSERT_IGNORED();
    return "";
  }
  return c_lpszCommand[n];
}

long CFastRequest::CommandEnum(const char* name) {
  if (name) {
    // The comparison is case-sensitive and stops before the table's last entry. An unknown or null
    // name returns 0, the number of Login.
    for (long i = 0; i < COMMAND_COUNT - 1; ++i)
      if (strcmp(c_lpszCommand[i], name) == 0) return i;
  }
  ORVEX_ASSERT_IGNORED();
  return 0;
}

BOOL CFastRequest::AddParamFromFile(const char*, const char*) {
  ORVEX_NOT_IMPLEMENTED();
  return FALSE;
}

// Sets the rows map to at least n buckets for an expected number of rows; n of 0 or less changes
// nothing.
void CFastRequest::InitRowDataHashTable(long n) {
  if (n > 0) m_mapRows.rehash(static_cast<size_t>(n));
}
