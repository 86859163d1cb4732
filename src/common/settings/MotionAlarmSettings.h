// A camera channel's motion-alarm settings, as its channel key stores them.
#pragma once

#include <vector>

#include "compat/strings/CString.h"

struct MotionAlarmSettings {
  int bEnabled = 0;
  int bVector = 0;
  int nVectorTimeout = 1;
  CString strVectorUICoords;
  int bUseSchedule = 0;
  int nPostAlarmTimer = 3;
  // One cell per motion block (CDvrConfig::c_nMotionBlocks): 1 where the stored mask text has
  // a character other than '0' at that position.
  std::vector<unsigned char> mask;
  int nTriggerBlocks = 1;
  int nSensitivity = 50;
  int nPriority = 1;
  int nRelay = 0;
  int bPulsed = 0;
  int nAutoAckTimeout = 10000;
  int nMonitorOut = 0;
  int bRemoteNotify = 0;
  int bConnectAll = 0;
  int nRemoteRetryAttempts = 1;
  int nRemoteRetryPeriod = 60000;
  CString strServerPushPath;
  CString strServerPushFTPUserName;
  CString strServerPushFTPPassword;  // plain text
  int nServerPushFTPTimeout = 3;
  int bServerPushOverlayText = 0;
  int bBeepOnMotion = 0;
  CString strBeepWavFile;
  int bLocalAlarm = 0;
  int bMOMEnabled = 0;
  int bSuppressEmail = 0;
  CString strMOMFrom;
  CString strMOMRecipients;
  CString strMOMCCRecipients;
  CString strMOMSubject;
  CString strMOMBCCRecipients;
  CString strMOMFromName;
  int bMOMStillShot = 0;
  int bMOMSleepEnabled = 0;
  int nMOMSleepTimeout = 10;
  CString strRelatedChannel;
  int bMOMPreAlarmVideo = 0;
  int nMOMPreAlarmTime = 5;
  int nMOMVideoFormat = 1;
  CString strMOMLastSent;
  CString strMOMBody;
};
