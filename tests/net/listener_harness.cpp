// Loopback listener harness for the transport's integration tests.
#include "listener_harness.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace korvex::test {
namespace {

// This bounds every wait for an event or log line, and AdvanceAndSettle's wait for listener
// passes.
constexpr auto kPatience = std::chrono::seconds(10);

}  // namespace

// The 5-second receive timeout stops a read from blocking forever. A small receiveBuffer makes the
// server's sends back up sooner. A failed connect is recorded as a test failure, but construction
// still completes.
TestClient::TestClient(uint16_t port, int receiveBuffer) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval timeout{5, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  if (receiveBuffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
}

TestClient::~TestClient() { ::close(fd_); }

// MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising SIGPIPE, which
// would end the test process.
void TestClient::Send(const Bytes& bytes) {
  EXPECT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

// Loops because recv may return fewer bytes than asked. It returns false on close, error or
// timeout.
bool TestClient::ReadExactly(uint8_t* out, size_t size) {
  size_t got = 0;
  while (got < size) {
    const ssize_t n = ::recv(fd_, out + got, size - got, 0);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

// The little-endian header counts itself: 03 00 means one payload byte. A length below 2 or a
// short read gives an empty frame.
Bytes TestClient::ReadFrame() {
  Bytes frame(2);
  if (!ReadExactly(frame.data(), 2)) return {};
  const size_t length = frame[0] | (frame[1] << 8);
  if (length < 2) return {};
  frame.resize(length);
  if (!ReadExactly(frame.data() + 2, length - 2)) return {};
  return frame;
}

// Discards incoming bytes until the socket ends. EOF or ECONNRESET counts as closed; a timeout or
// other error does not.
bool TestClient::ClosedByPeer() {
  uint8_t byte;
  for (;;) {
    const ssize_t n = ::recv(fd_, &byte, 1, 0);
    if (n == 0) return true;
    if (n < 0) return errno == ECONNRESET;  // a time-out is not a close
  }
}

// Needs a length of at least 2 for the two header bytes; for example, length 5 gives 05 00
// followed by three fill bytes.
Bytes FrameOf(size_t length, uint8_t fill) {
  Bytes frame(length, fill);
  frame[0] = static_cast<uint8_t>(length & 0xFF);
  frame[1] = static_cast<uint8_t>(length >> 8);
  return frame;
}

// Port 0 lets the kernel choose free ports. The harness observes its own view so that log lines
// reach logLines_.
ListenerHarness::ListenerHarness() {
  settings.ServerPort = 0;
  settings.ServerExPort = 0;
  settings.ServerEnabled = true;
  view_.SetObserver(this);
}

ListenerHarness::~ListenerHarness() { Stop(); }

void ListenerHarness::StartWithoutWaiting() {
  // The harness is the listener's event sink, so every event passes through Deliver.
  listener_ = std::make_unique<Listener>(tables_, settings, blacklist, clock, *this, "127.0.0.1", &stats);
  listener_->Start();
}

void ListenerHarness::Start() {
  StartWithoutWaiting();
  ASSERT_TRUE(WaitForEvent({EventChannel::Client, event_code::kReady, 0}));
}

void ListenerHarness::Stop() {
  if (listener_) listener_->Stop();
}

// Handling comes before recording, so a waiter woken for this event also sees its handler's
// effects.
void ListenerHarness::Deliver(const TransportEvent& event) {
  dispatcher_.Handle(event);
  // Recorded once handled: a test that saw the event sees what its handler did.
  {
    std::lock_guard lock(mutex_);
    events_.push_back(event);
  }
  changed_.notify_all();
}

// If sendInit is set, the harness sends the 3-byte frame 03 00 00 and sets AwaitMore so the
// connection keeps reading.
void ListenerHarness::InitSession(int slot) {
  if (onClientConnect) onClientConnect(slot);
  if (!sendInit) return;
  sender_.SendFrameToClient(slot, Bytes{3, 0, 0x00});
  tables_.Clients[slot].Client.AwaitMore = true;
}

// The flags configured on the harness are applied to the slot after each packet, and the optional
// hook runs last.
void ListenerHarness::ClientPacket(int slot) {
  TClientSlot& entry = tables_.Clients[slot];
  {
    std::lock_guard lock(mutex_);
    clientPackets_.push_back(entry.Client.Packet);
  }
  entry.Client.AwaitMore = awaitAfterPacket;
  entry.CloseRequest = closeAfterPacket;
  if (oweAfterPacket) {
    entry.ReplyOwed = true;
    entry.ReplyOwedSince = clock.TickMs();
  }
  if (onClientPacket) onClientPacket(slot);
}

void ListenerHarness::ServerPacket(int slot) {
  {
    std::lock_guard lock(mutex_);
    serverPackets_.push_back(tables_.Servers[slot].Server.Packet);
  }
  if (onServerPacket) onServerPacket(slot);
}

void ListenerHarness::OnPaneLine(const PaneLine& line) {
  std::lock_guard lock(mutex_);
  logLines_.push_back(line.text);
}

// The predicate runs under mutex_ and is re-checked on each notify. The call returns false once
// kPatience passes.
bool ListenerHarness::WaitUntil(const std::function<bool()>& done) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, kPatience, done);
}

bool ListenerHarness::WaitForEvent(const TransportEvent& event, size_t count) {
  return WaitUntil([&] { return std::count(events_.begin(), events_.end(), event) >= static_cast<long>(count); });
}

bool ListenerHarness::WaitForLog(const std::string& line) {
  return WaitUntil([&] { return std::find(logLines_.begin(), logLines_.end(), line) != logLines_.end(); });
}

// Waits for two more listener passes after the clock moves: the pass already running may have read
// the old time, but the next one starts after the advance. The wait stops early if the listener
// stops or kPatience runs out.
void ListenerHarness::AdvanceAndSettle(uint32_t ms) {
  clock.Advance(ms);
  const uint64_t target = listener_->Passes() + 2;
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (listener_->Passes() < target && listener_->Running() && std::chrono::steady_clock::now() < deadline) {
    listener_->Wake();
    std::this_thread::yield();
  }
}

// Expects the n-th connection to be given slot n. It fails if any connect event does not arrive in
// time.
bool ListenerHarness::FillClientTable(std::vector<std::unique_ptr<TestClient>>& clients) {
  for (int i = 1; i <= tables_.ClientEntries(); ++i) {
    clients.push_back(std::make_unique<TestClient>(ClientPort()));
    if (!WaitForEvent({EventChannel::Client, event_code::kConnect, i})) return false;
  }
  return true;
}

// The accessors return copies taken under the lock, so callers can inspect them while the listener
// thread keeps appending.
std::vector<TransportEvent> ListenerHarness::Events() {
  std::lock_guard lock(mutex_);
  return events_;
}

size_t ListenerHarness::CountEvents(const TransportEvent& event) {
  std::lock_guard lock(mutex_);
  return static_cast<size_t>(std::count(events_.begin(), events_.end(), event));
}

std::vector<std::string> ListenerHarness::LogLines() {
  std::lock_guard lock(mutex_);
  return logLines_;
}

std::vector<Bytes> ListenerHarness::ClientPackets() {
  std::lock_guard lock(mutex_);
  return clientPackets_;
}

std::vector<Bytes> ListenerHarness::ServerPackets() {
  std::lock_guard lock(mutex_);
  return serverPackets_;
}

}  // namespace korvex::test
