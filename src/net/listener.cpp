// The listener's set-up, its pass, and the socket side of receiving,
// admitting and closing. The rules themselves live in admission, client_framing
// and world_framing.
#include "net/listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>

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
// Rounds of noted entries handled before a wait; notes made by the handlers
// of the last round make the next wait return at once.
constexpr int kNoteRounds = 4;
constexpr uint32_t kReadable = EPOLLIN;

struct Accepted {
  int socket = kNoSocket;
  PeerAddress peer;
  std::string ip;
};

// Nothing taken when the connection is gone again; `shortage` tells whether
// the system lacked descriptors or memory for it. The descriptor comes
// non-blocking and with TCP_NODELAY, which it inherits from the listening
// socket: nothing is asked per connection.
std::optional<Accepted> AcceptFrom(int listening, bool& shortage) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  const int fd = ::accept4(listening, reinterpret_cast<sockaddr*>(&address), &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) {
    shortage = errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM;
    return std::nullopt;
  }
  shortage = false;
  Accepted accepted;
  accepted.socket = fd;
  accepted.peer.family = address.sin_family;
  accepted.peer.port = address.sin_port;
  std::memcpy(accepted.peer.address.data(), &address.sin_addr.s_addr, 4);
  accepted.ip = DottedAddress(accepted.peer.address.data());
  return accepted;
}

// A frame may be as long as its 16-bit length when it comes whole in one
// receive; one longer than any the dialogue uses keeps its memory only while
// its handler runs, so a connection holds at most a partial frame between turns.
void ReleaseLargeFrame(Bytes& packet) {
  if (packet.capacity() > kClientFrameLimit) Bytes().swap(packet);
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
      receiveBuffer_(kReceiveBufferSize) {}

Listener::~Listener() {
  Stop();
  if (ownLoop_) {
    ownLoop_->SetPollSource(nullptr);
    ownLoop_.reset();
  }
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
}

void Listener::Start() {
  running_ = true;
  ownLoop_ = std::make_unique<MainLoop>();
  ownLoop_->SetPollSource(this);
  thread_ = std::thread([this] { ownLoop_->Run(); });
}

void Listener::StartInCallerLoop() { running_ = true; }

void Listener::Stop() {
  stop_ = true;
  if (ownLoop_) ownLoop_->Stop();
  if (thread_.joinable()) thread_.join();
  running_ = false;
}

void Listener::Wake() {
  if (ownLoop_) ownLoop_->Wake();
}

void Listener::CloseListeningSocket(int& socket, bool& armed, std::atomic<uint16_t>& boundPort) {
  if (socket == kNoSocket) return;
  if (set_) set_->Remove(socket);
  ::close(socket);
  socket = kNoSocket;
  armed = false;
  boundPort = 0;
}

void Listener::CloseClientPort() {
  CloseListeningSocket(tables_.Clients[0].Socket, clientPortArmed_, boundClientPort_);
}

void Listener::CloseAll() {
  if (setUp_) {
    for (int slot = 1; slot <= tables_.ClientEntries(); ++slot) {
      if (tables_.Clients[static_cast<size_t>(slot)].InUse) CloseClient(slot);
    }
    for (int slot = 1; slot <= tables_.ServerEntries(); ++slot) {
      if (tables_.Servers[static_cast<size_t>(slot)].InUse) CloseServer(slot);
    }
  }
  CloseClientPort();
  CloseListeningSocket(tables_.Servers[0].Socket, serverPortArmed_, boundServerPort_);
  End();
}

int Listener::ClientsConnected() const {
  int count = 0;
  for (int slot = 1; slot < tables_.ClientsInUseEnd(); ++slot) {
    if (tables_.Clients[static_cast<size_t>(slot)].InUse) ++count;
  }
  return count;
}

bool Listener::ShouldEnd() const { return stop_.load() || settings_.Terminating.load(); }

// Nothing more is waited on or sent; the sockets stay open until the listener goes.
void Listener::End() {
  running_ = false;
  if (set_) Detach(*set_);
  if (ownLoop_) ownLoop_->Stop();
}

void Listener::Detach(EpollSet& set) {
  for (const TClientSlot& slot : tables_.Clients) {
    if (slot.Socket != kNoSocket) set.Remove(slot.Socket);
  }
  for (const TServerSlot& slot : tables_.Servers) {
    if (slot.Socket != kNoSocket) set.Remove(slot.Socket);
  }
  if (set_ == &set) set_ = nullptr;
}

// A failure ends the listener, on its thread or in the caller's loop:
// reported once, and nothing more is waited on.
template <typename Step>
bool Listener::Guarded(Step&& step) {
  try {
    step();
    return true;
  } catch (...) {
    Failed();
    return false;
  }
}

void Listener::Failed() {
  End();
  try {
    Send(EventChannel::Thread, event_code::kThreadFailed, 0);
  } catch (...) {
    // Nobody is left to tell.
  }
}

uint64_t Listener::Token(Kind kind, int slot, uint64_t generation) {
  // Kind in the top byte, the connection's id (low 24 bits) and the slot
  // below: an event for a connection that is gone finds another id there.
  return static_cast<uint64_t>(kind) << 56 | (generation & 0xFFFFFF) << 32 | static_cast<uint32_t>(slot);
}

bool Listener::Register(int fd, uint32_t events, uint64_t token) { return set_ && set_->Add(fd, events, token); }

bool Listener::OpenListeningSocket(int& socketOut, int port, std::atomic<uint16_t>& boundPort, Kind kind) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  socketOut = fd;
  if (fd < 0) return false;
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // Every send is one whole answer; waiting for more data only delays the
  // dialogue. Accepted connections inherit it.
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (port < 0 || port > 65535 || ::inet_pton(AF_INET, bindAddress_.c_str(), &address.sin_addr) != 1) {
    errno = EINVAL;  // a port or address the settings could not have meant
    return false;
  }
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return false;
  // A port bound but not listening would be reported ready and serve nobody.
  if (::listen(fd, settings_.ListenBacklog) != 0) return false;
  if (!Register(fd, kReadable, Token(kind, 0, 0))) return false;
  socklen_t size = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) boundPort = ntohs(address.sin_port);
  return true;
}

bool Listener::SetUp() {
  const int clients = tables_.ClientEntries();
  const int servers = tables_.ServerEntries();
  freeClients_.Reset(clients);
  freeServers_.Reset(servers);
  tables_.SetClientsInUseEnd(1);
  timers_.Reset(clients + 1);
  serverIds_.assign(static_cast<size_t>(servers) + 1, 0);
  serverWaitsToSend_.assign(static_cast<size_t>(servers) + 1, false);
  framesPass_.assign(static_cast<size_t>(servers) + 1, 0);
  framesInPass_.assign(static_cast<size_t>(servers) + 1, 0);

  for (TServerSlot& slot : tables_.Servers) {
    slot.InUse = false;
    slot.CloseRequest = false;
    slot.Server.ServerIndex = -1;
  }
  TServerSlot& serverListener = tables_.Servers[0];
  serverListener.InUse = true;
  if (!OpenListeningSocket(serverListener.Socket, settings_.ServerPort, boundServerPort_, Kind::kServerPort)) {
    Send(EventChannel::Server, event_code::kBindError, SocketErrorCode(errno));
    return false;
  }
  serverPortArmed_ = true;
  Send(EventChannel::Server, event_code::kReady, 0);

  for (TClientSlot& slot : tables_.Clients) {
    slot.InUse = false;
    slot.CloseRequest = false;
  }
  TClientSlot& clientListener = tables_.Clients[0];
  clientListener.InUse = true;
  if (!OpenListeningSocket(clientListener.Socket, settings_.ServerExPort, boundClientPort_, Kind::kClientPort)) {
    Send(EventChannel::Client, event_code::kBindError, SocketErrorCode(errno));
    return false;
  }
  clientPortArmed_ = true;
  Send(EventChannel::Client, event_code::kReady, 0);
  return true;
}

int Listener::BeforeWait(EpollSet& set) {
  if (!running_) return -1;
  if (ShouldEnd()) {
    End();
    return -1;
  }
  // Counted as it begins: what a pass hands over, in this call and in the
  // events its wait finds, carries the same count.
  ++passes_;
  int timeoutMs = -1;
  const bool ran = Guarded([&] {
    if (!setUp_) {
      setUp_ = true;
      set_ = &set;
      // Its times count from the first pass, as the thread's did from its start.
      state_.emplace(settings_.AntiDos, clock_.TickMs(), stats_);
      if (!SetUp()) {
        End();
        return;
      }
    }
    timeoutMs = Pass();
  });
  return ran && running_ ? timeoutMs : -1;
}

int Listener::Pass() {
  ++pass_;
  ListenerState& state = *state_;
  const bool antiDosBefore = state.AntiDosMode();
  if (state.TickDue(clock_.TickMs())) Send(EventChannel::Thread, event_code::kTimerTick, 0);
  // The mode's end may let a client waiting at a full table switch it on again.
  if (antiDosBefore && !state.AntiDosMode()) fullTableSeen_ = false;

  DrainNotes();
  const uint64_t now = clock_.TickMs();
  CountFullTableTime(now);
  FireDueTimers(now);
  ServeBackloggedServers();
  UpdatePorts(now);
  // Work left for the next pass (frames beyond the bound, entries noted by
  // the handlers just run) is not waited for.
  return !backlogged_.empty() || tables_.HasNotes() ? 0 : WaitLimit(now);
}

int Listener::WaitLimit(uint64_t now) const {
  uint64_t wait = kWaitMs;
  if (const std::optional<uint64_t> due = timers_.Next()) wait = std::min(wait, *due > now ? *due - now : 0);
  for (const uint64_t rest : {clientAcceptRestUntil_, serverAcceptRestUntil_}) {
    if (rest > now) wait = std::min(wait, rest - now);
  }
  return static_cast<int>(wait);
}

void Listener::DrainNotes() {
  for (int round = 0; round < kNoteRounds && tables_.HasNotes(); ++round) {
    tables_.TakeNotedClients(noted_);
    for (const int slot : noted_) Recheck(slot);
    tables_.TakeNotedServers(noted_);
    for (const int slot : noted_) AfterServerEvent(slot);
  }
}

void Listener::OnReady(uint64_t token, uint32_t events, size_t readyInTurn) {
  if (!running_ || !setUp_) return;
  Guarded([&] {
    const auto kind = static_cast<Kind>(token >> 56);
    const int slot = static_cast<int>(token & 0xFFFFFFFF);
    const uint64_t generation = (token >> 32) & 0xFFFFFF;
    switch (kind) {
      case Kind::kClientPort:
        AdmitClients(std::min(readyInTurn, kAcceptsPerTurn));
        break;
      case Kind::kServerPort:
        AcceptOneServer();
        break;
      case Kind::kClient: {
        if (!tables_.IsClientSlot(slot)) break;
        const TClientSlot& entry = tables_.Clients[static_cast<size_t>(slot)];
        if (!entry.InUse || (entry.ConnectionId & 0xFFFFFF) != generation) break;
        if (events & EPOLLOUT) FlushClient(slot);
        if (events & (EPOLLIN | EPOLLHUP | EPOLLERR)) ReceiveClient(slot);
        Recheck(slot);
        break;
      }
      case Kind::kServer: {
        if (!tables_.IsServerSlot(slot)) break;
        const TServerSlot& entry = tables_.Servers[static_cast<size_t>(slot)];
        if (!entry.InUse || (serverIds_[static_cast<size_t>(slot)] & 0xFFFFFF) != generation) break;
        if (events & EPOLLOUT) SendServerBacklog(slot);
        if (events & (EPOLLIN | EPOLLHUP | EPOLLERR) && entry.InUse) ServeServer(slot, true);
        AfterServerEvent(slot);
        break;
      }
    }
  });
}

void Listener::UpdatePorts(uint64_t now) {
  // A port is left out of the wait while its table is full (a waiting
  // connection would end every wait at once) and while it rests after a
  // failed accept. With the client table full, a waiting client is still
  // looked for once: it switches the anti-DOS mode on.
  const bool clientWanted =
      now >= clientAcceptRestUntil_ && (freeClients_.Count() > 0 || !fullTableSeen_);
  if (clientWanted != clientPortArmed_ && set_ && tables_.Clients[0].Socket != kNoSocket) {
    set_->Modify(tables_.Clients[0].Socket, clientWanted ? kReadable : 0, Token(Kind::kClientPort, 0, 0));
    clientPortArmed_ = clientWanted;
  }
  const bool serverWanted = now >= serverAcceptRestUntil_ && freeServers_.Count() > 0;
  if (serverWanted != serverPortArmed_ && set_ && tables_.Servers[0].Socket != kNoSocket) {
    set_->Modify(tables_.Servers[0].Socket, serverWanted ? kReadable : 0, Token(Kind::kServerPort, 0, 0));
    serverPortArmed_ = serverWanted;
  }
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

// --- clients

ClientWaits Listener::Waits() const {
  return ClientWaits{static_cast<uint64_t>(std::max(settings_.ReplyWait, 1)) * 1000u, kClientSendWaitMs};
}

void Listener::AdmitClients(size_t count) {
  for (size_t i = 0; i < count && running_ && clientPortArmed_; ++i) {
    if (!AdmitOneClient()) break;
  }
}

bool Listener::AdmitOneClient() {
  ListenerState& state = *state_;
  const int slot = freeClients_.Lowest();
  if (slot == 0) {
    if (state.OnTableFull(clock_.TickMs())) {
      Send(EventChannel::Client, event_code::kAntiDosOn, 1);
      RescheduleAll();  // the mode's shorter limits hold from now
    }
    fullTableSeen_ = true;
    UpdatePorts(clock_.TickMs());
    return false;  // the connection waits in the backlog
  }
  bool shortage = false;
  std::optional<Accepted> accepted = AcceptFrom(tables_.Clients[0].Socket, shortage);
  if (!accepted) {
    if (shortage) AcceptFailed(ListenPort::kClient, clientAcceptRestUntil_);
    UpdatePorts(clock_.TickMs());
    return false;
  }
  TClientSlot& entry = tables_.Clients[static_cast<size_t>(slot)];
  entry.Socket = accepted->socket;
  entry.Client.PeerAddr = accepted->peer;
  entry.Client.Ip = std::move(accepted->ip);

  const uint64_t now = clock_.TickMs();
  const AdmissionOutcome outcome = DecideAdmission(tables_, slot, settings_, blacklist_, state, now);
  const uint64_t id = lastConnectionId_ + 1;
  if (outcome == AdmissionOutcome::kAdmit && Register(entry.Socket, kReadable, Token(Kind::kClient, slot, id))) {
    lastConnectionId_ = id;
    StartClientSlot(entry, now, id);
    freeClients_.Take(slot);
    if (freeClients_.Count() == 0) tableFullSince_ = now;
    tables_.SetClientsInUseEnd(std::max(tables_.ClientsInUseEnd(), slot + 1));
    state.AddConnection(entry.Client.Ip);
    Send(EventChannel::Client, event_code::kConnect, slot);
    Recheck(slot);
    return true;
  }
  if (outcome == AdmissionOutcome::kAdmit) {
    // The kernel would not watch one more socket: like a shortage of descriptors.
    AcceptFailed(ListenPort::kClient, clientAcceptRestUntil_);
    UpdatePorts(now);
  }
  if (outcome == AdmissionOutcome::kRefuseTooMany) Send(EventChannel::Client, event_code::kRefusedTooMany, slot);
  if (outcome == AdmissionOutcome::kRefuseBlacklisted) Send(EventChannel::Client, event_code::kRefusedBlocked, slot);
  ::close(entry.Socket);
  entry.Socket = kNoSocket;
  return outcome != AdmissionOutcome::kAdmit;
}

void Listener::ReceiveClient(int slot) {
  TClientSlot& entry = tables_.Clients[static_cast<size_t>(slot)];
  if (!entry.Client.AwaitMore || entry.ReplyOwed) {  // input out of turn
    CountClose(CloseReason::kProtocol);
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
      ReleaseLargeFrame(entry.Client.Packet);
      break;
    case ClientFrameOutcome::kMalformedReported:
      Send(EventChannel::Client, event_code::kRefusedBlocked, slot);
      CountClose(CloseReason::kProtocol);
      CloseClient(slot);
      break;
    case ClientFrameOutcome::kMalformed:
      CountClose(CloseReason::kProtocol);
      CloseClient(slot);
      break;
  }
}

void Listener::FlushClient(int slot) {
  TClientSlot& entry = tables_.Clients[static_cast<size_t>(slot)];
  if (entry.Output.empty() && !entry.OutputBlocked) return;
  if (!SendPending(entry.Socket, entry.Output)) {
    // Part of a frame may be out: the connection cannot go on.
    entry.Output.clear();
    entry.CloseRequest = true;
  }
  const bool blocked = !entry.Output.empty();
  if (blocked == entry.OutputBlocked) return;
  entry.OutputBlocked = blocked;
  if (blocked) entry.OutputSince = clock_.TickMs();
  if (set_) {
    set_->Modify(entry.Socket, blocked ? kReadable | EPOLLOUT : kReadable, Token(Kind::kClient, slot, entry.ConnectionId));
  }
}

void Listener::Recheck(int slot) {
  if (!tables_.IsClientSlot(slot)) return;
  TClientSlot& entry = tables_.Clients[static_cast<size_t>(slot)];
  if (!entry.InUse) {
    timers_.Disarm(slot);
    return;
  }
  FlushClient(slot);
  if (entry.CloseRequest) {
    CloseClient(slot);
    return;
  }
  timers_.Arm(slot, ClientDueTime(entry, state_->Limits(), Waits()));
}

void Listener::RescheduleAll() {
  for (int slot = 1; slot <= tables_.ClientEntries(); ++slot) {
    const TClientSlot& entry = tables_.Clients[static_cast<size_t>(slot)];
    if (entry.InUse) timers_.Arm(slot, ClientDueTime(entry, state_->Limits(), Waits()));
  }
}

void Listener::FireDueTimers(uint64_t now) {
  const ClientWaits waits = Waits();
  while (const std::optional<int> due = timers_.PopDue(now)) {
    const int slot = *due;
    TClientSlot& entry = tables_.Clients[static_cast<size_t>(slot)];
    if (!entry.InUse) continue;
    if (entry.CloseRequest) {
      CloseClient(slot);
      continue;
    }
    // The heap may hold an earlier time than the entry's own: it moved on since.
    const uint64_t dueAt = ClientDueTime(entry, state_->Limits(), waits);
    if (dueAt > now) {
      timers_.Arm(slot, dueAt);
      continue;
    }
    const bool notReading = entry.OutputBlocked && ElapsedMs(now, entry.OutputSince) > waits.sendWaitMs;
    if (!notReading && ReplyOverdue(entry, now, waits.replyWaitMs)) {
      // The daemon answers now; from here the client's own limits run again.
      entry.ReplyOwed = false;
      entry.LastActivity = now;
      Send(EventChannel::Client, event_code::kReplyOverdue, slot);
      Recheck(slot);
      continue;
    }
    CountClose(notReading ? CloseReason::kSendLimit : CloseReason::kIdle);
    CloseClient(slot);  // its idle limit ran out, or it did not take its frames in time
  }
}

void Listener::AcceptFailed(ListenPort port, uint64_t& restUntil) {
  restUntil = clock_.TickMs() + kAcceptRestMs;
  if (stats_) stats_->CountAcceptFailure(port);
}

void Listener::CountFullTableTime(uint64_t now) {
  if (!tableFullSince_) return;
  if (stats_) stats_->clientTableFullMs.fetch_add(ElapsedMs(now, *tableFullSince_), std::memory_order_relaxed);
  tableFullSince_ = now;
}

void Listener::CountClose(CloseReason reason) {
  if (stats_) stats_->CountClose(reason);
}

void Listener::CloseClient(int slot) {
  TClientSlot& entry = tables_.Clients[static_cast<size_t>(slot)];
  const bool inUse = entry.InUse;
  if (inUse) Send(EventChannel::Client, event_code::kDisconnect, slot);
  // What the socket still takes goes out before it closes; the rest is lost with the connection.
  if (!entry.Output.empty()) SendPending(entry.Socket, entry.Output);
  ::close(entry.Socket);
  entry.Socket = kNoSocket;
  entry.InUse = false;
  entry.Output.clear();
  entry.OutputBlocked = false;
  // A free entry keeps no frame's memory: a wave of large frames is not held by the table.
  Bytes().swap(entry.Client.Packet);
  Bytes().swap(entry.Client.RecvBuffer);
  timers_.Disarm(slot);
  if (!inUse) return;
  state_->RemoveConnection(entry.Client.Ip);
  freeClients_.Release(slot);
  CountFullTableTime(clock_.TickMs());
  tableFullSince_.reset();
  if (slot + 1 == tables_.ClientsInUseEnd()) tables_.SetClientsInUseEnd(freeClients_.HighestTaken() + 1);
  fullTableSeen_ = false;
}

// --- world servers

void Listener::AcceptOneServer() {
  const int slot = freeServers_.Lowest();
  if (slot == 0) return;  // the connection waits in the backlog
  bool shortage = false;
  std::optional<Accepted> accepted = AcceptFrom(tables_.Servers[0].Socket, shortage);
  const uint64_t now = clock_.TickMs();
  if (!accepted) {
    if (shortage) AcceptFailed(ListenPort::kWorld, serverAcceptRestUntil_);
    UpdatePorts(now);
    return;
  }
  const uint64_t id = lastServerId_ + 1;
  if (!Register(accepted->socket, kReadable, Token(Kind::kServer, slot, id))) {
    ::close(accepted->socket);
    AcceptFailed(ListenPort::kWorld, serverAcceptRestUntil_);
    UpdatePorts(now);
    return;
  }
  lastServerId_ = id;
  serverIds_[static_cast<size_t>(slot)] = id;
  serverWaitsToSend_[static_cast<size_t>(slot)] = false;
  freeServers_.Take(slot);
  TServerSlot& entry = tables_.Servers[static_cast<size_t>(slot)];
  entry.Socket = accepted->socket;
  entry.Server.Ip = std::move(accepted->ip);
  entry.CloseRequest = false;
  entry.Server.RecvBuffer.clear();
  entry.Server.Packet.clear();
  entry.Server.SendBuffer.clear();
  entry.Server.ServerIndex = -1;
  entry.InUse = true;
  Send(EventChannel::Server, event_code::kConnect, slot);
  AfterServerEvent(slot);
}

void Listener::ServeServer(int slot, bool read) {
  TServerSlot& entry = tables_.Servers[static_cast<size_t>(slot)];
  std::span<const uint8_t> bytes;
  // A link whose frames wait beyond the bound is not read further: its
  // buffer stays bounded, and the kernel's window slows the world down.
  if (read && entry.Server.RecvBuffer.size() < kWorldReadAhead) {
    const long got = ReceiveChunk(entry.Socket);
    if (got == 0) {
      CloseServer(slot);
      return;
    }
    if (got > 0) bytes = std::span<const uint8_t>(receiveBuffer_.data(), static_cast<size_t>(got));
  }
  const size_t index = static_cast<size_t>(slot);
  if (framesPass_[index] != pass_) {
    framesPass_[index] = pass_;
    framesInPass_[index] = 0;
  }
  const size_t budget = kWorldFramesPerPass - framesInPass_[index];
  const auto deliver = [&] {
    ++framesInPass_[index];
    Send(EventChannel::Server, event_code::kPacket, slot);
  };
  switch (ReceiveWorldBytes(entry.Server, bytes, deliver, budget)) {
    case WorldFrameOutcome::kCorrupt:
      CloseServer(slot);
      break;
    case WorldFrameOutcome::kMore:
      if (std::find(backlogged_.begin(), backlogged_.end(), slot) == backlogged_.end()) backlogged_.push_back(slot);
      break;
    case WorldFrameOutcome::kWait:
      break;
  }
}

void Listener::ServeBackloggedServers() {
  std::vector<int> links;
  links.swap(backlogged_);
  for (const int slot : links) {
    if (!tables_.Servers[static_cast<size_t>(slot)].InUse) continue;
    ServeServer(slot, false);
    AfterServerEvent(slot);
  }
}

void Listener::AfterServerEvent(int slot) {
  if (!tables_.IsServerSlot(slot)) return;
  TServerSlot& entry = tables_.Servers[static_cast<size_t>(slot)];
  if (!entry.InUse) return;
  if (entry.CloseRequest) {
    CloseServer(slot);
    return;
  }
  const size_t index = static_cast<size_t>(slot);
  const bool waits = !entry.Server.SendBuffer.empty();
  if (waits == serverWaitsToSend_[index] || !set_) return;
  serverWaitsToSend_[index] = waits;
  set_->Modify(entry.Socket, waits ? kReadable | EPOLLOUT : kReadable, Token(Kind::kServer, slot, serverIds_[index]));
}

void Listener::SendServerBacklog(int slot) {
  TServerSlot& entry = tables_.Servers[static_cast<size_t>(slot)];
  if (!SendPending(entry.Socket, entry.Server.SendBuffer)) CloseServer(slot);
}

void Listener::CloseServer(int slot) {
  TServerSlot& entry = tables_.Servers[static_cast<size_t>(slot)];
  const bool inUse = entry.InUse;
  if (inUse) Send(EventChannel::Server, event_code::kDisconnect, slot);
  // Whatever the socket still takes goes out before it closes; the rest is lost with the link.
  if (!entry.Server.SendBuffer.empty()) SendPending(entry.Socket, entry.Server.SendBuffer);
  entry.Server.SendBuffer.clear();
  entry.Server.RecvBuffer.clear();
  ::close(entry.Socket);
  entry.Socket = kNoSocket;
  entry.InUse = false;
  if (inUse) freeServers_.Release(slot);
  std::erase(backlogged_, slot);
}

}  // namespace korvex
