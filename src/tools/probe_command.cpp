// `korvexctl probe`: command-line options and defaults from the daemon's settings.
#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>

#include "base/settings_reader.h"
#include "platform/program_dir.h"
#include "tools/probe.h"

namespace korvex {

// The options, file path and port live in shared_ptrs because CLI11 fills them while parsing and
// the callback runs after this function has returned. dir and exitCode are captured by reference
// and must outlive the parse.
void RegisterProbeCommand(CLI::App& app, const std::string& dir, int& exitCode) {
  auto options = std::make_shared<ProbeOptions>();
  auto passwordFile = std::make_shared<std::string>();
  // 0 means --port was not given. The callback then takes [Main] ServerExPort, as it does for any
  // value that is not positive.
  auto port = std::make_shared<int>(0);
  CLI::App* probe = app.add_subcommand("probe", "Log in to a running daemon as a game client would, step by step");
  probe->add_option("--host", options->host, "Daemon address")->capture_default_str();
  probe->add_option("--port", *port, "Client port (default: [Main] ServerExPort of Korvex.ini)");
  probe->add_option("--key", options->blowfishKeyHex, "Client Blowfish key, hex (default: [Main] BlowfishKey)");
  probe->add_option("--hkey", options->hKeyHex, "Hardware key, 64 hex digits: log in with the LRKey form");
  probe->add_option("--play", options->playWorld, "Also ask to play on this world id");
  probe->add_option("--password-file", *passwordFile, "Read the password from the first line of this file");
  probe->add_option("--timeout", options->timeoutMs, "Milliseconds to wait for each answer")->capture_default_str();
  probe->add_option("account", options->account, "Account to log in with")->required();
  probe->footer(
      "The password is read from the terminal without echo, or from standard input.\n"
      "Exit status: 0 logged in, 1 the dialogue broke off, 2 the login was refused.");
  // Settings are read only when the probe subcommand actually runs. The scramble always comes from
  // the settings file.
  probe->callback([options, passwordFile, port, &dir, &exitCode] {
    TSettings settings;
    ReadSettingsFile(ResolveLayout(dir).configFile, settings);
    options->port = *port > 0 ? *port : settings.ServerExPort;
    // A key given on the command line wins. The settings key is used only when --key is empty.
    if (options->blowfishKeyHex.empty()) options->blowfishKeyHex = settings.BlowfishKey;
    options->scramble = client::AgreedLRKeyScramble(settings);
    // --password-file takes precedence over the terminal or standard input. An unreadable file
    // exits with 1 before anything is sent.
    if (!passwordFile->empty()) {
      const auto password = ReadPasswordFile(*passwordFile);
      if (!password) {
        std::cerr << "probe: cannot read the password file " << *passwordFile << "\n";
        exitCode = kProbeBroken;
        return;
      }
      options->password = *password;
    } else {
      // End of input becomes an empty password, which the check below turns into exit 1.
      options->password = ReadProbePassword(std::cerr).value_or("");
    }
    // An empty password (standard input at its end, /dev/null) would only
    // put a failed login in the daemon's log and its limiters.
    if (options->password.empty()) {
      std::cerr << "probe: no password given; nothing was sent\n";
      exitCode = kProbeBroken;
      return;
    }
    exitCode = RunProbe(*options, std::cout, std::cerr);
  });
}

}  // namespace korvex
