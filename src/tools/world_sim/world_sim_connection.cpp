// The simulated world server over TCP: framing with the 2-byte length and a
// bounded wait for the daemon's frames.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>

#include "tools/world_sim/world_sim.h"

namespace korvex {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Milliseconds left until the deadline, clamped to 0. Callers treat 0 as time being up.
int RemainingMs(SteadyClock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

WorldSimConnection::WorldSimConnection(WorldSimOptions options, RandomSource& random)
    : protocol_(std::move(options), random) {}

WorldSimConnection::~WorldSimConnection() { Close(); }

// Close runs first, so reconnecting drops any earlier socket. host and source must be IPv4
// literals: inet_pton rejects anything else and no attempt is made.
bool WorldSimConnection::Connect(const std::string& host, int port, int timeoutMs, const std::string& source) {
  Close();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) return false;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  // Only the source address is bound. The port stays 0, so the system picks one.
  if (!source.empty() && inet_pton(AF_INET, source.c_str(), &local.sin_addr) != 1) return false;
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
  // The daemon may still be starting: retry a refused connection until the deadline.
  while (true) {
    // Each round uses a fresh socket, and any connect failure, not only a refusal, is retried.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    if (!source.empty() && bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
      ::close(fd);
      return false;
    }
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      const int on = 1;
      // TCP_NODELAY sends the small frames at once instead of holding them back to be coalesced.
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      fd_ = fd;
      // Per-connection state is reset, so nothing read from a previous link is parsed on this one.
      peerClosed_ = false;
      buffer_.clear();
      return true;
    }
    ::close(fd);
    if (RemainingMs(deadline) == 0) return false;
    // There is a 50 ms pause between attempts. With timeoutMs 0 only one attempt is made.
    poll(nullptr, 0, 50);
  }
}

void WorldSimConnection::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool WorldSimConnection::Send(const Bytes& payload) { return SendBody(protocol_.Wrap(payload)); }

// Each payload is wrapped before the next one, and all frames are joined for a single write.
bool WorldSimConnection::SendBurst(const std::vector<Bytes>& payloads) {
  Bytes all;
  for (const Bytes& payload : payloads) {
    const Bytes frame = Frame(protocol_.Wrap(payload));
    all.insert(all.end(), frame.begin(), frame.end());
  }
  return SendRaw(all);
}

// The little-endian length counts its own two bytes. A 10-byte body gives length 12, written as
// 0x0c 0x00.
Bytes WorldSimConnection::Frame(const Bytes& body) {
  const size_t length = body.size() + 2;
  Bytes frame(length);
  frame[0] = static_cast<uint8_t>(length & 0xFF);
  frame[1] = static_cast<uint8_t>(length >> 8);
  std::copy(body.begin(), body.end(), frame.begin() + 2);
  return frame;
}

bool WorldSimConnection::SendRaw(const Bytes& frame) {
  if (fd_ < 0) return false;
  size_t sent = 0;
  while (sent < frame.size()) {
    // MSG_NOSIGNAL makes a closed peer return an error instead of raising SIGPIPE. The loop
    // finishes partial sends and retries EINTR.
    const ssize_t n = ::send(fd_, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

bool WorldSimConnection::ReceiveOnce(int timeoutMs) {
  if (fd_ < 0 || peerClosed_) return false;
  pollfd p{fd_, POLLIN, 0};
  const int ready = poll(&p, 1, timeoutMs);
  // A poll timeout returns true (nothing arrived, link still up). A poll error returns false.
  if (ready <= 0) return ready == 0;
  uint8_t chunk[4096];
  const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
  if (n <= 0) {
    // An interrupted recv counts as still connected. Zero bytes means the daemon closed the link.
    if (n < 0 && errno == EINTR) return true;
    peerClosed_ = true;
    return false;
  }
  buffer_.insert(buffer_.end(), chunk, chunk + n);
  // A partial frame stays in buffer_ for the next receive. A declared length under 2 cannot even
  // hold its own prefix, so the stream is treated as closed.
  while (buffer_.size() >= 2) {
    const size_t length = buffer_[0] | static_cast<size_t>(buffer_[1]) << 8;
    if (length < 2) {
      peerClosed_ = true;
      return false;
    }
    if (buffer_.size() < length) break;
    const Bytes body(buffer_.begin() + 2, buffer_.begin() + static_cast<ptrdiff_t>(length));
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<ptrdiff_t>(length));
    // Each frame is opened, handled and answered before the next one is opened. A key switch made
    // by the handshake therefore applies to the frames after it.
    for (const Bytes& answer : protocol_.Handle(protocol_.Open(body))) {
      if (!SendBody(answer)) return false;
    }
  }
  return true;
}

// done is checked before each wait. On timeout or a broken link the result is done's final value,
// so a condition met by the last frames still counts.
bool WorldSimConnection::PumpUntil(const std::function<bool(const WorldSimProtocol&)>& done, int timeoutMs) {
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done(protocol_)) {
    const int left = RemainingMs(deadline);
    if (left == 0 || !ReceiveOnce(left)) return done(protocol_);
  }
  return true;
}

}  // namespace korvex
