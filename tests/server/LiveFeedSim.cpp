/*
 * Plays encoded clips to registered sessions as if they came from live cameras. MakeClip renders a
 * clip with ffmpeg, and SplitAccessUnits cuts its raw stream into pictures. AddCamera then starts
 * one looping thread per camera that hands each unit, at the camera's frame rate, to every session
 * registered on it. The lookup and registration calls hand out a camera's address as the
 * CLiveVideoStream pointer, and Find maps it back. m_lock guards the stop flag, the lookups and
 * the sub-stream set, and each camera's recursive mutex guards its sessions and key type.
 */
#include "LiveFeedSim.h"

#include <chrono>

#include "ServerProcess.h"
#include "TestKit.h"
#include "compat/time/CDateTime.h"
#include "compat/system/CMemBuf.h"
#include "server/live/CRemoteSessionBase.h"

namespace feedsim {

std::string MakeClip(const std::string& dir, const std::string& codec, int width, int height, double seconds,
                     int gop) {
  // The name carries size and GOP so that clips with different settings in one directory do not
  // overwrite each other; for example, h264 at 320x240 with gop 25 gives clip320x240g25.h264.
  std::string file = dir + "/clip" + std::to_string(width) + "x" + std::to_string(height) + "g" + std::to_string(gop) +
                     "." + codec;
  const std::string g = std::to_string(gop);
  std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                   "testsrc=size=" + std::to_string(width) + "x" + std::to_string(height) + ":rate=25",
                                   "-t", std::to_string(seconds)};
  // Both encoders set the keyframe interval to gop and turn B-frames off, so decode order equals
  // display order and every gop-th picture is a key unit.
  if (codec == "hevc")
    argv.insert(argv.end(), {"-c:v", "libx265", "-x265-params", "log-level=error:keyint=" + g + ":bframes=0"});
  else
    argv.insert(argv.end(), {"-c:v", "libx264", "-profile:v", "baseline", "-g", g, "-bf", "0"});
  argv.insert(argv.end(), {"-pix_fmt", "yuv420p", "-f", codec, file});
  auto r = testkit::RunProgram(argv);
  return r.status == 0 ? file : std::string();
}

std::vector<AccessUnit> SplitAccessUnits(const Bytes& s, bool hevc) {
  // NAL units at their start codes (3 or 4 bytes).
  std::vector<std::pair<size_t, size_t>> nals;  // start code offset, header offset
  for (size_t i = 0; i + 3 < s.size(); ++i)
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
      // A zero before 00 00 01 belongs to a four-byte start code, so the unit begins there.
      size_t start = i > 0 && s[i - 1] == 0 ? i - 1 : i;
      nals.push_back({start, i + 3});
      i += 2;
    }
  std::vector<AccessUnit> units;
  bool previousVcl = false;
  for (size_t n = 0; n < nals.size(); ++n) {
    size_t h = nals[n].second, end = n + 1 < nals.size() ? nals[n + 1].first : s.size();
    // HEVC keeps the type in bits 1 to 6 of a two-byte header, and H.264 keeps it in the low five
    // bits of one byte.
    int type = hevc ? (s[h] >> 1) & 0x3F : s[h] & 0x1F;
    bool vcl = hevc ? type < 32 : (type >= 1 && type <= 5);
    // Tests the top bit of the byte after the header. In H.264 it is set only when the ue(v)
    // first_mb_in_slice is 0, and in HEVC it is first_slice_segment_in_pic_flag; either way it
    // marks a picture's first slice.
    bool firstSlice = vcl && h + (hevc ? 2 : 1) < s.size() && (s[h + (hevc ? 2 : 1)] & 0x80);
    bool key = hevc ? (type >= 16 && type <= 21) : type == 5;
    // A new unit starts after a VCL NAL when a non-VCL one (parameter sets or SEI of the next
    // picture) or a picture's first slice follows. For example, SPS, PPS, IDR, P gives [SPS PPS
    // IDR], marked key, and then [P].
    if (units.empty() || (previousVcl && (!vcl || firstSlice))) units.push_back({{}, false});
    units.back().bytes.insert(units.back().bytes.end(), s.begin() + nals[n].first, s.begin() + end);
    units.back().key = units.back().key || key;
    previousVcl = vcl;
  }
  return units;
}

LiveFeedSim::~LiveFeedSim() {
  {
    // The flag is set under the lock, so a thread between its predicate check and its wait cannot
    // miss the wake-up. The joins come after the lock is released because Play needs the lock to
    // return.
    std::lock_guard<std::mutex> lock(m_lock);
    m_stop = true;
    m_changed.notify_all();
  }
  for (auto& [key, camera] : m_cameras)
    if (camera->thread.joinable()) camera->thread.join();
}

void LiveFeedSim::AddCamera(CLiveVideoStreamManager* manager, long channel, int type, const std::string& clip,
                            double fps) {
  auto camera = std::make_unique<Camera>();
  camera->type = type;
  camera->fps = fps;
  std::string bytes = testkit::ReadFile(clip);
  // Type 12 selects HEVC splitting, and any other type is split as H.264.
  camera->units = SplitAccessUnits(Bytes(bytes.begin(), bytes.end()), type == 12);
  Camera* c = camera.get();
  std::lock_guard<std::mutex> lock(m_lock);
  m_cameras[{manager, channel}] = std::move(camera);
  c->thread = std::thread([this, c] { Play(c); });
}

void LiveFeedSim::Play(Camera* camera) {
  auto next = std::chrono::steady_clock::now();
  for (size_t i = 0;; i = (i + 1) % camera->units.size()) {
    {
      std::unique_lock<std::mutex> lock(m_lock);
      // The camera's frame clock.
      next += std::chrono::nanoseconds(static_cast<long long>(1e9 / camera->fps));
      if (m_changed.wait_until(lock, next, [this] { return m_stop; })) return;
    }
    if (camera->units.empty()) continue;
    const AccessUnit& unit = camera->units[i];
    // The lock is held across every UpdateFrame. Because it is recursive, a session calling
    // RegisterSession or UnregisterSession from inside UpdateFrame on this thread does not
    // deadlock.
    std::lock_guard<std::recursive_mutex> consumers(camera->consumers);
    if (unit.key) camera->latestKeyType = camera->type;
    CMemBuf* frame = nullptr;
    CMemBuf::GetInstance(frame, static_cast<unsigned>(unit.bytes.size()), nullptr);
    frame->SetBuffer(const_cast<unsigned char*>(unit.bytes.data()), static_cast<unsigned>(unit.bytes.size()));
    tagBITMAPINFOHEADER header{};
    header.biSize = static_cast<DWORD>(unit.bytes.size());
    frame->SetBih(&header);
    CDateTime now = CDateTime::GetCurrentTime();
    // Each session gets its own instance, taken from the shared frame by GetInstance, and the loop
    // destroys only its own once all sessions were called.
    for (CRemoteSessionBase* session : camera->sessions) {
      CMemBuf* reference = frame;
      CMemBuf::GetInstance(reference, 0, nullptr);
      session->UpdateFrame(reference, &now, 0, unit.key);
    }
    CMemBuf::DestroyInstance(frame);
  }
}

void LiveFeedSim::SetSubStreamEnabled(long channel, bool enabled) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (enabled)
    m_subEnabled.insert(channel);
  else
    m_subEnabled.erase(channel);
}

std::vector<std::string> LiveFeedSim::Lookups() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_lookups;
}

size_t LiveFeedSim::RegisteredSessions() {
  size_t n = 0;
  for (auto& [key, camera] : m_cameras) {
    std::lock_guard<std::recursive_mutex> consumers(camera->consumers);
    n += camera->sessions.size();
  }
  return n;
}

bool LiveFeedSim::WaitForRegistered(size_t n, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::unique_lock<std::mutex> lock(m_registrationLock);
  // RegisterSession and UnregisterSession notify while holding m_registrationLock, so a change
  // cannot fall between this count and the wait. On timeout the count is checked one last time.
  while (RegisteredSessions() != n) {
    if (m_registrationChanged.wait_until(lock, deadline) == std::cv_status::timeout) return RegisteredSessions() == n;
  }
  return true;
}

LiveFeedSim::Camera* LiveFeedSim::Find(CLiveVideoStream* feed) {
  for (auto& [key, camera] : m_cameras)
    if (reinterpret_cast<CLiveVideoStream*>(camera.get()) == feed) return camera.get();
  return nullptr;
}

CLiveVideoStream* LiveFeedSim::GetLiveFeed(CLiveVideoStreamManager* manager, long channel) {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    // Every lookup is logged, found or not, as "main N" or "sub N" according to which manager
    // asked.
    m_lookups.push_back((manager == m_mainManager ? "main " : "sub ") + std::to_string(channel));
  }
  auto it = m_cameras.find({manager, channel});
  return it == m_cameras.end() ? nullptr : reinterpret_cast<CLiveVideoStream*>(it->second.get());
}

void LiveFeedSim::SetFrameRate(CLiveVideoStreamManager* manager, long channel, double fps) {
  auto it = m_cameras.find({manager, channel});
  if (it != m_cameras.end()) it->second->fps = fps;
}

float LiveFeedSim::GetFrameRate(CLiveVideoStream* feed) {
  Camera* camera = Find(feed);
  return camera ? static_cast<float>(camera->fps.load()) : 0.0f;
}

int LiveFeedSim::GetStreamType(CLiveVideoStream* feed) {
  Camera* camera = Find(feed);
  if (!camera) return 0;
  std::lock_guard<std::recursive_mutex> consumers(camera->consumers);
  return camera->latestKeyType;
}

void LiveFeedSim::RegisterSession(CLiveVideoStream* feed, CRemoteSessionBase* session, int, int) {
  if (Camera* camera = Find(feed)) {
    std::lock_guard<std::recursive_mutex> consumers(camera->consumers);
    camera->sessions.push_back(session);
  }
  std::lock_guard<std::mutex> lock(m_registrationLock);
  m_registrationChanged.notify_all();
}

void LiveFeedSim::UnregisterSession(CLiveVideoStream* feed, CRemoteSessionBase* session, int, int) {
  if (Camera* camera = Find(feed)) {
    std::lock_guard<std::recursive_mutex> consumers(camera->consumers);
    auto& s = camera->sessions;
    // Only the first match is removed. RegisterSession does not check for duplicates, so a session
    // registered twice stays registered once.
    for (auto it = s.begin(); it != s.end(); ++it)
      if (*it == session) {
        s.erase(it);
        break;
      }
  }
  std::lock_guard<std::mutex> lock(m_registrationLock);
  m_registrationChanged.notify_all();
}

int LiveFeedSim::IsRegistered(CLiveVideoStream* feed, CRemoteSessionBase* session) {
  Camera* camera = Find(feed);
  if (!camera) return 0;
  std::lock_guard<std::recursive_mutex> consumers(camera->consumers);
  for (auto* s : camera->sessions)
    if (s == session) return 1;
  return 0;
}

int LiveFeedSim::IsSubStreamEnabled(long channel) {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_subEnabled.count(channel) ? 1 : 0;
}

}  // namespace feedsim
