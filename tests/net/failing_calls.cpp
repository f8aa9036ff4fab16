// The interposed calls. Declared by the C library; defining them here puts
// them in front of it for this program, and dlsym(RTLD_NEXT) finds the real ones.
#include "failing_calls.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>

namespace {

// A port of -1 means disarmed. Both values are atomic because tests arm them on one thread while
// the listener thread calls listen().
std::atomic<int> gFailListenPort{-1};
std::atomic<int> gListenError{0};
// Thread-local, so an armed failure is consumed only by a wait on the thread that armed it.
thread_local int tFailNextWait = 0;

template <typename Fn>
Fn Real(const char* name) {
  // RTLD_NEXT finds the next definition after this one in lookup order, which is the C library's.
  return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

// The failure fires once: errno is set, the request is cleared, and the following wait goes
// through to the real call.
bool TakeWaitFailure() {
  if (tFailNextWait == 0) return false;
  errno = tFailNextWait;
  tFailNextWait = 0;
  return true;
}

}  // namespace

namespace korvex::test {

// The error is stored before the port, so a listen() that sees the armed port also reads its
// error.
void FailListenOnPort(int port, int error) {
  gListenError = error;
  gFailListenPort = port;
}

void FailNextWaitOnThisThread(int error) { tFailNextWait = error; }

}  // namespace korvex::test

extern "C" {

int listen(int fd, int backlog) {
  // The static local does the symbol lookup once, and its initialisation is thread-safe.
  static const auto real = Real<int (*)(int, int)>("listen");
  sockaddr_in address{};
  socklen_t size = sizeof address;
  const int port = gFailListenPort.load();
  // Only IPv4 sockets bound to the armed port fail. If getsockname fails, the call passes through
  // to the real listen().
  if (port >= 0 && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0 &&
      address.sin_family == AF_INET && ntohs(address.sin_port) == port) {
    errno = gListenError.load();
    return -1;
  }
  return real(fd, backlog);
}

int poll(pollfd* fds, nfds_t count, int timeoutMs) {
  static const auto real = Real<int (*)(pollfd*, nfds_t, int)>("poll");
  // On an armed failure the real poll is never called, so it returns -1 without touching the fds.
  if (TakeWaitFailure()) return -1;
  return real(fds, count, timeoutMs);
}

int epoll_wait(int epfd, epoll_event* events, int maxEvents, int timeoutMs) {
  static const auto real = Real<int (*)(int, epoll_event*, int, int)>("epoll_wait");
  if (TakeWaitFailure()) return -1;
  return real(epfd, events, maxEvents, timeoutMs);
}

}  // extern "C"
