// A listener on loopback with free ports, an event recorder in place of the
// main thread, a clock the test moves, and a plain TCP client. Everything the
// recorder does runs on the listener thread while it waits, as the main thread's
// handlers would; the test thread reads only what the recorder copied under its lock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/clock.h"
#include "base/log.h"
#include "base/operator_view.h"
#include "fake_blacklist.h"
#include "net/dispatch.h"
#include "net/events.h"
#include "net/frame_send.h"
#include "net/listener.h"
#include "session/slots.h"

namespace korvex::test {

// A clock two threads may share: the test moves it, the listener reads it.
class SharedFakeClock final : public Clock {
 public:
  uint64_t TickMs() const override { return tick_.load(); }
  int64_t WallMs() const override { return 1'797'416'429'000 + static_cast<int64_t>(tick_.load()); }
  LocalDateTime Now() const override { return LocalDateTime{2026, 12, 16, 10, 20, 30, 0, 3}; }
  void Advance(uint64_t ms) { tick_ += ms; }

 private:
  std::atomic<uint64_t> tick_{1000};
};

// A blocking loopback TCP client whose reads give up after a few seconds.
class TestClient {
 public:
  // A receive buffer of `receiveBuffer` bytes when not 0: a client that
  // stops reading then stops the daemon's sends soon.
  explicit TestClient(uint16_t port, int receiveBuffer = 0);
  ~TestClient();
  TestClient(const TestClient&) = delete;
  TestClient& operator=(const TestClient&) = delete;

  void Send(const Bytes& bytes);
  // One whole frame (length bytes included), or empty on close or time-out.
  Bytes ReadFrame();
  // True when the daemon closed the connection (reads end of stream).
  bool ClosedByPeer();

 private:
  bool ReadExactly(uint8_t* out, size_t size);
  int fd_ = -1;
};

Bytes FrameOf(size_t length, uint8_t fill = 0x11);

class ListenerHarness final : public EventSink, public TransportHandlers, public OperatorViewObserver {
 public:
  ListenerHarness();
  ~ListenerHarness() override;

  // Starts the listener and waits for both ports to be ready.
  void Start();
  void StartWithoutWaiting();
  void Stop();

  // Waits (bounded) until `count` events equal to `event` were delivered.
  bool WaitForEvent(const TransportEvent& event, size_t count = 1);
  bool WaitForLog(const std::string& line);
  // Moves the clock and waits until the listener has run two whole passes since.
  void AdvanceAndSettle(uint32_t ms);
  // Connects until all client entries are taken, waiting for each connect
  // event; false when one does not come. The caller keeps the clients.
  bool FillClientTable(std::vector<std::unique_ptr<TestClient>>& clients);
  std::vector<TransportEvent> Events();
  std::vector<std::string> LogLines();
  size_t CountEvents(const TransportEvent& event);

  // Copies of the packets handed over, per channel.
  std::vector<Bytes> ClientPackets();
  std::vector<Bytes> ServerPackets();

  uint16_t ClientPort() const { return listener_->ClientPort(); }
  uint16_t ServerPort() const { return listener_->ServerPort(); }
  bool ListenerRunning() const { return listener_->Running(); }
  uint64_t Passes() const { return listener_->Passes(); }
  // For handlers only (they run while the listener waits).
  FrameSender& Sender() { return sender_; }
  int SlotSocket(int slot) const { return tables_.Clients[slot].Socket; }
  bool SlotOutputBlocked(int slot) const { return tables_.Clients[slot].OutputBlocked; }
  // Memory an entry keeps for frames: the last packet's and the partial frame's.
  size_t SlotFrameBytes(int slot) const {
    return tables_.Clients[slot].Client.Packet.capacity() + tables_.Clients[slot].Client.RecvBuffer.capacity();
  }
  const TServerSlot& ServerSlot(int slot) const { return tables_.Servers[slot]; }
  int ClientEntries() const { return tables_.ClientEntries(); }
  // Sizes the tables; before Start only.
  void SizeTables(int clients, int servers) { tables_.Resize(clients, servers); }

  // Set before Start; run on the listener thread as handlers would.
  bool sendInit = true;                           // the connect answers with a 3-byte frame and awaits more
  bool awaitAfterPacket = true;                   // a packet is answered with "more expected"
  bool closeAfterPacket = false;                  // a packet asks for the connection to be closed
  bool oweAfterPacket = false;                    // a packet's answer is owed (worked out later)
  std::function<void(int slot)> onServerPacket;   // after a world-server packet was recorded
  std::function<void(int slot)> onClientConnect;  // before the connect is answered
  std::function<void(int slot)> onClientPacket;   // after a client packet was recorded and answered
  TSettings settings;
  FakeBlacklist blacklist;
  SharedFakeClock clock;
  ServiceStats stats;  // what the listener counts

  uint64_t Closes(CloseReason reason) const { return stats.clientCloses[static_cast<size_t>(reason)].load(); }

  // EventSink
  void Deliver(const TransportEvent& event) override;
  // TransportHandlers
  void InitSession(int slot) override;
  void ClientPacket(int slot) override;
  void ServerConnect(int) override {}
  void ServerDisconnect(int) override {}
  void ServerPacket(int slot) override;
  void Timer() override {}
  // OperatorViewObserver
  void OnPaneLine(const PaneLine& line) override;

 private:
  bool WaitUntil(const std::function<bool()>& done);

  SlotTables tables_;
  OperatorView view_;
  EventLog log_{clock, view_};
  uint32_t served_ = 0;
  EventDispatcher dispatcher_{DispatchDeps{tables_, settings, log_, view_, clock, served_}, *this};
  FrameSender sender_{tables_, log_};
  std::unique_ptr<Listener> listener_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<TransportEvent> events_;
  std::vector<std::string> logLines_;
  std::vector<Bytes> clientPackets_;
  std::vector<Bytes> serverPackets_;
};

}  // namespace korvex::test
