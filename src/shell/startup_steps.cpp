// Start-up steps owned by other subsystems; each is wired here when its subsystem lands.
#include "shell/startup_steps.h"

#include "shell/daemon.h"

namespace korvex {

void CreateAccessLists(Daemon&) {}         // wired when the access lists land
void CreateLimiters(Daemon&) {}            // wired when the failed-attempt limiter lands
void CreateKeyTables(Daemon&) {}           // wired when the play-key table and online registry land
void ConfigureDatabase(Daemon&) {}         // wired when the query layer lands
void PrepareAccountStatements(Daemon&) {}  // wired when the query layer lands
void LoadAccessListFiles(Daemon&) {}       // wired when the access lists land
void InitClientBlowfish(Daemon&) {}        // wired when Blowfish lands
void GenerateRsaKeys(Daemon&) {}           // wired when the session cryptography lands
size_t LoadWorldRegistry(Daemon&) { return 0; }  // wired when the world-server registry lands
void RunBlockAll(Daemon&) {}               // wired when cheater management lands
void StartListener(Daemon&) {}             // wired when the listener thread lands

}  // namespace korvex
