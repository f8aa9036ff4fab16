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

namespace {

// A slot noted once until the notes are taken, whichever table it is in.
template <typename Entry>
void Note(std::vector<Entry>& table, std::vector<int>& noted, int slot) {
  Entry& entry = table[static_cast<size_t>(slot)];
  if (entry.Noted) return;
  entry.Noted = true;
  noted.push_back(slot);
}

template <typename Entry>
void TakeNoted(std::vector<Entry>& table, std::vector<int>& noted, std::vector<int>& out) {
  out.clear();
  out.swap(noted);
  for (const int slot : out) table[static_cast<size_t>(slot)].Noted = false;
}

}  // namespace

void SlotTables::NoteClient(int slot) {
  if (IsClientSlot(slot)) Note(Clients, notedClients_, slot);
}

void SlotTables::TakeNotedClients(std::vector<int>& out) { TakeNoted(Clients, notedClients_, out); }

void SlotTables::NoteServer(int slot) {
  if (IsServerSlot(slot)) Note(Servers, notedServers_, slot);
}

void SlotTables::TakeNotedServers(std::vector<int>& out) { TakeNoted(Servers, notedServers_, out); }

}  // namespace korvex
