// The listener: owns every socket of both ports, admits or refuses clients,
// frames what arrives, enforces the client idle limits, closes connections and
// produces the timer tick. It runs its passes on a thread of its own (Start),
// or is served by the caller's loop on the thread that handles its events
// (StartInCallerLoop: no hand-over between threads at all). Either way every
// event goes to the sink, which returns only once the event has been handled;
// the slot tables are touched by the listener only between events.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/settings.h"
#include "net/address_blacklist.h"
#include "net/events.h"
#include "net/listener_state.h"
#include "net/poll_source.h"
#include "session/slots.h"

namespace korvex {

class Listener final : public PollSource {
 public:
  // The listening sockets bind to `bindAddress` (all local addresses by
  // default; tests pass the loopback address). A port of 0 takes a free one.
  Listener(SlotTables& tables, const TSettings& settings, const AddressBlacklist& blacklist, const Clock& clock,
           EventSink& sink, std::string bindAddress = "0.0.0.0", ServiceStats* stats = nullptr);
  // Stops the thread if it runs and closes every socket it opened.
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  void Start();
  // No thread: the caller waits on PrepareWait's descriptors and hands them to
  // ServeWait, on the thread that runs the sink. The first turn opens the ports.
  void StartInCallerLoop();
  int PrepareWait(std::vector<pollfd>& fds) override;
  void ServeWait(std::span<const pollfd> fds) override;
  // Ends the thread and waits for it. The sink must not hold it forever:
  // shut the main loop down first (or keep it running).
  void Stop();
  // Makes the current wait return at once; any thread.
  void Wake();

  bool Running() const { return running_.load(); }
  // The bound ports, once the listening sockets are ready (0 before).
  uint16_t ServerPort() const { return boundServerPort_.load(); }
  uint16_t ClientPort() const { return boundClientPort_.load(); }
  // Completed passes; lets tests know a whole pass has run.
  uint64_t Passes() const { return passes_.load(); }

 private:
  void ThreadMain();
  bool SetUp();
  bool OpenListeningSocket(int& socketOut, int port, std::atomic<uint16_t>& boundPort);
  void Pass();
  int PreparePass(std::vector<pollfd>& fds);
  void ServePass(std::span<const pollfd> fds);
  bool SetUpInCallerLoop();
  bool Guarded(const std::function<void()>& step);
  bool ShouldEnd() const;

  void ReceiveClient(int slot);
  void AdmitOneClient();
  void CloseClient(int slot);
  void ReceiveServer(int slot);
  // Hands the link's waiting frames on as far as its socket takes them.
  void SendServerBacklog(int slot);
  void AcceptOneServer();
  void CloseServer(int slot);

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

  int wakeFd_ = -1;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> running_{false};
  std::atomic<uint16_t> boundServerPort_{0};
  std::atomic<uint16_t> boundClientPort_{0};
  std::atomic<uint64_t> passes_{0};

  bool inCallerLoop_ = false;

  // The listener's own thread, or the caller loop's, only.
  bool setUp_ = false;
  std::vector<pollfd> passFds_;
  bool clientPortResting_ = false;  // this pass's choices, from the wait to the serving
  bool waitOnClientPort_ = false;
  bool waitOnServerPort_ = false;
  std::optional<ListenerState> state_;
  std::vector<uint8_t> receiveBuffer_;
  uint64_t clientAcceptRestUntil_ = 0;  // tick until which a port rests after a failed accept
  uint64_t serverAcceptRestUntil_ = 0;
  uint64_t lastConnectionId_ = 0;  // ids of admitted client connections count up from 1
};

}  // namespace korvex
