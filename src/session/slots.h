// The two connection slot tables shared by the listener and the event
// handlers. Entry 0 of each holds the listening socket; connections are known by
// their entry number. The listener writes a slot only while no event is being
// handled and the handlers only while they handle one, so nothing here is locked.
// Sized once, before the listener starts ([adv] MaxClients, [adv] MaxWorldServers).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "session/session.h"

namespace korvex {

// The sizes a table gets unless the daemon sizes it from its settings: tests
// and tools keep the classic 55 clients and 7 world servers.
inline constexpr int kClassicClientEntries = 55;
inline constexpr int kClassicServerEntries = 7;
inline constexpr int kNoSocket = -1;

struct TClientSlot {
  int Socket = kNoSocket;
  TClient Client;
  bool InUse = false;
  bool CloseRequest = false;
  uint64_t LastActivity = 0;  // tick count (ms) from which the idle limit of the client's turn counts
  // Unique for every accepted connection (never 0 for one in use): work done
  // for a connection answers it only while the entry still holds it.
  uint64_t ConnectionId = 0;
  // The daemon owes the client its next answer (a check in flight, a reply
  // held for a commit, a world's answer): the idle limits wait meanwhile, and
  // [adv] ReplyWait bounds the debt instead.
  bool ReplyOwed = false;
  uint64_t ReplyOwedSince = 0;  // tick count (ms) the debt began
  bool AwaitingFirst = false;
  bool ViaProxy = false;
  bool AddressKnown = false;
  // Frames sent to the client that its socket has not taken yet; the
  // listener puts them on the socket once the handler returns.
  Bytes Output;
  bool OutputBlocked = false;  // the socket did not take all of Output: the listener waits until it does
  uint64_t OutputSince = 0;    // tick count (ms) since which Output has waited for the socket
  bool Noted = false;        // on the table's list of changed entries
};

struct TServer {
  int32_t ServerIndex = -1;  // registry index this link is bound to; -1 while unbound
  std::string Ip;
  Bytes RecvBuffer;
  Bytes Packet;
  // Whole frames sent to the link that the kernel has not taken yet; the
  // listener hands them on as the world server reads. Bounded by the sender.
  Bytes SendBuffer;
};

struct TServerSlot {
  int Socket = kNoSocket;
  TServer Server;
  bool InUse = false;
  bool CloseRequest = false;
  bool Noted = false;  // on the table's list of changed entries
};

class SlotTables {
 public:
  SlotTables() : SlotTables(kClassicClientEntries, kClassicServerEntries) {}
  // Entries 1..clients and 1..servers hold connections; at least one of each.
  SlotTables(int clients, int servers) { Resize(clients, servers); }

  // Only while no connection is held: every entry starts free.
  void Resize(int clients, int servers);

  std::vector<TClientSlot> Clients;
  std::vector<TServerSlot> Servers;

  int ClientEntries() const { return static_cast<int>(Clients.size()) - 1; }
  int ServerEntries() const { return static_cast<int>(Servers.size()) - 1; }
  bool IsClientSlot(int slot) const { return slot >= 1 && slot < static_cast<int>(Clients.size()); }
  bool IsServerSlot(int slot) const { return slot >= 1 && slot < static_cast<int>(Servers.size()); }

  // No client entry from here on is in use: a loop over the connections may
  // stop here instead of walking thousands of free entries (the listener
  // takes the lowest free entry, so the ones in use stay near the front).
  // The listener keeps it as it admits and closes; a table it does not
  // serve (tests, tools) answers with the table's end.
  int ClientsInUseEnd() const { return clientsInUseEnd_ < 0 ? static_cast<int>(Clients.size()) : clientsInUseEnd_; }
  void SetClientsInUseEnd(int end) { clientsInUseEnd_ = end; }

  // A handler changed a client entry outside that client's own event: asked
  // to close it, paid the answer it owed, or queued frames for it. The
  // listener looks at noted entries before it waits again (their idle limit,
  // their close, their frames). Noting an entry twice notes it once.
  void NoteClient(int slot);
  // Asks the listener to close the client connection (after its frames).
  void CloseClient(int slot) {
    if (!IsClientSlot(slot)) return;
    Clients[static_cast<size_t>(slot)].CloseRequest = true;
    NoteClient(slot);
  }
  // Moves the noted entries, oldest first, into `out` (emptied first); the
  // list is empty afterwards and `out`'s old room serves the next notes.
  void TakeNotedClients(std::vector<int>& out);

  // The same for world-server links: frames left waiting for the socket, or
  // a close asked for outside the link's own event.
  void NoteServer(int slot);
  void TakeNotedServers(std::vector<int>& out);
  bool HasNotes() const { return !notedClients_.empty() || !notedServers_.empty(); }

 private:
  int clientsInUseEnd_ = -1;  // -1: not kept
  // Bounded by the tables: an entry is on its list once.
  std::vector<int> notedClients_;
  std::vector<int> notedServers_;
};

}  // namespace korvex
