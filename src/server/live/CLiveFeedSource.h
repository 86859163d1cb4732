// The service's live feeds: ILiveFeedSource over the stream managers' own CLiveVideoStream.
// Constructing one installs it; destroying it uninstalls it, so the owner declares it before
// anything that may still reach a feed (RTSP servers, RTMP pushes) and it goes last.
#pragma once

#include "server/live/ILiveFeedSource.h"

class CLiveFeedSource : public ILiveFeedSource {
 public:
  CLiveFeedSource();
  ~CLiveFeedSource() override;
  CLiveFeedSource(const CLiveFeedSource&) = delete;
  CLiveFeedSource& operator=(const CLiveFeedSource&) = delete;

  CLiveVideoStream* GetLiveFeed(CLiveVideoStreamManager* manager, long channel) override;
  // Lock-free: called from a consumer's UpdateFrame with the stream's consumer lock held.
  int GetStreamType(CLiveVideoStream* feed) override;
  // Lock-free, as GetStreamType.
  float GetFrameRate(CLiveVideoStream* feed) override;
  void RegisterSession(CLiveVideoStream* feed, CRemoteSessionBase* session, int allFrames, int pictures) override;
  void UnregisterSession(CLiveVideoStream* feed, CRemoteSessionBase* session, int allFrames, int pictures) override;
  int IsRegistered(CLiveVideoStream* feed, CRemoteSessionBase* session) override;
};
