// Start-up steps owned by other subsystems; each is wired here when its subsystem lands.
#include "shell/startup_steps.h"

#include "crypto/blowfish.h"
#include "guard/list_files.h"
#include "shell/daemon.h"

namespace korvex {

void CreateAccessLists(Daemon&) {}  // the six lists are built with the Daemon, empty

void CreateLimiters(Daemon& d) {
  d.antiBrute.Configure(d.settings.AntiBruteAccount);
  d.antiBruteIp.Configure(d.settings.AntiBruteAddress);
}

void CreateKeyTables(Daemon&) {}  // both are built with the Daemon, empty, the key lifetime fixed at 10 s

void ConfigureDatabase(Daemon&) {}         // wired when the query layer lands
void PrepareAccountStatements(Daemon&) {}  // wired when the query layer lands
void LoadAccessListFiles(Daemon& d) { LoadAccessLists(d.lists, d.settings, d.programDir, d.log, false); }

// Throws for an empty key (possible only with C4 on): start-up then halts with the FormCreate error line.
void InitClientBlowfish(Daemon& d) { BlowfishInit(d.settings.BlowfishKeyBytes, d.clientKeySchedule); }

void GenerateRsaKeys(Daemon&) {}           // wired when the session cryptography lands
size_t LoadWorldRegistry(Daemon&) { return 0; }  // wired when the world-server registry lands
void RunBlockAll(Daemon&) {}               // wired when cheater management lands
void StartListener(Daemon&) {}             // wired when the listener thread lands

}  // namespace korvex
