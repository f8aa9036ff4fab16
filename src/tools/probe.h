// `korvexctl probe`: a real login against a running daemon, step by step, so
// an operator can check a set-up end to end without a game client.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

#include "base/bytes.h"
#include "tools/client/lrkey_block.h"

namespace CLI {
class App;
}

namespace korvex {

struct ProbeOptions {
  std::string host = "127.0.0.1";
  int port = 2106;
  std::string account;
  std::string password;
  std::string blowfishKeyHex;          // the key clients are built with
  std::optional<std::string> hKeyHex;  // 64 hex digits: the LRKey form of the login
  client::LRKeyScramble scramble = client::AgreedLRKeyScramble(TSettings{});
  std::optional<int> playWorld;  // also ask to play on this world
  int timeoutMs = 5000;
};

// Exit codes: 0 logged in, 1 the dialogue broke off, 2 the login was refused.
inline constexpr int kProbeOk = 0;
inline constexpr int kProbeBroken = 1;
inline constexpr int kProbeRefused = 2;

int RunProbe(const ProbeOptions& options, std::ostream& out, std::ostream& err);

// Adds the `probe` subcommand. Port, key and LRKey values default to those
// of Korvex.ini in the program directory `dir`.
void RegisterProbeCommand(CLI::App& app, const std::string& dir, int& exitCode);

// The first line of a file (for scripts); nullopt when it cannot be read.
std::optional<std::string> ReadPasswordFile(const std::string& path);

// The password from the terminal without echo (prompt on `err`), or the first
// line of standard input when that is not a terminal; nullopt when the input
// ended before a line.
std::optional<std::string> ReadProbePassword(std::ostream& err);

}  // namespace korvex
