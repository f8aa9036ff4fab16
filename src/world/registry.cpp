// Loading, printing and looking up world servers, and the send path to them.
#include "world/registry.h"

#include <fmt/format.h>

#include "base/text.h"

namespace korvex {

namespace {

// Bytes up to and including space, which covers control characters, are trimmed from both ends
// before sanitising. For example, "  Alpha \n" becomes "Alpha". A name left empty becomes
// "Unknown".
std::string CleanName(const std::string& raw) {
  size_t begin = 0;
  size_t end = raw.size();
  while (begin < end && static_cast<unsigned char>(raw[begin]) <= ' ') ++begin;
  while (end > begin && static_cast<unsigned char>(raw[end - 1]) <= ' ') --end;
  std::string name = SanitizeText(std::string_view(raw).substr(begin, end - begin));
  return name.empty() ? "Unknown" : name;
}

bool InTestList(const std::string& testServers, int64_t id) {
  // Ids match only as ",id,". For example, a setting of ",3,7," marks 3 and 7, while "3,7" marks
  // neither.
  return testServers.find(fmt::format(",{},", id)) != std::string::npos;
}

// The columns every load refreshes. Read whole before the entry is touched,
// so a row with a missing column leaves no half-filled entry behind.
struct RowValues {
  std::string name;
  TServerAddr addr;
  int32_t port;
  std::string innerIp;
  double multiplier;
};

// Every column is read before Apply runs. name, ip, port and inner_ip must exist.
// online_multiplier is optional and defaults to 1.0.
RowValues ReadRow(const ResultSet& rows) {
  RowValues v;
  v.name = CleanName(rows.AsText("name"));
  v.addr = ParseServerAddr(rows.AsText("ip"));
  v.port = static_cast<int32_t>(rows.AsInteger("port"));
  v.innerIp = rows.AsText("inner_ip");
  v.multiplier = rows.HasColumn("online_multiplier") ? rows.AsFloat("online_multiplier") : 1.0;
  return v;
}

// Apply leaves Id, MasterId, Test, the slot and the cipher alone, so a reload never disturbs a
// live link.
void Apply(TGameServer& entry, RowValues&& v) {
  entry.Name = std::move(v.name);
  entry.Addr = std::move(v.addr);
  entry.Port = v.port;
  entry.InnerIp = std::move(v.innerIp);
  entry.OnlineMultiplier = v.multiplier;
}

}  // namespace

WorldRegistry::WorldRegistry(QueryLayer& db, const TSettings& settings, EventLog& log)
    : db_(db), settings_(settings), log_(log) {}

void WorldRegistry::Clear() {
  GameServers.clear();
  TestServerCount = 0;
}

void WorldRegistry::LoadServers(bool quiet) {
  // This read is synchronous; if the query fails, the registry is left unchanged.
  if (db_.QuerySelect(StatementId::SEL_Servers)) ApplyServers(db_.Result(), quiet);
}

void WorldRegistry::ReloadServers(bool quiet) {
  // The callback captures this, so the registry must outlive the pending read.
  const bool submitted = db_.ReadAsync(StatementId::SEL_Servers, {}, [this, quiet](std::optional<ResultSet> rows) {
    if (!rows) return;
    try {
      ApplyServers(*rows, quiet);
    } catch (const std::exception&) {
      log_.ReportError("LoadServers", 0);
    }
  });
  if (!submitted) log_.WriteLog("World-server reload skipped: the database workers are busy", kLogError);
}

void WorldRegistry::RebuildServers(std::function<void(bool)> done) {
  const bool submitted = db_.ReadAsync(StatementId::SEL_Servers, {}, [this, done](std::optional<ResultSet> rows) {
    bool rebuilt = false;
    // Clear runs only once non-empty rows have arrived, so a failed or empty read keeps the
    // current entries.
    if (rows && !rows->IsEmpty()) {
      try {
        Clear();
        ApplyServers(*rows, true);
        rebuilt = true;
      } catch (const std::exception&) {
        log_.ReportError("LoadServers", 0);
      }
    }
    done(rebuilt);
  });
  // When the read cannot be submitted, done(false) runs at once, before RebuildServers returns.
  if (!submitted) done(false);
}

void WorldRegistry::ApplyServers(ResultSet& rows, bool quiet) {
  // A first load is detected by an empty registry, so a load after Clear fills it anew.
  const bool firstLoad = GameServers.empty();
  if (rows.IsEmpty()) return;
  for (; !rows.Eof(); rows.Next()) {
    const int64_t id = rows.AsInteger("id");
    if (firstLoad) {
      TGameServer entry;
      // The id is stored modulo 256, so ids 1 and 257 share Id 1. Test is set when kind equals 16
      // or the id is in the settings' test list.
      entry.Id = static_cast<uint8_t>(id & 0xFF);
      entry.MasterId = rows.HasColumn("master_id") ? static_cast<int32_t>(rows.AsInteger("master_id")) : 0;
      entry.Test = rows.AsInteger("kind") == 16 || InTestList(settings_.TestServers, id);
      Apply(entry, ReadRow(rows));
      GameServers.push_back(std::move(entry));
    } else {
      // On a reload, ids outside 0–255 and ids not yet known are skipped, so a reload never adds
      // worlds.
      const int index = FindServer(id < 0 || id > 255 ? -1 : static_cast<int>(id));
      if (index < 0) continue;
      Apply(GameServers[static_cast<size_t>(index)], ReadRow(rows));
    }
  }
  rows.Close();
  if (firstLoad) {
    // Masters and test counts are worked out only on a first load; a reload never changes MasterId
    // or Test.
    ResolveMasters();
    TestServerCount = 0;
    for (TGameServer& entry : GameServers) {
      // A world with a resolved master takes the master's Test flag in place of its own.
      if (entry.MasterIndex >= 0) entry.Test = GameServers[static_cast<size_t>(entry.MasterIndex)].Test;
      if (entry.Test) ++TestServerCount;
    }
  }
  if (!quiet) {
    for (const TGameServer& entry : GameServers) PrintServer(entry);
  }
}

void WorldRegistry::PrintServer(const TGameServer& entry) {
  std::string line = fmt::format("Server #{}: Name = [{}], IP = [{}], Inner IP = [{}], Port = {}", entry.Id, entry.Name,
                                 FormatServerAddr(entry.Addr), entry.InnerIp, entry.Port);
  if (entry.MasterIndex >= 0) line += fmt::format(", Master = {}", entry.MasterId);
  log_.WriteLog(line, kLogWorld);
}

int WorldRegistry::FindServer(int id) const {
  // The search is linear and returns the first entry with a matching Id.
  if (id < 0 || id > 255) return -1;
  for (size_t i = 0; i < GameServers.size(); ++i) {
    if (GameServers[i].Id == id) return static_cast<int>(i);
  }
  return -1;
}

bool WorldRegistry::Linked(const TGameServer& entry) const {
  // A link marked for closing is as good as gone: nothing sent on it arrives.
  return entry.Slot != -1 && (!sender_ || sender_->LinkOpen(entry.Slot));
}

int WorldRegistry::ServingServer(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= GameServers.size()) return -1;
  const TGameServer* entry = &GameServers[static_cast<size_t>(index)];
  if (entry->MasterIndex >= 0) {
    // With GameProxyMasterStatus off, a world that has a master must itself be linked. In either
    // case its traffic goes to the master, which must be linked.
    if (!settings_.GameProxyMasterStatus && !Linked(*entry)) return -1;
    index = entry->MasterIndex;
    entry = &GameServers[static_cast<size_t>(index)];
  }
  return Linked(*entry) ? index : -1;
}

void WorldRegistry::ResolveMasters() {
  for (size_t i = 0; i < GameServers.size(); ++i) {
    TGameServer& entry = GameServers[i];
    // Each entry is reset first; a master is the first other entry whose Id equals MasterId, and
    // an entry never becomes its own master.
    entry.MasterIndex = -1;
    if (entry.MasterId <= 0) continue;
    for (size_t j = 0; j < GameServers.size(); ++j) {
      if (j != i && GameServers[j].Id == entry.MasterId) {
        entry.MasterIndex = static_cast<int32_t>(j);
        break;
      }
    }
  }
}

void WorldRegistry::SendToServer(const Bytes& payload, int index) {
  if (payload.empty()) return;
  if (index < 0 || static_cast<size_t>(index) >= GameServers.size()) {
    log_.WriteLog("Invalid Server Index", kLogError);
    return;
  }
  const TGameServer& entry = GameServers[static_cast<size_t>(index)];
  Bytes wire = payload;
  if (entry.IsZarnJ) {
    // The seal pads to a multiple of 8, Blowfish's block size. For example, a 5-byte payload grows
    // to 9 bytes, then to 16, with the XorSum in the last 4.
    wire = SealLinkPayload(payload);
    BlowfishEncryptInPlace(wire.data(), wire.size(), entry.Cipher);
  }
  // Entries without a slot, or a registry without a sender, drop the payload silently.
  if (entry.Slot == -1 || !sender_) return;
  sender_->SendServerFrame(entry.Slot, wire);
}

int WorldRegistry::ConnectedCount() const {
  int count = 0;
  // Every entry holding a slot is counted, including those whose link is closing.
  for (const TGameServer& entry : GameServers) count += entry.Slot != -1 ? 1 : 0;
  return count;
}

}  // namespace korvex
