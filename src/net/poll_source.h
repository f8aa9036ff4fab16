// Descriptors served on the main loop's own thread, beside its queued work:
// before each wait the loop asks which to wait on, after it hands back what
// they did. This is how the sockets share the thread that answers them.
#pragma once

#include <poll.h>

#include <span>
#include <vector>

namespace korvex {

class PollSource {
 public:
  virtual ~PollSource() = default;
  // Appends the descriptors to wait on; returns the longest wait it allows in
  // milliseconds (-1: no limit).
  virtual int PrepareWait(std::vector<pollfd>& fds) = 0;
  // After the wait: exactly the entries PrepareWait appended, with their revents.
  virtual void ServeWait(std::span<const pollfd> fds) = 0;
};

}  // namespace korvex
