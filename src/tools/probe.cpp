// The probe: the test client's dialogue with an operator's commentary.
#include "tools/probe.h"

#include <termios.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <ostream>
#include <string>

#include "base/settings.h"
#include "base/text.h"
#include "tools/client/login_client.h"

namespace korvex {
namespace {

// Returns "0x" and then exactly eight lowercase hex digits, most significant nibble first, with
// the shift going from 28 down to 0. For example, 255 gives "0x000000ff".
std::string Hex32(uint32_t v) {
  static const char* kDigits = "0123456789abcdef";
  std::string s = "0x";
  for (int shift = 28; shift >= 0; shift -= 4) s += kDigits[(v >> shift) & 15];
  return s;
}

// The int{} wrappers make the world ids print as numbers.
void PrintWorlds(const client::ServerList& list, std::ostream& out) {
  out << "Worlds: " << list.worlds.size() << " (last played: " << int{list.lastWorld} << ")\n";
  for (const auto& w : list.worlds) {
    out << "  world " << int{w.id} << "  " << w.address << ":" << w.port << "  " << (w.up ? "up" : "down")
        << "  players " << w.users << "/" << w.maxUsers << "\n";
  }
}

}  // namespace

int RunProbe(const ProbeOptions& o, std::ostream& out, std::ostream& err) {
  client::LoginOptions options;
  // An empty --key falls back to kDefaultBlowfishKey. An empty decoded key is reported as a key
  // that is not hexadecimal.
  options.staticKey = HexToBytes(o.blowfishKeyHex.empty() ? kDefaultBlowfishKey : o.blowfishKeyHex);
  if (options.staticKey.empty()) {
    err << "probe: the Blowfish key must be hexadecimal digits\n";
    return kProbeBroken;
  }
  // The scramble is copied only together with a hardware key. Without --hkey the LRKey form is not
  // set up at all.
  if (o.hKeyHex) {
    const Bytes hKey = HexToBytes(*o.hKeyHex);
    // 32 bytes is 64 hex digits. Any other decoded length, including a failed decode, stops before
    // connecting.
    if (hKey.size() != 32) {
      err << "probe: --hkey needs 64 hexadecimal digits\n";
      return kProbeBroken;
    }
    options.hardwareKey = hKey;
    options.scramble = o.scramble;
  }
  options.timeout = std::chrono::milliseconds(o.timeoutMs);
  try {
    out << "Connecting to " << o.host << ":" << o.port << "\n";
    client::LoginClient c(o.host, o.port, options);
    // The init is printed before the handshake, so a dialogue that breaks off later still shows
    // the session and revision.
    out << "Init: session " << Hex32(c.SessionId()) << ", protocol revision " << c.Init().revision
        << (c.Init().c4 ? " (C4, plain)" : "") << "\n";
    c.Handshake();
    out << "Handshake: accepted\n";
    const client::LoginAnswer login = c.Login(o.account, o.password);
    // A refused login exits with 2. Hex32(...).substr(8) keeps only the last two digits: reason
    // 0x1c gives "0x0000001c", then "1c".
    if (login.fail) {
      out << "Login: refused, reason 0x" << Hex32(login.fail->reason).substr(8) << " ("
          << client::LoginFailText(login.fail->reason) << ")\n";
      return kProbeRefused;
    }
    // When the answer carries the world list directly, uid stays 0 and the session stays the
    // init's id. These are the values passed to RequestPlay below.
    uint32_t uid = 0, session = c.SessionId();
    client::ServerList list;
    if (login.ok) {
      uid = login.ok->uid;
      session = login.ok->sessionId;
      out << "Login: accepted, uid " << uid << "\n";
      list = c.RequestServerList(uid, session);
    } else {
      out << "Login: accepted (world list sent at once)\n";
      list = *login.list;
    }
    PrintWorlds(list, out);
    if (o.playWorld) {
      const client::PlayAnswer play = c.RequestPlay(uid, session, static_cast<uint32_t>(*o.playWorld));
      // The trader token is printed before the refusal check, so it appears even when play is
      // refused.
      if (play.trader) out << "Trader token: " << Hex32(play.trader->token) << "\n";
      if (play.fail) {
        out << "Play: refused, reason " << int{play.fail->reason} << " (world down or unknown)\n";
        return kProbeRefused;
      }
      out << "Play: granted on world " << *o.playWorld << ", uid " << play.ok->uid << "\n";
    }
    return kProbeOk;
  } catch (const std::exception& e) {
    err << "probe: " << e.what() << "\n";
    return kProbeBroken;
  }
}

namespace {

// Drops one trailing CR, so a password file or pipe with CRLF line ends gives the password without
// it.
void DropLineEnd(std::string& line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
}

}  // namespace

std::optional<std::string> ReadPasswordFile(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  // A missing, unreadable or empty file gives nullopt. An empty first line gives an empty string.
  if (!in || !std::getline(in, line)) return std::nullopt;
  DropLineEnd(line);
  return line;
}

std::optional<std::string> ReadProbePassword(std::ostream& err) {
  std::string password;
  // When input is not a terminal, one line is read with no prompt, so scripts can pipe the
  // password in.
  if (!isatty(STDIN_FILENO)) {
    if (!std::getline(std::cin, password)) return std::nullopt;
    DropLineEnd(password);
    return password;
  }
  termios saved{};
  // Echo is turned off only around the read. It is restored before the result is checked, so the
  // terminal is not left silent even when input ends.
  tcgetattr(STDIN_FILENO, &saved);
  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  err << "Password: " << std::flush;
  tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  const bool read = static_cast<bool>(std::getline(std::cin, password));
  tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  // The user's Enter was not echoed, so a newline is written here to finish the prompt line.
  err << "\n";
  if (!read) return std::nullopt;
  return password;
}

}  // namespace korvex
