// Frame sends.
#include "net/frame_send.h"

#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>

namespace korvex {
namespace {

Bytes Frame(const Bytes& payload) {
  const size_t length = payload.size() + 2;
  Bytes frame;
  frame.reserve(length);
  frame.push_back(static_cast<uint8_t>(length & 0xFF));
  frame.push_back(static_cast<uint8_t>((length >> 8) & 0xFF));
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

// Sends what the socket takes now: the byte count, or -1 on failure.
ssize_t SendNow(int socket, const uint8_t* data, size_t size) {
  size_t sent = 0;
  while (sent < size) {
    const ssize_t n = ::send(socket, data + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      break;
    } else {
      return -1;
    }
  }
  return static_cast<ssize_t>(sent);
}

}  // namespace

bool SendPending(int socket, Bytes& pending) {
  const ssize_t sent = SendNow(socket, pending.data(), pending.size());
  if (sent < 0) return false;
  pending.erase(pending.begin(), pending.begin() + sent);
  return true;
}

bool SendAll(int socket, const uint8_t* data, size_t size, int waitMs) {
  using Steady = std::chrono::steady_clock;
  const auto deadline = Steady::now() + std::chrono::milliseconds(waitMs);
  size_t sent = 0;
  while (sent < size) {
    const ssize_t n = ::send(socket, data + sent, size - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now()).count();
    if (left <= 0) return false;
    pollfd fd{socket, POLLOUT, 0};
    if (::poll(&fd, 1, static_cast<int>(left)) < 0 && errno != EINTR) return false;
  }
  return true;
}

bool FrameSender::SendToClient(int slot, const Bytes& payload) {
  if (payload.size() + 2 > kClientFrameLimit) {
    log_.WriteLog("l>length(buf) [s2c]", kLogError);
    return false;
  }
  return SendFrameToClient(slot, Frame(payload));
}

bool FrameSender::SendFrameToClient(int slot, const Bytes& frame) {
  if (!SlotTables::IsClientSlot(slot) || frame.empty() || frame.size() > kClientFrameLimit) return false;
  TClientSlot& entry = tables_.Clients[slot];
  if (!entry.InUse) return false;
  if (SendAll(entry.Socket, frame.data(), frame.size(), sendWaitMs_)) return true;
  // The stream may now hold part of a frame: the connection cannot go on.
  if (stats_ && !entry.CloseRequest) stats_->CountClose(CloseReason::kSendLimit);
  entry.CloseRequest = true;
  return false;
}

bool FrameSender::SendToServer(int slot, const Bytes& payload) {
  if (payload.empty() || !SlotTables::IsServerSlot(slot)) return false;
  TServerSlot& entry = tables_.Servers[slot];
  if (!entry.InUse || payload.size() + 2 > kServerFrameLimit) return false;
  const Bytes frame = Frame(payload);
  Bytes& pending = entry.Server.SendBuffer;
  if (pending.size() + frame.size() > kServerSendBufferLimit) {
    // A world server that stopped reading costs its own link, never the main thread.
    if (!entry.CloseRequest) {
      log_.WriteLog(fmt::format("Send buffer full, world server link closed (IP={})", entry.Server.Ip), kLogError);
      if (stats_) ServiceStats::Add(stats_->worldOverflows);
    }
    entry.CloseRequest = true;
    return false;
  }
  // Behind frames still waiting, this one waits too: the order must hold.
  ssize_t sent = 0;
  if (pending.empty()) sent = SendNow(entry.Socket, frame.data(), frame.size());
  if (sent < 0) {
    log_.WriteLog("Send returned SOCKET_ERROR", kLogError);
    entry.CloseRequest = true;
    return false;
  }
  pending.insert(pending.end(), frame.begin() + sent, frame.end());
  return true;
}

}  // namespace korvex
