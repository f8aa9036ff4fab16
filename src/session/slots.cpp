// Sizing the slot tables and the notes of changed client entries.
#include "session/slots.h"

#include <algorithm>

namespace korvex {

void SlotTables::Resize(int clients, int servers) {
  Clients.assign(static_cast<size_t>(std::max(clients, 1)) + 1, TClientSlot{});
  Servers.assign(static_cast<size_t>(std::max(servers, 1)) + 1, TServerSlot{});
  clientsInUseEnd_ = -1;
  notedClients_.clear();
  notedServers_.clear();
}

void SlotTables::NoteClient(int slot) {
  if (!IsClientSlot(slot)) return;
  TClientSlot& entry = Clients[static_cast<size_t>(slot)];
  if (entry.Noted) return;
  entry.Noted = true;
  notedClients_.push_back(slot);
}

void SlotTables::TakeNotedClients(std::vector<int>& out) {
  out.clear();
  out.swap(notedClients_);
  for (const int slot : out) Clients[static_cast<size_t>(slot)].Noted = false;
}

void SlotTables::NoteServer(int slot) {
  if (!IsServerSlot(slot)) return;
  TServerSlot& entry = Servers[static_cast<size_t>(slot)];
  if (entry.Noted) return;
  entry.Noted = true;
  notedServers_.push_back(slot);
}

void SlotTables::TakeNotedServers(std::vector<int>& out) {
  out.clear();
  out.swap(notedServers_);
  for (const int slot : out) Servers[static_cast<size_t>(slot)].Noted = false;
}

}  // namespace korvex
