// Command line of korvex-load.
#include "load_options.h"

#include <CLI/CLI.hpp>

namespace korvex::load {

std::string SourceAddress(const std::string& sourceNet, int index) {
  // NET is three octets a.b.c: count through c and on into the octet before it.
  const size_t lastDot = sourceNet.rfind('.');
  const std::string front = lastDot == std::string::npos ? sourceNet : sourceNet.substr(0, lastDot);
  const int third = lastDot == std::string::npos ? 0 : std::stoi(sourceNet.substr(lastDot + 1));
  return front + "." + std::to_string(third + index / 254) + "." + std::to_string(index % 254 + 1);
}

// Fills `o` in place, so any option not given keeps its value from the LoadOptions initialisers.
int ParseLoadOptions(int argc, char** argv, LoadOptions& o) {
  CLI::App app{"korvex-load: concurrent game-client logins against a running korvexd (loopback only)"};
  // A later option overrides an earlier one, so that a script's defaults can be overridden after them.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.add_option("--host", o.host, "Daemon address (loopback)")->capture_default_str();
  app.add_option("--port", o.clientPort, "Client port (ServerExPort)")->capture_default_str();
  app.add_option("--world-port", o.worldPort, "World-server port (ServerPort)")->capture_default_str();
  // CLI::Range includes both ends, so 1 and 5000 are accepted. A value outside the range makes
  // parse throw, and the error is returned as an exit code below.
  app.add_option("--clients", o.clients, "Concurrent clients")->check(CLI::Range(1, 5000))->capture_default_str();
  // NonNegativeNumber lets 0 through, which makes the phase end on --seconds alone.
  app.add_option("--count", o.count, "Dialogues per phase (0: until --seconds)")
      ->check(CLI::NonNegativeNumber)
      ->capture_default_str();
  app.add_option("--seconds", o.seconds, "Time limit per phase")->check(CLI::Range(0.1, 3600.0))->capture_default_str();
  // The lower end of 0.0 keeps the closed loop reachable.
  app.add_option("--rate", o.rate, "Dialogue starts per second (0: each client starts its next at once)")
      ->check(CLI::Range(0.0, 1e6))
      ->capture_default_str();
  app.add_option("--ramp-ms", o.rampMs, "Spread the clients' first dialogues over this time")
      ->check(CLI::Range(0, 600000))
      ->capture_default_str();
  // The range starts at -1 so that the sentinel meaning "as --count" is accepted.
  app.add_option("--handshake-count", o.handshakeCount, "Handshake-only dialogues (-1: as --count, 0: skip)")
      ->check(CLI::Range(-1, 100000000))
      ->capture_default_str();
  app.add_option("--account-prefix", o.accountPrefix, "Client i logs in as PREFIX<i+1>")->capture_default_str();
  // Without --password the parse fails: the accounts' password has no default.
  app.add_option("--password", o.password, "The accounts' password")->required();
  app.add_option("--wrong-password", o.wrongPassword, "Share of logins sent with a wrong password (0..1)")
      ->check(CLI::Range(0.0, 1.0))
      ->capture_default_str();
  // Flags take no value; giving one sets the field to true.
  app.add_flag("--guard", o.guard, "Wrap each login request in a guard packet");
  // No range check is made here; 0, the struct's initial value, means the daemon is not measured.
  app.add_option("--pid", o.pid, "The daemon's pid, for its CPU seconds and peak RSS");
  app.add_option("--world-id", o.worldId, "The world the emulator world serves and clients play on")
      ->check(CLI::Range(1, 255))
      ->capture_default_str();
  // These three keys show no default in the help because empty means the built-in value.
  app.add_option("--blowfish-key", o.blowfishKeyHex, "Client Blowfish key in hex (default: the built-in one)");
  app.add_option("--zarn-key", o.zarnInitialKey, "Emulator world initial link key (default: the built-in one)");
  app.add_option("--guard-key", o.guardKey, "Agreed guard key text (default: the built-in one)");
  app.add_option("--source-net", o.sourceNet,
                 "Client i connects from NET.<i+1> (three octets; past .254 on into the next /24s)")
      ->capture_default_str();
  app.add_option("--rtt-ms", o.rttMs, "Each client waits this long before each request (a distant player)")
      ->check(CLI::Range(0, 10000))
      ->capture_default_str();
  // Any value above 0 replaces the usual phases with the two waves.
  app.add_option("--wave", o.wave,
                 "Run a login wave of this many clients (one dialogue each) instead of the phases: first with no "
                 "wait, then with --rtt-ms")
      ->check(CLI::Range(0, 5000))
      ->capture_default_str();
  app.add_option("--wave-spread-ms", o.waveSpreadMs, "The wave's connects start spread over this time")
      ->check(CLI::Range(0, 600000))
      ->capture_default_str();
  app.add_option("--timeout-ms", o.timeoutMs, "Wait per answer")->check(CLI::Range(100, 600000))->capture_default_str();
  app.add_option("--rsa-seconds", o.rsaSeconds, "How long the RSA bound is measured")
      ->check(CLI::Range(0.1, 60.0))
      ->capture_default_str();
  app.add_option("--paced-share", o.pacedShare,
                 "After the full phase, a paced phase at this share of its rate (0: none)")
      ->check(CLI::Range(0.0, 1.0))
      ->capture_default_str();
  app.add_option("--paced-seconds", o.pacedSeconds, "Length of the paced phase")
      ->check(CLI::Range(1.0, 3600.0))
      ->capture_default_str();
  app.add_option("--startup-ms", o.startupMs, "Daemon start-up time measured by the caller (shown in the summary)");
  // Besides this flag, the argon2 cost options and --daemon-workers describe the daemon's
  // configuration; they do not change it.
  app.add_flag("--argon2id", o.argon2id,
               "The daemon stores passwords as argon2id: measure the hash alone, and handshakes beside logins");
  app.add_option("--argon2-memory", o.argon2MemoryKiB, "The daemon's [password] Argon2Memory (KiB)")
      ->check(CLI::Range(8, 4194304))
      ->capture_default_str();
  app.add_option("--argon2-passes", o.argon2Passes, "The daemon's [password] Argon2Passes")
      ->check(CLI::Range(1, 64))
      ->capture_default_str();
  app.add_option("--daemon-workers", o.daemonWorkers, "The daemon's [db] Workers (for its memory target)")
      ->check(CLI::Range(1, 64))
      ->capture_default_str();
  app.add_option("--beside-clients", o.besideClients,
                 "With --argon2id or --lock-command: handshake-only clients measured beside the logins of the others")
      ->check(CLI::Range(1, 1000))
      ->capture_default_str();
  app.add_option("--beside-seconds", o.besideSeconds, "With --argon2id: length of each of those two phases")
      ->check(CLI::Range(1.0, 3600.0))
      ->capture_default_str();
  app.add_option("--lock-command", o.lockCommand,
                 "Run a lock phase instead of the usual ones: --beside-clients clients run handshakes only and the "
                 "others log in, while this command (through /bin/sh) runs --lock-after seconds in, e.g. psql "
                 "holding LOCK TABLE for a few seconds; their handshake rate before and while it runs is compared");
  // The two lock timings are each checked only against their own ranges.
  app.add_option("--lock-after", o.lockAfter, "With --lock-command: when it starts, in seconds from the phase start")
      ->check(CLI::Range(2.0, 600.0))
      ->capture_default_str();
  app.add_option("--lock-phase-seconds", o.lockPhaseSeconds,
                 "With --lock-command: length of the phase; the command is killed if it still runs at its end")
      ->check(CLI::Range(3.0, 3600.0))
      ->capture_default_str();
  try {
    // parse also handles --help by throwing a CLI::CallForHelp, which is a ParseError.
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // app.exit prints the help or the error and returns the code to end with: 0 for help, nonzero
    // for a bad option.
    return app.exit(e);
  }
  // -1 cannot be an exit code returned above, so the caller uses it to mean "go on".
  return -1;
}

}  // namespace korvex::load
