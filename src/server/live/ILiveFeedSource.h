// How the RTSP and RTMP sessions reach the live fan-out: find a camera's live stream in a
// stream manager, ask its codec, and register or unregister a consumer with it.
//
// The service installs one implementation (CLiveFeedSource, over the stream managers) at
// start-up, before the RTSP servers start and before any push is accepted, and keeps it until
// they are all stopped; tests install simulated feeds. Without one no
// camera has a live stream: RTSP clients get the no-video picture and pushes are refused.
#pragma once

class CLiveVideoStream;
class CLiveVideoStreamManager;
class CRemoteSessionBase;

class ILiveFeedSource {
 public:
  virtual ~ILiveFeedSource() = default;

  // The camera's live stream in the manager (channel 0-based); null when it offers none now.
  virtual CLiveVideoStream* GetLiveFeed(CLiveVideoStreamManager* manager, long channel) = 0;
  // eMediaType of the stream's latest key frame; 0 before the first one.
  virtual int GetStreamType(CLiveVideoStream* feed) = 0;
  // The rate (frames a second) the stream's frames come at; 0 while not known.
  virtual float GetFrameRate(CLiveVideoStream* feed);
  // The flags are the stream's (allFrames, pictures); the caller passes the same to both.
  virtual void RegisterSession(CLiveVideoStream* feed, CRemoteSessionBase* session, int allFrames, int pictures) = 0;
  virtual void UnregisterSession(CLiveVideoStream* feed, CRemoteSessionBase* session, int allFrames,
                                 int pictures) = 0;
  // 1 while the session is in the stream's consumer list.
  virtual int IsRegistered(CLiveVideoStream* feed, CRemoteSessionBase* session) = 0;
  // 1 when the camera's sub-stream is enabled (the recorder's setting, by default).
  virtual int IsSubStreamEnabled(long channel);
};

// The installed source, or null.
ILiveFeedSource* GetLiveFeedSource();
void SetLiveFeedSource(ILiveFeedSource* source);
