// System calls of this test program made to fail on request, to drive the
// transport into faults the kernel gives rarely: the program's own listen(),
// poll() and epoll_wait() stand in front of the C library's, and pass every
// call through unless a test has armed them.
#pragma once

#include <cstdint>

namespace korvex::test {

// listen() on a socket bound to this port fails with `error`; -1 disarms.
void FailListenOnPort(int port, int error);
// The next wait (poll or epoll_wait) made by the calling thread fails with `error`.
void FailNextWaitOnThisThread(int error);

}  // namespace korvex::test
