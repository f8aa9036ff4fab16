// Frame sends.
#include "net/frame_send.h"

#include <fmt/format.h>
#include <sys/socket.h>

#include <cerrno>

namespace korvex {
namespace {

// The length counts the payload plus its own two bytes, low byte first: a 10-byte payload gets 12
// and 0 in front. Callers check the limit before framing, so the length fits in 16 bits.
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
    // MSG_NOSIGNAL turns a vanished peer into an error instead of SIGPIPE, and MSG_DONTWAIT keeps
    // this from blocking whatever the socket's mode.
    const ssize_t n = ::send(socket, data + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The kernel's buffer is full: the count so far is returned and the caller keeps the rest.
      break;
    } else {
      // A zero return or any other error fails the whole call, even when some bytes already went
      // out.
      return -1;
    }
  }
  return static_cast<ssize_t>(sent);
}

}  // namespace

bool SendPending(int socket, Bytes& pending) {
  const ssize_t sent = SendNow(socket, pending.data(), pending.size());
  if (sent < 0) return false;
  // Only the sent prefix goes; the rest stays at the front for the next call.
  pending.erase(pending.begin(), pending.begin() + sent);
  return true;
}

bool FrameSender::SendToClient(int slot, const Bytes& payload) {
  // The two prefix bytes count toward the limit, so a payload of 254 bytes is the largest sent.
  if (payload.size() + 2 > kClientFrameLimit) {
    log_.WriteLog("l>length(buf) [s2c]", kLogError);
    return false;
  }
  return SendFrameToClient(slot, Frame(payload));
}

bool FrameSender::SendFrameToClient(int slot, const Bytes& frame) {
  if (!tables_.IsClientSlot(slot) || frame.empty() || frame.size() > kClientFrameLimit) return false;
  TClientSlot& entry = tables_.Clients[static_cast<size_t>(slot)];
  if (!entry.InUse) return false;
  if (entry.Output.size() + frame.size() > kClientOutputLimit) {
    // The close is counted only when no close was already requested, so one client is not counted
    // twice.
    if (stats_ && !entry.CloseRequest) stats_->CountClose(CloseReason::kSendLimit);
    tables_.CloseClient(slot);
    return false;
  }
  entry.Output.insert(entry.Output.end(), frame.begin(), frame.end());
  tables_.NoteClient(slot);
  return true;
}

bool FrameSender::ServerLinkOpen(int slot) const {
  if (!tables_.IsServerSlot(slot)) return false;
  const TServerSlot& entry = tables_.Servers[static_cast<size_t>(slot)];
  return entry.InUse && !entry.CloseRequest;
}

bool FrameSender::SendToServer(int slot, const Bytes& payload) {
  if (payload.empty() || !ServerLinkOpen(slot)) return false;
  TServerSlot& entry = tables_.Servers[static_cast<size_t>(slot)];
  if (payload.size() + 2 > kServerFrameLimit) return false;
  const Bytes frame = Frame(payload);
  Bytes& pending = entry.Server.SendBuffer;
  if (pending.size() + frame.size() > kServerSendBufferLimit) {
    // A world server that stopped reading costs its own link, never the main thread.
    if (!entry.CloseRequest) {
      log_.WriteLog(fmt::format("Send buffer full, world server link closed (IP={})", entry.Server.Ip), kLogError);
      if (stats_) ServiceStats::Add(stats_->worldOverflows);
    }
    entry.CloseRequest = true;
    tables_.NoteServer(slot);
    return false;
  }
  // Behind frames still waiting, this one waits too: the order must hold.
  ssize_t sent = 0;
  // With frames already waiting, sent stays 0 and the whole frame is queued behind them.
  if (pending.empty()) sent = SendNow(entry.Socket, frame.data(), frame.size());
  if (sent < 0) {
    log_.WriteLog("Send returned SOCKET_ERROR", kLogError);
    entry.CloseRequest = true;
    tables_.NoteServer(slot);
    return false;
  }
  if (static_cast<size_t>(sent) == frame.size()) return true;
  // Only the unsent tail is queued: a frame of 100 bytes of which 60 went out leaves 40 here.
  pending.insert(pending.end(), frame.begin() + sent, frame.end());
  tables_.NoteServer(slot);  // the listener sends the rest as the socket takes it
  return true;
}

}  // namespace korvex
