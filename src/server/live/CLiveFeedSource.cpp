/*
 * Forwards each ILiveFeedSource call to the stream manager or the stream, answering null, 0 or
 * nothing when a pointer is null. Construction installs this object as the live feed source.
 */
#include "server/live/CLiveFeedSource.h"

#include "server/live/CLiveVideoStream.h"
#include "server/live/CLiveVideoStreamManager.h"

CLiveFeedSource::CLiveFeedSource() { SetLiveFeedSource(this); }

CLiveFeedSource::~CLiveFeedSource() {
  // Only clears the slot if it still holds this object, so a source installed later is not
  // removed.
  if (GetLiveFeedSource() == this) SetLiveFeedSource(nullptr);
}

CLiveVideoStream* CLiveFeedSource::GetLiveFeed(CLiveVideoStreamManager* manager, long channel) {
  return manager ? manager->GetLiveFeed(channel) : nullptr;
}

// A null feed reads as 0, the same as a stream before its first key frame.
int CLiveFeedSource::GetStreamType(CLiveVideoStream* feed) { return feed ? static_cast<int>(feed->GetStreamType()) : 0; }

float CLiveFeedSource::GetFrameRate(CLiveVideoStream* feed) { return feed ? feed->GetFrameRate() : 0.0f; }

void CLiveFeedSource::RegisterSession(CLiveVideoStream* feed, CRemoteSessionBase* session, int allFrames,
                                      int pictures) {
  if (feed && session) feed->RegisterSession(session, allFrames, pictures);
}

void CLiveFeedSource::UnregisterSession(CLiveVideoStream* feed, CRemoteSessionBase* session, int allFrames,
                                        int pictures) {
  if (feed && session) feed->UnregisterSession(session, allFrames, pictures);
}

int CLiveFeedSource::IsRegistered(CLiveVideoStream* feed, CRemoteSessionBase* session) {
  return feed && session ? feed->IsRegistered(session) : 0;
}
