// What korvex-load is asked to do: where the daemon listens, how many clients
// run which dialogue, for how long, and what to mix in.
#pragma once

#include <string>
#include <vector>

namespace korvex::load {

struct LoadOptions {
  std::string host = "127.0.0.1";
  int clientPort = 2106;
  int worldPort = 2104;
  int clients = 55;       // concurrent clients (the classic table's size)
  int count = 1000;       // dialogues per phase; 0 = bounded by seconds only
  double seconds = 60.0;  // time limit per phase
  // Dialogue starts per second, spread evenly over the clients that are free;
  // 0 = closed loop, every client starts its next dialogue at once.
  double rate = 0;
  // The clients' first dialogues start spread over this time: a herd of
  // connects in one instant overflows the daemon's listen backlog of 5.
  int rampMs = 250;
  int handshakeCount = -1;             // handshake-only dialogues; -1 = as count, 0 = skip that phase
  std::string accountPrefix = "load";  // client i logs in as prefix + (i + 1)
  std::string password;
  double wrongPassword = 0.0;  // share of logins sent with a wrong password, 0..1
  bool guard = false;          // wrap the login request in a guard packet
  int pid = 0;                 // the daemon's process id for CPU and memory; 0 = not measured
  int worldId = 1;
  std::string blowfishKeyHex;         // the client key; empty = the built-in one
  std::string zarnInitialKey;         // the emulator world's link key; empty = the built-in one
  std::string guardKey;               // the agreed guard key text; empty = the built-in one
  // Client i connects from its own address counted up from sourceNet.1:
  // sourceNet.1 to .254, then on into the next /24 (SourceAddress).
  std::string sourceNet = "127.0.1";
  int timeoutMs = 10000;              // per answer; generous on a loaded machine
  double rsaSeconds = 1.0;            // how long the RSA bound is measured
  // After the closed-loop full phase, a paced phase at this share of its rate
  // (0 = none), lasting about pacedSeconds: the latency an ordinary load sees.
  double pacedShare = 0;
  double pacedSeconds = 10.0;
  double startupMs = -1;  // measured by the caller; shown in the summary when >= 0
  // The daemon stores passwords as argon2id at this cost: the bound is then
  // the hash, measured on one core, and the handshake-only rate of a few
  // clients is taken alone and again beside a closed-loop login load.
  bool argon2id = false;
  int argon2MemoryKiB = 19456;
  int argon2Passes = 2;
  int daemonWorkers = 2;        // [db] Workers: each holds one hash's memory at most
  int besideClients = 15;       // handshake-only clients of that comparison (and of the lock phase); the others log in
  double besideSeconds = 10.0;  // each of its two phases
  // A lock phase instead of the usual phases: --beside-clients clients run
  // handshakes only and the others log in for lockPhaseSeconds, while this
  // command (through /bin/sh; the operator's own command line) runs
  // lockAfter seconds in, e.g. psql holding a table lock. Empty = none.
  std::string lockCommand;
  double lockAfter = 5.0;
  double lockPhaseSeconds = 15.0;
  // Each client waits this long before each request, as a player that far
  // away would before its request arrives: the daemon holds the connection
  // meanwhile.
  int rttMs = 0;
  // A login wave instead of the phases above: this many clients, one full
  // dialogue each, their connects spread over waveSpreadMs; run first with
  // no wait, then with rttMs. 0 = the usual phases.
  int wave = 0;
  int waveSpreadMs = 1000;
};

// The local address client `index` connects from: the index-th address after
// NET.0 that does not end in .0 or .255 (NET.1 ... NET.254, then the next /24).
std::string SourceAddress(const std::string& sourceNet, int index);

// Parses the command line. Returns the exit code to end with when parsing
// ends the program (help, bad option), or -1 to go on.
int ParseLoadOptions(int argc, char** argv, LoadOptions& options);

}  // namespace korvex::load
