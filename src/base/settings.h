// The process-wide settings record, read from Korvex.ini at start-up. Apart
// from the run-time flags at the end, it changes only on the main thread: the
// menu's [adv] test, the start-up corrections, and a reload, which replaces
// the keys the table marks live.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "base/bytes.h"

namespace korvex {

// The built-in client Blowfish key: the one stock game clients carry.
inline constexpr const char* kDefaultBlowfishKey = "6b60cb5b82ce90b1cc2b6c556c6c6c6c";
// The initial link key that emulator-dialect world servers are built with.
inline constexpr const char* kDefaultZarnInitialKey = "_;v.]05-31!|+-%xT!^[$";

// The range of the argon2id cost settings ([password] Argon2Memory in KiB,
// Argon2Passes). The upper ends also bound what a stored hash may ask for
// before it is verified, so a hash written by another tool cannot make a
// worker allocate or compute without limit.
inline constexpr int kArgon2MinMemoryKiB = 7168;
inline constexpr int kArgon2MaxMemoryKiB = 262144;
inline constexpr int kArgon2MaxPasses = 16;
// The range of [password] Argon2CheckLimit: how many times the work of a hash
// at the configured cost one stored hash may ask for.
inline constexpr int kArgon2MaxCheckLimit = 128;

struct LimiterSettings {
  int Interval = 60;  // seconds
  int Penalty = 180;  // seconds
  int MaxAttempts = 5;
};

struct TSettings {
  // [Main]
  int ServerPort = 2104;
  int ServerExPort = 2106;
  std::string ListenAddress = "0.0.0.0";          // both listening sockets bind here
  std::string BlowfishKey = kDefaultBlowfishKey;  // the text as read
  std::string Title;

  // [admin]
  std::string AdminPassword;
  std::string AdminIp = "*";

  // [ext]
  bool ExtMask = false;
  bool ExtHbind = false;
  bool ExtGuard = false;
  bool ExecLogin = false;
  std::string Md5Password;  // "0" reads as empty; empty = scheme off

  // [adv]
  bool Eula = true;
  bool Test = false;  // toggled from the menu at run time
  std::string TestServers = ",,";
  bool C4 = false;
  bool C1Msg = true;
  std::string Proxy;
  int MaxConnectionsPerIP = 3;
  int MaxClients = 4096;      // client connection entries
  int MaxWorldServers = 32;   // world-server connection entries
  int ListenBacklog = 1024;  // pending connections each listening socket holds before accept
  int ReplyWait = 15;       // seconds the daemon may owe a client its answer before it refuses
  int StopWait = 30;        // seconds a stop may take for the queued database writes
  bool AntiDos = false;
  bool AntiBrute = false;
  bool AntiBruteIP = false;
  bool Md5Simple = false;
  bool Sha1 = false;
  bool LRKey = false;
  bool GameProxyMasterStatus = true;
  // Agreed with the guard module: LRKey block unscramble.
  int LRKeyInit = 0x5A;
  int LRKeyStepEven = 0x13;
  int LRKeyStepOdd = 0x2B;

  // [ZarnJ]
  std::string ZarnIp;  // lower-cased masks; "*" all, empty none
  int ZarnProtocol = 259;
  bool ZarnFixedPorts = true;
  std::string ZarnInitialKey = kDefaultZarnInitialKey;

  // [mssql]
  std::string MssqlUser = "sa";
  std::string MssqlPassword;
  std::string MssqlServer;  // empty: 127.0.0.1; given, it also makes ODBC the default engine
  std::string MssqlDatabase = "zarndb";
  int SlowQuery = 100;  // milliseconds

  // [db]
  std::string DbEngine;              // sqlite | postgresql | mariadb | odbc; empty: odbc with [mssql] server given, else sqlite
  std::string DbPath = "korvex.db";  // relative to the program directory
  std::string DbDialect = "mssql";   // mssql | postgresql (odbc only)
  std::string DbConnectionString;
  int DbWorkers = 2;      // threads that check accounts and read the database
  int DbWorkQueue = 16384;  // jobs waiting for them at most: a memory bound far above a login wave

  // [tables]
  std::string ServerTable = "server";

  // [password] argon2id: off keeps the older forms as they are
  bool Argon2id = false;
  int Argon2MemoryKiB = 19456;  // OWASP's first choice: 19 MiB, 2 passes, 1 lane
  int Argon2Passes = 2;
  int Argon2CheckLimit = 4;  // a stored hash costs at most this many configured hashes

  // [guard]
  std::string ClientCRC;
  std::string GuardCRC;
  std::string TraderCRC;
  int TraderAdv = 0;
  int GuardMode = 0;
  int MaxWin = 0;
  bool HMaxWin = false;
  int Cheaters = 0;
  int AutobanSeconds = 0;
  bool HotToBlack = false;
  bool OldWithoutClient = false;
  // Agreed with the guard module.
  std::string GuardKey = "KrVx";       // first 4 bytes are the Twofish key material
  uint32_t ReportMagic = 0x4B525658u;  // check word D
  uint32_t TraderKey = 0x5A3C96u;      // 24-bit trader token constant

  // [log]
  bool LogAuth = true;
  bool LogGuard = true;
  bool LogAll = false;
  bool LogDb = false;
  int LogKeepDays = 30;  // day files older than this are deleted at the roll-over; 0 keeps them all

  // [AntiBrute], [AntiBruteIP]
  LimiterSettings AntiBruteAccount;
  LimiterSettings AntiBruteAddress;

  // [Online]
  double Multiplier = 1.0;
  int UserCountSeconds = 0;  // 0 = off
  int OnlineInterval = 30;   // seconds

  // [adv]
  bool AutoReloadFiles = false;
  int AutoReloadServers = 0;  // seconds; 0 = off

  // [metrics] the HTTP endpoint for dashboards; off while Port is 0
  int MetricsPort = 0;
  std::string MetricsAddress = "127.0.0.1";

  // [standby] two daemons on one PostgreSQL database, one serving at a time
  bool StandbyEnabled = false;
  std::string StandbyLockName = "korvex";  // the lock's key is derived from it
  int StandbyFenceMs = 3000;  // the active stops serving when it cannot show it holds the lock for this long
  int StandbyDrainSeconds = 20;  // a step-down waits this long at most for the dialogues in flight

  // [cheats] 1..15 (index 0 unused)
  std::array<int, 16> CheatWeight{0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

  // Run-time flags. The listener thread reads Terminating and ServerEnabled.
  std::atomic<bool> DebugMode{false};
  std::atomic<bool> Terminating{false};
  std::atomic<bool> ServerEnabled{false};

  // Derived at start-up: decoded Blowfish key (16 bytes, any length with C4).
  Bytes BlowfishKeyBytes;
};

}  // namespace korvex
