// Process-wide channel and video-format constants of the recorder.
#pragma once

class CDvrConfig {
 public:
  static int c_nMaxChannels;
  static int c_nCameras;
  static int c_nBanks;
  static int c_nCamerasPerBank;
  static int c_nDefaultMaxFPSPerBank;
  static int c_nDefaultMaxFPSHiResPerBank;
  static int c_bNTSCCameras;
  static int c_nMotionBlockWidth;
  static int c_nMotionBlockHeight;
  static int c_nMotionBlocks;
  static int c_nMPEGQuadWidth;
  static int c_nMPEGQuadHeight;
  static int c_nMPEGQuadImageSize;
  static int c_bIsRecording;
  static int c_eBoardType;
  static int c_nHWCameras;
  static int c_nRegALCameras;
  static int c_nRegIPCameras;
  static int c_nRegCSCameras;
  static int c_nExBanks;
  static int c_nAudioChannelCount;
  static int c_n43xxCardSlotNum;

  static int GetRegisteredCameras() { return c_nMaxChannels; }
  static int GetHWCameras() { return c_nHWCameras; }
  static void RebootSystem() {}
  // Reads the channel count, video standard, recording support and board type from the
  // product root and derives the other values.
  static void LoadConfig();
};
