// The listener: owns every socket of both ports, admits or refuses clients,
// frames what arrives, enforces the client idle limits, closes connections and
// produces the timer tick. It is a poll source: served by the main loop on the
// thread that handles its events (StartInCallerLoop: no hand-over between
// threads at all), or by a loop of its own on a thread of its own (Start).
// Either way every event goes to the sink, which returns only once the event
// has been handled; the slot tables are touched by the listener only between
// events.
//
// A pass costs what is ready and what is due, not the table's size: sockets
// wait in an epoll set, each client connection's next look (idle limit, owed
// answer, frames the socket has not taken) waits in a heap by due time,
// entries the handlers change outside their own event are noted in the
// tables, and the free entries and the connections per address are kept as
// they change.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/settings.h"
#include "net/address_blacklist.h"
#include "net/due_timers.h"
#include "net/events.h"
#include "net/free_entries.h"
#include "net/listener_state.h"
#include "net/main_loop.h"
#include "net/poll_source.h"
#include "session/slots.h"

namespace korvex {

// Frames of one world-server link handed over in one pass at most: each may
// be a database write, and no link may take a pass from the others.
inline constexpr size_t kWorldFramesPerPass = 64;
// Bytes of a link's input kept unframed at most; beyond this the listener
// stops reading that link until its frames have been handed over.
inline constexpr size_t kWorldReadAhead = 64 * 1024;
// Connections accepted for one readiness of a port at most. A loop that found
// many descriptors ready is busy and connections queue at its ports; an idle
// one takes one at a time and never asks the kernel in vain.
inline constexpr size_t kAcceptsPerTurn = 64;
// How long a client's frames may wait for a socket that does not take them.
inline constexpr uint64_t kClientSendWaitMs = 2000;

class Listener final : public PollSource {
 public:
  // The listening sockets bind to `bindAddress` (all local addresses by
  // default; tests pass the loopback address). A port of 0 takes a free one.
  Listener(SlotTables& tables, const TSettings& settings, const AddressBlacklist& blacklist, const Clock& clock,
           EventSink& sink, std::string bindAddress = "0.0.0.0", ServiceStats* stats = nullptr);
  // Stops the thread if it runs and closes every socket it opened.
  ~Listener() override;
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // A loop of its own on a thread of its own.
  void Start();
  // No thread: the caller's loop serves it (MainLoop::SetPollSource), on the
  // thread that runs the sink. The first pass opens the ports.
  void StartInCallerLoop();
  int BeforeWait(EpollSet& set) override;
  void OnReady(uint64_t token, uint32_t events, size_t readyInTurn) override;
  void Detach(EpollSet& set) override;
  // Ends the thread and waits for it. The sink must not hold it forever:
  // shut the main loop down first (or keep it running).
  void Stop();
  // Makes the current wait of its own thread return at once; any thread.
  void Wake();

  // A daemon that stops serving, on the thread that serves the listener and
  // never from inside one of its events. CloseClientPort closes the client
  // port's listening socket (no dialogue starts; those connected go on).
  // CloseAll closes every connection, each with its disconnect event, and
  // both ports; the listener then serves nothing more.
  void CloseClientPort();
  void CloseAll();
  // Client connections in use; the serving thread only.
  int ClientsConnected() const;
  // A listener that follows another hands out connection ids after the
  // other's, so a late answer for a connection of the first never matches
  // one of its own. Before its first pass.
  void ContinueIdsOf(const Listener& previous) {
    lastConnectionId_ = previous.lastConnectionId_;
    lastServerId_ = previous.lastServerId_;
  }

  bool Running() const { return running_.load(); }
  // The bound ports, once the listening sockets are ready (0 before).
  uint16_t ServerPort() const { return boundServerPort_.load(); }
  uint16_t ClientPort() const { return boundClientPort_.load(); }
  // Passes begun; once it has grown by two, a whole pass has run.
  uint64_t Passes() const { return passes_.load(); }

 private:
  enum class Kind : uint64_t { kClientPort = 1, kServerPort, kClient, kServer };

  bool SetUp();
  bool OpenListeningSocket(int& socketOut, int port, std::atomic<uint16_t>& boundPort, Kind kind);
  int Pass();
  void End();
  template <typename Step>
  bool Guarded(Step&& step);
  void Failed();
  bool ShouldEnd() const;

  static uint64_t Token(Kind kind, int slot, uint64_t generation);
  bool Register(int fd, uint32_t events, uint64_t token);

  // Clients. Up to `count` waiting connections, fewer when none is left.
  void AdmitClients(size_t count);
  // False when no connection was waiting (the port has nothing more).
  bool AdmitOneClient();
  void ReceiveClient(int slot);
  // After anything that may have changed the entry: its frames go out, a
  // close asked for is carried out, and its next look is scheduled.
  void Recheck(int slot);
  void FlushClient(int slot);
  void FireDueTimers(uint64_t now);
  void RescheduleAll();
  void CloseClient(int slot);
  void CloseListeningSocket(int& socket, bool& armed, std::atomic<uint16_t>& boundPort);
  void CountClose(CloseReason reason);
  // The time the client table has been full since it was last counted.
  void CountFullTableTime(uint64_t now);
  // Accept failed for want of descriptors or memory: the port rests a while.
  void AcceptFailed(ListenPort port, uint64_t& restUntil);
  ClientWaits Waits() const;

  // World servers.
  void AcceptOneServer();
  // Reads the link (when `read`) and hands over its frames, within this pass's bound.
  void ServeServer(int slot, bool read);
  void ServeBackloggedServers();
  void AfterServerEvent(int slot);
  void SendServerBacklog(int slot);
  void CloseServer(int slot);

  void DrainNotes();
  void UpdatePorts(uint64_t now);
  int WaitLimit(uint64_t now) const;

  // recv into the shared buffer: the byte count, or 0 when the peer closed or
  // the receive failed, or -1 when nothing was there after all.
  long ReceiveChunk(int socket);
  void Send(EventChannel channel, int code, int param) { sink_.Deliver(TransportEvent{channel, code, param}); }

  SlotTables& tables_;
  const TSettings& settings_;
  const AddressBlacklist& blacklist_;
  const Clock& clock_;
  EventSink& sink_;
  std::string bindAddress_;
  ServiceStats* stats_;

  std::unique_ptr<MainLoop> ownLoop_;  // Start's
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> running_{false};
  std::atomic<uint16_t> boundServerPort_{0};
  std::atomic<uint16_t> boundClientPort_{0};
  std::atomic<uint64_t> passes_{0};

  // The thread that serves it, only.
  EpollSet* set_ = nullptr;  // where its descriptors wait
  bool setUp_ = false;
  std::optional<ListenerState> state_;
  std::vector<uint8_t> receiveBuffer_;
  FreeEntries freeClients_;
  FreeEntries freeServers_;
  DueTimers timers_;
  std::vector<int> noted_;               // scratch for the tables' notes
  std::vector<uint64_t> serverIds_;      // by world-server slot: the connection's id
  std::vector<bool> serverWaitsToSend_;  // by world-server slot: waiting for the socket to take more
  std::vector<int> backlogged_;          // links with frames left beyond a pass's bound
  std::vector<uint64_t> framesPass_;     // by world-server slot: the pass its frame count is for
  std::vector<size_t> framesInPass_;     // by world-server slot: frames handed over in that pass
  uint64_t pass_ = 0;
  bool clientPortArmed_ = false;
  bool serverPortArmed_ = false;
  bool fullTableSeen_ = false;  // a client was found waiting while the table was full
  uint64_t clientAcceptRestUntil_ = 0;  // tick until which a port rests after a failed accept
  uint64_t serverAcceptRestUntil_ = 0;
  std::optional<uint64_t> tableFullSince_;  // every client entry has been in use since then
  uint64_t lastConnectionId_ = 0;  // ids of admitted client connections count up from 1
  uint64_t lastServerId_ = 0;
};

}  // namespace korvex
