// Descriptors served on the main loop's own thread, beside its queued work:
// before each wait the loop lets the source register what it waits on and do
// what is due, after it hands back each descriptor that is ready. This is how
// the sockets share the thread that answers them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "net/epoll_set.h"

namespace korvex {

class PollSource {
 public:
  // Tokens from here up are the loop's own.
  static constexpr uint64_t kFirstLoopToken = uint64_t{1} << 63;

  virtual ~PollSource() = default;
  // Before each wait, on the loop's thread: registers its descriptors in
  // `set` (tokens below kFirstLoopToken), does the work that is due and
  // returns the longest wait it allows in milliseconds (-1: no limit).
  virtual int BeforeWait(EpollSet& set) = 0;
  // A descriptor it registered under `token` is ready (`events`: EPOLLIN ...);
  // `readyInTurn` descriptors were found ready by this turn's wait, a measure
  // of how busy the loop is.
  virtual void OnReady(uint64_t token, uint32_t events, size_t readyInTurn) = 0;
  // Taken out of the loop: its descriptors leave `set`.
  virtual void Detach(EpollSet& set) = 0;
};

}  // namespace korvex
