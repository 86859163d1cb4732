#include "common/settings/CDvrConfig.h"

#include "common/settings/CDvrRegistry.h"
#include "compat/system/Logger.h"

int CDvrConfig::c_nMaxChannels = 32;
int CDvrConfig::c_nCameras = 32;
int CDvrConfig::c_nBanks = 4;
int CDvrConfig::c_nCamerasPerBank = 8;
int CDvrConfig::c_nDefaultMaxFPSPerBank = 30;
int CDvrConfig::c_nDefaultMaxFPSHiResPerBank = 15;
int CDvrConfig::c_bNTSCCameras = 1;
int CDvrConfig::c_nMotionBlockWidth = 22;
int CDvrConfig::c_nMotionBlockHeight = 15;
int CDvrConfig::c_nMotionBlocks = 330;
int CDvrConfig::c_nMPEGQuadWidth = 352;
int CDvrConfig::c_nMPEGQuadHeight = 240;
int CDvrConfig::c_nMPEGQuadImageSize = 84480;
int CDvrConfig::c_bIsRecording = 1;
int CDvrConfig::c_eBoardType = 5;
int CDvrConfig::c_nHWCameras = 0;
int CDvrConfig::c_nRegALCameras = 0;
int CDvrConfig::c_nRegIPCameras = 0;
int CDvrConfig::c_nRegCSCameras = 0;
int CDvrConfig::c_nExBanks = 0;
int CDvrConfig::c_nAudioChannelCount = 0;
int CDvrConfig::c_n43xxCardSlotNum = 0;

void CDvrConfig::LoadConfig() {
  CDvrRegistry registry(0, KEY_ALL_ACCESS, HKEY_LOCAL_MACHINE);
  unsigned int maxChannels = registry.ReadIntValue("MaxCameraChannels", 256);
  c_nMaxChannels = maxChannels > 32 ? 32 : int(maxChannels);
  c_bNTSCCameras = int(registry.ReadIntValue("NTSCCameras", 1));
  c_bIsRecording = int(registry.ReadIntValue("SupportRecording", 1));
  c_eBoardType = int(registry.ReadIntValue("BoardType", (unsigned int)-1));

  c_nMotionBlockHeight = c_bNTSCCameras ? 15 : 18;
  c_nMPEGQuadHeight = c_bNTSCCameras ? 240 : 288;
  c_nMotionBlocks = c_nMotionBlockHeight * c_nMotionBlockWidth;
  c_nMPEGQuadImageSize = c_nMPEGQuadHeight * c_nMPEGQuadWidth;
  const int fps = c_bNTSCCameras ? 30 : 25;
  c_nDefaultMaxFPSPerBank = fps;
  c_nDefaultMaxFPSHiResPerBank = fps;

  switch (c_eBoardType) {
    case 19:
    case 20:
    case 21:
      c_nBanks = 0;
      c_nCamerasPerBank = c_nMaxChannels;
      c_nCameras = c_nMaxChannels;
      c_nDefaultMaxFPSPerBank = fps * c_nMaxChannels;
      c_nDefaultMaxFPSHiResPerBank = fps * c_nMaxChannels / 2;
      break;
    case 14:
      c_nBanks = 0;
      c_nCamerasPerBank = c_nMaxChannels;
      c_nCameras = c_nMaxChannels;
      break;
    default:
      ORVEX_ASSERT_IGNORED();
      break;
  }
}
