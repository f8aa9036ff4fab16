// The listener's set-up, its pass, and the socket side of receiving,
// admitting and closing. The rules themselves live in admission, client_framing
// and world_framing.
#include "net/listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>
#include <system_error>

#include "net/admission.h"
#include "net/client_framing.h"
#include "net/frame_send.h"
#include "net/socket_error.h"
#include "net/world_framing.h"

namespace korvex {
namespace {

constexpr int kWaitMs = 1000;
constexpr size_t kReceiveBufferSize = 65536;
// After accept failed for want of descriptors or memory the connection is
// still waiting and its port still readable; asking again at once would spin.
constexpr uint64_t kAcceptRestMs = 1000;

struct Accepted {
  int socket = kNoSocket;
  PeerAddress peer;
  std::string ip;
};

// Nothing taken when the connection is gone again; `shortage` tells whether
// the system lacked descriptors or memory for it.
std::optional<Accepted> AcceptFrom(int listening, bool& shortage) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  const int fd = ::accept4(listening, reinterpret_cast<sockaddr*>(&address), &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) {
    shortage = errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM;
    return std::nullopt;
  }
  shortage = false;
  // Every send is one whole frame; waiting for more data only delays the dialogue.
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  Accepted accepted;
  accepted.socket = fd;
  accepted.peer.family = address.sin_family;
  accepted.peer.port = address.sin_port;
  std::memcpy(accepted.peer.address.data(), &address.sin_addr.s_addr, 4);
  accepted.ip = DottedAddress(accepted.peer.address.data());
  return accepted;
}

bool Readable(const pollfd& fd) { return (fd.revents & (POLLIN | POLLHUP | POLLERR)) != 0; }

// A look at one socket without waiting.
bool ReadableNow(int socket) {
  pollfd fd{socket, POLLIN, 0};
  return ::poll(&fd, 1, 0) > 0 && Readable(fd);
}

}  // namespace

Listener::Listener(SlotTables& tables, const TSettings& settings, const AddressBlacklist& blacklist, const Clock& clock,
                   EventSink& sink, std::string bindAddress, ServiceStats* stats)
    : tables_(tables),
      settings_(settings),
      blacklist_(blacklist),
      clock_(clock),
      sink_(sink),
      bindAddress_(std::move(bindAddress)),
      stats_(stats),
      receiveBuffer_(kReceiveBufferSize) {
  wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wakeFd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

Listener::~Listener() {
  Stop();
  for (TClientSlot& slot : tables_.Clients) {
    if (slot.Socket != kNoSocket) ::close(slot.Socket);
    slot.Socket = kNoSocket;
    slot.InUse = false;
  }
  for (TServerSlot& slot : tables_.Servers) {
    if (slot.Socket != kNoSocket) ::close(slot.Socket);
    slot.Socket = kNoSocket;
    slot.InUse = false;
  }
  ::close(wakeFd_);
}

void Listener::Start() {
  running_ = true;
  thread_ = std::thread([this] { ThreadMain(); });
}

void Listener::StartInCallerLoop() {
  inCallerLoop_ = true;
  running_ = true;
}

void Listener::Stop() {
  stop_ = true;
  Wake();
  if (thread_.joinable()) thread_.join();
  if (inCallerLoop_) running_ = false;
}

void Listener::Wake() {
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t written = ::write(wakeFd_, &one, sizeof one);
}

bool Listener::ShouldEnd() const { return stop_.load() || settings_.Terminating.load(); }

void Listener::ThreadMain() {
  Guarded([this] {
    state_.emplace(settings_.AntiDos, clock_.TickMs(), stats_);  // its times count from the thread's start
    if (!SetUp()) return;
    while (!ShouldEnd()) {
      Pass();
      ++passes_;
    }
  });
  running_ = false;
}

bool Listener::OpenListeningSocket(int& socketOut, int port, std::atomic<uint16_t>& boundPort) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  socketOut = fd;
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (port < 0 || port > 65535 || ::inet_pton(AF_INET, bindAddress_.c_str(), &address.sin_addr) != 1) {
    errno = EINVAL;  // a port or address the settings could not have meant
    return false;
  }
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return false;
  ::listen(fd, settings_.ListenBacklog);
  socklen_t size = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) boundPort = ntohs(address.sin_port);
  return true;
}

bool Listener::SetUp() {
  for (TServerSlot& slot : tables_.Servers) {
    slot.InUse = false;
    slot.CloseRequest = false;
    slot.Server.ServerIndex = -1;
  }
  TServerSlot& serverListener = tables_.Servers[0];
  serverListener.InUse = true;
  if (!OpenListeningSocket(serverListener.Socket, settings_.ServerPort, boundServerPort_)) {
    Send(EventChannel::Server, event_code::kBindError, SocketErrorCode(errno));
    return false;
  }
  Send(EventChannel::Server, event_code::kReady, 0);

  for (TClientSlot& slot : tables_.Clients) {
    slot.InUse = false;
    slot.CloseRequest = false;
  }
  TClientSlot& clientListener = tables_.Clients[0];
  clientListener.InUse = true;
  if (!OpenListeningSocket(clientListener.Socket, settings_.ServerExPort, boundClientPort_)) {
    Send(EventChannel::Client, event_code::kBindError, SocketErrorCode(errno));
    return false;
  }
  Send(EventChannel::Client, event_code::kReady, 0);
  return true;
}

void Listener::Pass() {
  passFds_.clear();
  const int timeoutMs = PrepareWait(passFds_);
  if (::poll(passFds_.data(), passFds_.size(), timeoutMs) < 0) {
    for (pollfd& fd : passFds_) fd.revents = 0;  // a failed wait is a pass with nothing to read
  }
  ServeWait(passFds_);
}

int Listener::PrepareWait(std::vector<pollfd>& fds) {
  if (!inCallerLoop_) return PreparePass(fds);
  if (!running_ || ShouldEnd()) {
    running_ = false;
    return -1;
  }
  const size_t from = fds.size();
  int timeoutMs = -1;
  const bool ran = Guarded([&] {
    if (SetUpInCallerLoop()) timeoutMs = PreparePass(fds);
  });
  if (!ran || !running_) fds.resize(from);  // nothing to wait on
  return timeoutMs;
}

// The first turn opens the ports, as the thread does when it starts.
bool Listener::SetUpInCallerLoop() {
  if (setUp_) return true;
  setUp_ = true;
  state_.emplace(settings_.AntiDos, clock_.TickMs(), stats_);
  if (SetUp()) return true;
  running_ = false;
  return false;
}

// A failure ends the listener, on its thread or in the caller's loop:
// reported once, and nothing more is waited on.
bool Listener::Guarded(const std::function<void()>& step) {
  try {
    step();
    return true;
  } catch (...) {
    running_ = false;
    try {
      Send(EventChannel::Thread, event_code::kThreadFailed, 0);
    } catch (...) {
      // Nobody is left to tell.
    }
    return false;
  }
}

int Listener::PreparePass(std::vector<pollfd>& fds) {
  const size_t from = fds.size();
  ListenerState& state = *state_;
  if (state.TickDue(clock_.TickMs())) Send(EventChannel::Thread, event_code::kTimerTick, 0);

  const uint64_t now = clock_.TickMs();
  const uint64_t replyWaitMs = static_cast<uint64_t>(std::max(settings_.ReplyWait, 1)) * 1000u;
  for (int i = 1; i < kClientSlotCount; ++i) {
    TClientSlot& slot = tables_.Clients[i];
    if (!slot.InUse) continue;
    if (ReplyOverdue(slot, now, replyWaitMs)) {
      // The daemon answers now; from here the client's own limits run again.
      slot.ReplyOwed = false;
      slot.LastActivity = now;
      Send(EventChannel::Client, event_code::kReplyOverdue, i);
    }
    if (slot.CloseRequest || IdleExpired(slot, now, state.Limits())) CloseClient(i);
  }
  for (int i = 1; i < kServerSlotCount; ++i) {
    if (tables_.Servers[i].InUse && tables_.Servers[i].CloseRequest) CloseServer(i);
  }

  // A port is left out of the wait while its table is full (a waiting
  // connection would end every wait at once) and while it rests after a
  // failed accept.
  clientPortResting_ = now < clientAcceptRestUntil_;
  waitOnClientPort_ = LowestFreeSlot(tables_.Clients) != 0 && !clientPortResting_;
  waitOnServerPort_ = LowestFreeSlot(tables_.Servers) != 0 && now >= serverAcceptRestUntil_;

  // Layout: wake fd, then every client entry, then every server entry;
  // entries not in use get fd -1, which poll skips.
  fds.push_back({wakeFd_, POLLIN, 0});
  for (int i = 0; i < kClientSlotCount; ++i) {
    const TClientSlot& slot = tables_.Clients[i];
    fds.push_back({slot.InUse ? slot.Socket : -1, POLLIN, 0});
  }
  for (int i = 0; i < kServerSlotCount; ++i) {
    const TServerSlot& slot = tables_.Servers[i];
    const short events = slot.Server.SendBuffer.empty() ? POLLIN : POLLIN | POLLOUT;
    fds.push_back({slot.InUse ? slot.Socket : -1, events, 0});
  }
  if (!waitOnClientPort_) fds[from + 1].fd = -1;
  if (!waitOnServerPort_) fds[from + 1 + kClientSlotCount].fd = -1;
  return kWaitMs;
}

void Listener::ServeWait(std::span<const pollfd> fds) {
  if (fds.empty()) return;  // nothing was waited on: not set up, or ended
  if (!inCallerLoop_) {
    ServePass(fds);
    return;
  }
  Guarded([this, fds] { ServePass(fds); });
  ++passes_;
}

void Listener::ServePass(std::span<const pollfd> fds) {
  if (fds[0].revents & POLLIN) {
    uint64_t counter = 0;
    [[maybe_unused]] ssize_t got = ::read(wakeFd_, &counter, sizeof counter);
  }

  for (int i = 1; i < kClientSlotCount; ++i) {
    if (Readable(fds[1 + i]) && tables_.Clients[i].InUse) ReceiveClient(i);
  }
  // With the table full a waiting client is still looked for once per pass,
  // without waiting: it switches the anti-DOS mode on, or takes an entry that
  // freed in this pass.
  const int clientListening = tables_.Clients[0].Socket;
  if (waitOnClientPort_ ? Readable(fds[1]) : !clientPortResting_ && ReadableNow(clientListening)) AdmitOneClient();
  for (int i = 1; i < kServerSlotCount; ++i) {
    const pollfd& fd = fds[1 + kClientSlotCount + i];
    if ((fd.revents & POLLOUT) && tables_.Servers[i].InUse) SendServerBacklog(i);
    if (Readable(fd) && tables_.Servers[i].InUse) ReceiveServer(i);
  }
  if (waitOnServerPort_ && Readable(fds[1 + kClientSlotCount])) AcceptOneServer();
}

long Listener::ReceiveChunk(int socket) {
  for (;;) {
    const ssize_t got = ::recv(socket, receiveBuffer_.data(), receiveBuffer_.size(), 0);
    if (got > 0) return static_cast<long>(got);
    if (got == 0) return 0;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? -1 : 0;
  }
}

void Listener::ReceiveClient(int slot) {
  TClientSlot& entry = tables_.Clients[slot];
  if (!entry.Client.AwaitMore || entry.ReplyOwed) {  // input out of turn
    CloseClient(slot);
    return;
  }
  const long got = ReceiveChunk(entry.Socket);
  if (got < 0) return;
  if (got == 0) {
    CloseClient(slot);
    return;
  }
  const std::span<const uint8_t> bytes(receiveBuffer_.data(), static_cast<size_t>(got));
  switch (ReceiveClientBytes(entry, bytes, *state_, clock_.TickMs())) {
    case ClientFrameOutcome::kWait:
      break;
    case ClientFrameOutcome::kPacket:
      Send(EventChannel::Client, event_code::kPacket, slot);
      break;
    case ClientFrameOutcome::kMalformedReported:
      Send(EventChannel::Client, event_code::kRefusedBlocked, slot);
      CloseClient(slot);
      break;
    case ClientFrameOutcome::kMalformed:
      CloseClient(slot);
      break;
  }
}

void Listener::AdmitOneClient() {
  ListenerState& state = *state_;
  const int slot = LowestFreeSlot(tables_.Clients);
  if (slot == 0) {
    if (state.OnTableFull(clock_.TickMs())) Send(EventChannel::Client, event_code::kAntiDosOn, 1);
    return;  // the connection waits in the backlog
  }
  bool shortage = false;
  std::optional<Accepted> accepted = AcceptFrom(tables_.Clients[0].Socket, shortage);
  if (!accepted) {
    if (shortage) clientAcceptRestUntil_ = clock_.TickMs() + kAcceptRestMs;
    return;
  }
  TClientSlot& entry = tables_.Clients[slot];
  entry.Socket = accepted->socket;
  entry.Client.PeerAddr = accepted->peer;
  entry.Client.Ip = std::move(accepted->ip);

  const uint64_t now = clock_.TickMs();
  const AdmissionOutcome outcome = DecideAdmission(tables_, slot, settings_, blacklist_, state, now);
  if (outcome == AdmissionOutcome::kAdmit) {
    StartClientSlot(entry, now, ++lastConnectionId_);
    Send(EventChannel::Client, event_code::kConnect, slot);
    return;
  }
  if (outcome == AdmissionOutcome::kRefuseTooMany) Send(EventChannel::Client, event_code::kRefusedTooMany, slot);
  if (outcome == AdmissionOutcome::kRefuseBlacklisted) Send(EventChannel::Client, event_code::kRefusedBlocked, slot);
  ::close(entry.Socket);
  entry.Socket = kNoSocket;
}

void Listener::CloseClient(int slot) {
  TClientSlot& entry = tables_.Clients[slot];
  if (entry.InUse) Send(EventChannel::Client, event_code::kDisconnect, slot);
  ::close(entry.Socket);
  entry.Socket = kNoSocket;
  entry.InUse = false;
}

void Listener::AcceptOneServer() {
  const int slot = LowestFreeSlot(tables_.Servers);
  if (slot == 0) return;  // the connection waits in the backlog
  bool shortage = false;
  std::optional<Accepted> accepted = AcceptFrom(tables_.Servers[0].Socket, shortage);
  if (!accepted) {
    if (shortage) serverAcceptRestUntil_ = clock_.TickMs() + kAcceptRestMs;
    return;
  }
  TServerSlot& entry = tables_.Servers[slot];
  entry.Socket = accepted->socket;
  entry.Server.Ip = std::move(accepted->ip);
  entry.CloseRequest = false;
  entry.Server.RecvBuffer.clear();
  entry.Server.Packet.clear();
  entry.Server.SendBuffer.clear();
  entry.Server.ServerIndex = -1;
  entry.InUse = true;
  Send(EventChannel::Server, event_code::kConnect, slot);
}

void Listener::ReceiveServer(int slot) {
  TServerSlot& entry = tables_.Servers[slot];
  const long got = ReceiveChunk(entry.Socket);
  if (got < 0) return;
  if (got == 0) {
    CloseServer(slot);
    return;
  }
  const std::span<const uint8_t> bytes(receiveBuffer_.data(), static_cast<size_t>(got));
  const auto deliver = [&] { Send(EventChannel::Server, event_code::kPacket, slot); };
  if (ReceiveWorldBytes(entry.Server, bytes, deliver) == WorldFrameOutcome::kCorrupt) CloseServer(slot);
}

void Listener::SendServerBacklog(int slot) {
  TServerSlot& entry = tables_.Servers[slot];
  if (!SendPending(entry.Socket, entry.Server.SendBuffer)) CloseServer(slot);
}

void Listener::CloseServer(int slot) {
  TServerSlot& entry = tables_.Servers[slot];
  if (entry.InUse) Send(EventChannel::Server, event_code::kDisconnect, slot);
  // Whatever the socket still takes goes out before it closes; the rest is lost with the link.
  if (!entry.Server.SendBuffer.empty()) SendPending(entry.Socket, entry.Server.SendBuffer);
  entry.Server.SendBuffer.clear();
  ::close(entry.Socket);
  entry.Socket = kNoSocket;
  entry.InUse = false;
}

}  // namespace korvex
