"""Command names of the record message "Command" field, indexed by their "ServerCommand" number."""
from __future__ import annotations

from typing import Iterable

c_lpszCommand: tuple[str, ...] = (
    "Login", "CheckServer", "GetServerSettings", "SetServerSettings", "StartStopChannelRecording",
    "GetCameraNames", "GetCameraNamesForSearch", "GetCameraNamesForService", "SearchFootage",
    "GetPlaybackIndexList", "GetPlaybackFrame", "SystemReboot", "GetUserList", "SetUserList",
    "SearchPOS", "LivePOS", "POSSearchCriteriaRegisters", "POSSearchCriteriaItems",
    "POSSearchCriteriaValues", "FindFrameFromTime", "AdjustClientQuality", "AdjustClientSize",
    "GetInfoforZRMonitor", "ZRGetServerList", "ZRSetServerList", "ZRGetUserList", "ZRSetUserList",
    "ZRLogin", "ZRGetEmailList", "ZRSetEmailList", "ZRGetSettings", "ZRSetSettings",
    "ZRGetCurrentData", "AdjustRecordingToMaxIPS", "AdjustRecordingToDefaultIPS", "GetCameraInfo",
    "SetCameraInfo", "ZRGetServerLog", "EnhanceImage", "GetPatternNames", "GetPresetNames",
    "GotoPreset", "RunPattern", "SendMenuCommand", "SetPreset", "StartPattern", "StartPTZIF",
    "StopPattern", "StopPTZIF", "GetCameraType", "ServerAlarm", "StartSequence", "ModifySequence",
    "StopSequence", "RunSequence", "GetSequenceNames", "ProcessSchedule", "AnalogOutput",
    "AccessControl", "OSD", "GetRegisterInfo", "SetRegisterInfo", "IntegrityCommand",
    "POSGetActiveRegisters", "AutoLoginAuth", "GetPortSettings", "eSelectLayout", "eSelectPage",
    "SendKeypadCommand", "GotoMatrixCamera", "ZRGetServerSettings", "HardwareInfo",
    "GetRelayStatus", "SetRelay", "UnRegisterModule", "GetPTZTourPresets", "SetPTZTour",
    "GetPTZTourDwells", "GetNumPTZTourPresets", "RunPTZTour", "StopPTZTour", "ZRComPorts",
    "ZRExecuteMatrixFailover", "ZRRestoreMatrixFailover", "ZRIgnoreMatrixFailover",
    "RemotePlaybackCommand", "ZRClientAckDvrErr", "SearchAudio", "ZRTestEmailSettings",
    "GetAudioInfo", "ExportAuditingRequired", "RemoteExportAudit", "FindFile",
    "ServerMotionTrigger", "ZRCheckRegistration", "ZRTurnAlertsOnOff", "ZRGetAlertsOnOff",
    "ZRMatrixPing", "GetTimeStamp", "GetPOSPriorityCameras", "SyncTime", "ZRPollDVR",
    "GetPTZState", "CompressedRequest", "RunJob", "KillJob", "GetJobs", "OpenNotificationChannel",
    "AcknowledgeJob", "GetQueries", "GetQueryColumns", "ExecuteQuery", "CloseChannelFile",
    "AnalogMux", "GetPeopleCountInfo", "ServerLoiteringAlarm", "AlarmCustomText", "ForceRecord",
    "ForceAudioRecord", "GetStatisticsInfo", "GetAlarmsInfo", "GetCameraFromRegister",
    "TestAnalyticsServer", "GetVASettings", "GetPOSMappings", "GetBNWUserGroup",
    "SetBNWUserGroup", "KDSCommon", "QPOSCommon", "SetDVRAnalytics", "GetIPCameraSettings",
    "GetPOSInfo", "GetSettingsChangeTime", "ExternalAlarm", "SrvAlarmCommon", "SetAux",
    "ClearAux", "BNWCommand", "FarlinkCommand", "ExecuteLocalDatabaseQuery",
    "ClearAcknowledgeableErrors", "TimeLine", "GetCameraControlCapabilities",
    "TagFootageCommand", "UserAuditCommand", "ExportCommand", "GetFaceInfo", "ORXUpdateCheck",
    "GetPOSData", "GetIPCameraList", "GetOtherData", "ExitApp", "GetExportDataSizeIndex",
    "BandwidthTest", "GetInstalledProductList", "ExternalAnalytics", "WebBrowser",
    "GetMultiView", "CloseMultiView", "GetMotionAlarmedCams", "GetAuxCmdNames", "SetAuxEx",
    "EmailCommand", "MarkedFootageCommand", "AudioStreaming", "SetAudioSensitivity",
    "AuditLogCommand", "PingServer", "RemoteServerSettingsCommand", "FootageStatsCommand",
    "ThumbImageCommand", "ThumbIndexCommand", "SystemHealth", "SetAnalyticsMode",
    "ConfigureAudioAnalytics", "GetDIType", "SetDIType", "GetPrimaryNetworkConnection",
    "SetPrimaryNetworkConnection", "ServiceNowCommand", "InvalidRequest",
)

assert len(c_lpszCommand) == 181

COMPRESSED_REQUEST = 103


def CommandString(number: int) -> str:
    if not 0 <= number < len(c_lpszCommand):
        raise ValueError(f"command number {number} out of range")
    return c_lpszCommand[number]


def CommandEnum(name: str) -> int | None:
    """Number of an exactly spelled command name (entries 0..179); None when unknown."""
    try:
        n = c_lpszCommand.index(name)
    except ValueError:
        return None
    return n if n < 180 else None


CHECK_SERVER_CHANNELS = 33      # "Channel0Recording" .. "Channel32Recording"


def check_server_fields(recording: Iterable[int]) -> dict[str, str]:
    """The diagnostic service's "CheckServer" reply: "Result" 1 and one flag per channel, 1 for
    the channels that record."""
    on = set(recording)
    return {"Result": "1",
            **{f"Channel{i}Recording": "1" if i in on else "0" for i in range(CHECK_SERVER_CHANNELS)}}
