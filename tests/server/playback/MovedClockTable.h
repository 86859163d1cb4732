// A playback table and its sessions on one clock that the test moves on (the real tick count
// plus an offset), with a sweeper that looks at that clock every few milliseconds.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "compat/time/Clocks.h"
#include "server/playback/CHTTPPlaybackManager.h"

class MovedClockTable : public CHTTPPlaybackManager {
 public:
  ~MovedClockTable() override { StopSweeper(); }
  // Moves the clock of the table and of its sessions on.
  void Advance(uint64_t ms) { *m_ahead += ms; }

 protected:
  class Session : public CHTTPPlaybackSession {
   public:
    Session(long id, std::shared_ptr<std::atomic<uint64_t>> ahead)
        : CHTTPPlaybackSession(id), m_ahead(std::move(ahead)) {}

   protected:
    uint64_t Now() override { return GetTickCount() + *m_ahead; }

   private:
    // Shared: a session may outlive the table in a request still using it.
    std::shared_ptr<std::atomic<uint64_t>> m_ahead;
  };

  uint64_t Now() override { return GetTickCount() + *m_ahead; }
  uint64_t SweeperPollMs() override { return 2; }
  CHTTPPlaybackSession* NewSession(long id) override { return new Session(id, m_ahead); }

 private:
  std::shared_ptr<std::atomic<uint64_t>> m_ahead = std::make_shared<std::atomic<uint64_t>>(0);
};
