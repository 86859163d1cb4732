// A stand-in for the live fan-out, behind the same seam the sessions use: each camera plays a
// clip made with Debian's ffmpeg, access unit by access unit at 25 frames/s, to the sessions
// registered with it, on a thread of its own (with its consumer lock held, as a live stream
// does), at the camera's own rate (25 frames/s unless given), which it announces as a live
// stream does. Every lookup is logged, so that a test can see which stream a session asked for.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "server/live/ILiveFeedSource.h"

namespace feedsim {

using Bytes = std::vector<unsigned char>;

// A clip of the codec ("h264" or "hevc") made with ffmpeg in dir, a key frame every gop
// pictures (25 a second); empty on failure.
std::string MakeClip(const std::string& dir, const std::string& codec, int width, int height, double seconds = 2,
                     int gop = 25);
// The clip's access units, each with its key-frame flag.
struct AccessUnit {
  Bytes bytes;
  bool key;
};
std::vector<AccessUnit> SplitAccessUnits(const Bytes& stream, bool hevc);

class LiveFeedSim : public ILiveFeedSource {
 public:
  // Lookups in mainManager are logged as "main", in any other as "sub".
  explicit LiveFeedSim(CLiveVideoStreamManager* mainManager) : m_mainManager(mainManager) {}
  ~LiveFeedSim() override;

  // A camera (0-based channel) of the manager playing the clip; type is its eMediaType. All
  // cameras are added before any session looks for them (the table is read without a lock).
  void AddCamera(CLiveVideoStreamManager* manager, long channel, int type, const std::string& clip, double fps = 25);
  // The camera changes its rate (a setting changed at the recorder) from its next frame on.
  void SetFrameRate(CLiveVideoStreamManager* manager, long channel, double fps);
  void SetSubStreamEnabled(long channel, bool enabled);
  // The lookups so far: "main 0", "sub 1", ...
  std::vector<std::string> Lookups();
  // Sessions registered now, over all cameras.
  size_t RegisteredSessions();
  // Waits until the count of registered sessions is n (bounded); true when it is.
  bool WaitForRegistered(size_t n, int timeoutMs);

  CLiveVideoStream* GetLiveFeed(CLiveVideoStreamManager* manager, long channel) override;
  int GetStreamType(CLiveVideoStream* feed) override;
  float GetFrameRate(CLiveVideoStream* feed) override;
  void RegisterSession(CLiveVideoStream* feed, CRemoteSessionBase* session, int allFrames, int pictures) override;
  void UnregisterSession(CLiveVideoStream* feed, CRemoteSessionBase* session, int allFrames, int pictures) override;
  int IsRegistered(CLiveVideoStream* feed, CRemoteSessionBase* session) override;
  int IsSubStreamEnabled(long channel) override;

 private:
  struct Camera {
    int type = 0;
    int latestKeyType = 0;  // 0 until the first key frame went out
    std::atomic<double> fps{25};
    std::vector<AccessUnit> units;
    std::vector<CRemoteSessionBase*> sessions;
    std::recursive_mutex consumers;
    std::thread thread;
  };
  Camera* Find(CLiveVideoStream* feed);
  void Play(Camera* camera);

  std::mutex m_lock;
  std::condition_variable m_changed;
  bool m_stop = false;
  std::map<std::pair<CLiveVideoStreamManager*, long>, std::unique_ptr<Camera>> m_cameras;
  std::set<long> m_subEnabled;
  std::vector<std::string> m_lookups;
  std::mutex m_registrationLock;
  std::condition_variable m_registrationChanged;
  CLiveVideoStreamManager* m_mainManager;
};

}  // namespace feedsim
