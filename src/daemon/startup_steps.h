// The start-up steps that call into other subsystems, one function each, in
// the order FormCreate runs them. Each does nothing until its subsystem exists.
#pragma once

#include <cstddef>

namespace korvex {

struct Daemon;

// Step 5: the six access lists, empty.
void CreateAccessLists(Daemon& d);
// Step 7: the per-account and per-address failed-attempt limiters.
void CreateLimiters(Daemon& d);
// After the settings are read: the Twofish cipher of guard reports, keyed with
// the first 4 bytes of [guard] Key. An empty key halts start-up when [ext]
// guard is on and leaves the cipher unkeyed when it is off.
void KeyGuardModuleCipher(Daemon& d);
// Step 10: the play-key table (10-second key lifetime) and the online registry.
void CreateKeyTables(Daemon& d);
// Step 13: database connection settings; no connection is opened yet.
void ConfigureDatabase(Daemon& d);
// Step 14: the statement templates of the account record.
void PrepareAccountStatements(Daemon& d);
// Step 15: the initial load of the access list files.
void LoadAccessListFiles(Daemon& d);
// Step 16: the client key schedule over d.settings.BlowfishKeyBytes.
void InitClientBlowfish(Daemon& d);
// Step 17: the 1024-bit client RSA key with its scrambled modulus, and the
// 512-bit key of the emulator-dialect link.
void GenerateRsaKeys(Daemon& d);
// Step 18: empties the world-server registry, loads it; returns its size.
size_t LoadWorldRegistry(Daemon& d);
// Step 20: the "Block all" cheater command.
void RunBlockAll(Daemon& d);
// Step 23: the listener.
void StartListener(Daemon& d);

}  // namespace korvex
