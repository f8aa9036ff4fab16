// Start-up steps owned by other subsystems; each is wired here when its subsystem lands.
#include "daemon/startup_steps.h"

#include <stdexcept>

#include "crypto/twofish.h"
#include "daemon/daemon.h"
#include "daemon/startup_descriptors.h"
#include "db/setup.h"
#include "guard/cheaters.h"
#include "guard/list_files.h"
#include "session/session_keys.h"

namespace korvex {

void CreateAccessLists(Daemon&) {}  // the six lists are built with the Daemon, empty

void CreateLimiters(Daemon& d) {
  d.antiBrute.Configure(d.settings.AntiBruteAccount);
  d.antiBruteIp.Configure(d.settings.AntiBruteAddress);
}

void CreateKeyTables(Daemon&) {}  // both are built with the Daemon, empty, the key lifetime fixed at 10 s

void ConfigureDatabase(Daemon& d) {
  // The writer's outcomes are taken on the loop's thread, which serves the
  // sockets too: the replies they release go out between two socket events.
  ConfigureDatabase(d.db, d.settings, d.programDir, d.clock, d.log,
                    [&d] { d.loop.Post([&d] { d.db.TakeWriterOutcomes(); }); });
  // Account checks and reads run on the workers; what they find is applied
  // on the loop's thread like everything else.
  StartDatabaseWorkers(d.db, d.settings, d.programDir, d.clock,
                       [&d](std::function<void()> work) { d.loop.Post(std::move(work)); });
}
void PrepareAccountStatements(Daemon& d) { PrepareStatements(d.db, d.settings); }
void LoadAccessListFiles(Daemon& d) { LoadAccessLists(d.lists, d.settings, d.programDir, d.log, false); }

void KeyGuardModuleCipher(Daemon& d) {
  // With the guard off no report is held against a login, so a site that never
  // had the guard module may leave its key empty.
  if (d.settings.GuardKey.empty() && !d.settings.ExtGuard) return;
  if (d.settings.GuardKey.empty()) {
    d.log.WriteLog("Setting [guard] Key is empty; it must hold the guard module's key", kLogError);
    throw std::invalid_argument("empty guard key");
  }
  KeyGuardCipher(d.keys.guardCipher, d.settings.GuardKey);
}

// Throws for an empty key (possible only with C4 on): start-up then halts with the FormCreate error line.
void InitClientBlowfish(Daemon& d) { KeyClientCipher(d.keys, d.settings.BlowfishKeyBytes); }

void GenerateRsaKeys(Daemon& d) {
  if (!GenerateSessionRsaKeys(d.keys)) throw std::runtime_error("RSA key generation failed");
}
size_t LoadWorldRegistry(Daemon& d) {
  d.worlds.Clear();
  d.worlds.LoadServers(false);
  return d.worlds.GameServers.size();
}
void RunBlockAll(Daemon& d) { BlockAllCheaters(d.db, d.settings.Cheaters); }
void StartListener(Daemon& d) {
  d.transport.SetConnectionRoom(BudgetOpenFiles(d.settings, d.log));
  d.transport.StartListener(d.lists.BlackIps, d.settings.ListenAddress);
}

}  // namespace korvex
