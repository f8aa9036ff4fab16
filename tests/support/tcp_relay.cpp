// The stoppable loopback relay.
#include "support/tcp_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>

namespace korvex::test {

namespace {

// Returns -1 when the target refuses.
int ConnectTo(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

// The zeroed address binds port 0, so the kernel picks a free port, read back by getsockname
// below.
TcpRelay::TcpRelay(uint16_t targetPort) : target_(targetPort) {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  listen(listener_, 16);
  socklen_t length = sizeof addr;
  getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &length);
  port_ = ntohs(addr.sin_port);
  // When pipe fails both ends stay -1: wakes are skipped, and poll ignores the negative
  // descriptor, so the loop relies on its timeouts.
  if (pipe(wake_) != 0) wake_[0] = wake_[1] = -1;
  thread_ = std::thread([this] { Run(); });
}

TcpRelay::~TcpRelay() {
  // Setting quit_ before the wake means the loop sees it as soon as poll returns, not after up to
  // 100 ms.
  quit_ = true;
  if (wake_[1] >= 0 && write(wake_[1], "x", 1) < 0) {
    // The loop also ends within its poll interval.
  }
  thread_.join();
  // After the join only this thread touches pairs_, so no lock is taken.
  for (const Pair& p : pairs_) {
    close(p.client);
    close(p.server);
  }
  close(listener_);
  close(wake_[0]);
  close(wake_[1]);
}

void TcpRelay::Stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only pairs open at this moment are marked; pairs accepted later start with stopped false.
  for (Pair& p : pairs_) p.stopped = true;
}

void TcpRelay::Resume() {
  frozen_ = false;
  if (wake_[1] >= 0 && write(wake_[1], "x", 1) < 0) {
    // The loop also looks again within its poll interval.
  }
}

void TcpRelay::Run() {
  char buffer[65536];
  while (!quit_) {
    // While frozen neither the listener nor any pair is polled; wake bytes are drained and quit_
    // and frozen_ are looked at every 50 ms.
    if (frozen_) {
      pollfd wake{wake_[0], POLLIN, 0};
      if (poll(&wake, 1, 50) > 0 && read(wake_[0], buffer, sizeof buffer) < 0) continue;
      continue;
    }
    // Slot 0 is the listener and slot 1 the wake pipe; pair i takes slots 2+2i (client) and 3+2i
    // (server), the layout read below.
    std::vector<pollfd> fds{{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    std::vector<Pair> pairs;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Polling a copy lets Stop take the mutex while this thread waits in poll.
      pairs = pairs_;
    }
    for (const Pair& p : pairs) {
      fds.push_back({p.client, POLLIN, 0});
      fds.push_back({p.server, POLLIN, 0});
    }
    if (poll(fds.data(), fds.size(), 100) <= 0) continue;
    if ((fds[1].revents & POLLIN) && read(wake_[0], buffer, sizeof buffer) < 0) continue;
    if (fds[0].revents & POLLIN) {
      // A new pair goes into pairs_ but not into this round's copy, so it is served from the next
      // round.
      const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      const int server = client >= 0 ? ConnectTo(target_) : -1;
      if (server >= 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        pairs_.push_back({client, server, false});
      } else if (client >= 0) {
        close(client);
      }
    }
    for (size_t i = 0; i < pairs.size(); ++i) {
      for (int side = 0; side < 2; ++side) {
        const pollfd& fd = fds[2 + i * 2 + side];
        // Hang-ups and errors are read too, so that the read returns 0 or fails and the pair is
        // closed.
        if (!(fd.revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t n = read(fd.fd, buffer, sizeof buffer);
        bool stopped = false;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          for (const Pair& p : pairs_) {
            // The flag comes from pairs_ rather than the copy, since Stop may have set it after
            // the copy was taken; pairs are matched by client descriptor.
            if (p.client == pairs[i].client) stopped = p.stopped;
          }
        }
        if (n <= 0) {
          // One side ended: so does the other.
          std::lock_guard<std::mutex> lock(mutex_);
          for (size_t k = 0; k < pairs_.size(); ++k) {
            if (pairs_[k].client != pairs[i].client) continue;
            close(pairs_[k].client);
            close(pairs_[k].server);
            pairs_.erase(pairs_.begin() + static_cast<std::ptrdiff_t>(k));
            break;
          }
          // Leaves this pair's side loop, so the other side's now closed descriptor is not read
          // this round.
          break;
        }
        // The bytes were still read, so the sender's buffers drain as on a lossy link.
        if (stopped) continue;  // a stopped link swallows it
        const int to = side == 0 ? pairs[i].server : pairs[i].client;
        // Repeats on partial writes; a failed write drops the rest of this chunk.
        for (ssize_t sent = 0; sent < n;) {
          const ssize_t w = write(to, buffer + sent, static_cast<size_t>(n - sent));
          if (w <= 0) break;
          sent += w;
        }
      }
    }
  }
}

}  // namespace korvex::test
