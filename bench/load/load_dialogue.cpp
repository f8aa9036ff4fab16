// A client's dialogue as the load generator runs it. Every failure ends the
// dialogue and is tallied under "<step>: <what went wrong>".
#include "load_dialogue.h"

#include <chrono>
#include <optional>
#include <stdexcept>
#include <thread>

#include "base/settings.h"
#include "base/text.h"
#include "tools/client/daemon_messages.h"

namespace korvex::load {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Returns fractional milliseconds, so steps shorter than a millisecond still register.
double MsSince(SteadyClock::time_point start) {
  return std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
}

// A login sent with a wrong password must bring exactly this reason. Any other answer to it is
// tallied as a failure.
constexpr uint8_t kReasonWrongCredentials = 0x03;

// A failed dialogue step: the reason is tallied as given.
struct StepFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Runs one step, adds its time on success, turns any exception into a StepFailure named after it.
template <typename Fn>
auto Timed(PhaseTally& tally, const char* step, Fn&& fn) {
  const auto start = SteadyClock::now();
  try {
    // if constexpr lets one template serve both steps that return nothing and steps that return an
    // answer. Time is added only when the step succeeds, so failed steps never enter the latency
    // figures.
    if constexpr (std::is_void_v<decltype(fn())>) {
      fn();
      tally.steps[step].Add(MsSince(start));
    } else {
      auto result = fn();
      tally.steps[step].Add(MsSince(start));
      return result;
    }
  } catch (const StepFailure&) {
    // A StepFailure thrown inside fn already names its step. It is passed on unchanged so the
    // prefix is not added twice.
    throw;
  } catch (const std::exception& e) {
    // Any other exception gets the step's name in front of it: an exception whose what() is X,
    // thrown in "handshake", is tallied as "handshake: X".
    throw StepFailure(std::string(step) + ": " + e.what());
  }
}

// A distant player's request reaches the daemon a round trip after the
// answer before it left: the connection is held meanwhile.
void RoundTrip(int rttMs) {
  // Zero or a negative value means no wait at all.
  if (rttMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(rttMs));
}

std::string HexByte(uint8_t value) {
  static const char* kDigits = "0123456789abcdef";
  // Splits the byte into high and low nibbles: 200 gives 200 >> 4 = 12 and 200 & 15 = 8, so the
  // result is "0xc8".
  return std::string("0x") + kDigits[value >> 4] + kDigits[value & 15];
}

}  // namespace

// Account names count from 1, so with the prefix "load", client index 0 logs in as "load1".
LoadClient::LoadClient(const LoadOptions& options, int index)
    : options_(options), account_(options.accountPrefix + std::to_string(index + 1)) {
  const TSettings defaults;
  // An empty option falls back to the key in the TSettings defaults. A decoded key that comes out
  // empty stops the constructor with an exception.
  loginOptions_.staticKey = HexToBytes(options.blowfishKeyHex.empty() ? defaults.BlowfishKey : options.blowfishKeyHex);
  if (loginOptions_.staticKey.empty()) throw std::runtime_error("the Blowfish key must be hexadecimal digits");
  loginOptions_.timeout = std::chrono::milliseconds(options.timeoutMs);
  loginOptions_.sourceAddress = SourceAddress(options.sourceNet, index);
  if (options.guard) {
    client::GuardReport report;
    // Adding the index gives every client its own hardware key in the guard report.
    report.hardwareKey = 0x4B56000000000000ull + static_cast<uint64_t>(index);
    report.windows = 101;
    loginOptions_.guard = report;
    loginOptions_.guardCipherKey =
        client::GuardCipherKey(options.guardKey.empty() ? defaults.GuardKey : options.guardKey);
    loginOptions_.guardMagic = defaults.ReportMagic;
  }
}

void LoadClient::RunHandshake(PhaseTally& tally) const {
  const auto start = SteadyClock::now();
  try {
    // The client lives in an optional, so it is built inside the timed "init" step and any
    // exception from connecting is tallied under "init".
    std::optional<client::LoginClient> c;
    Timed(tally, "init", [&] { c.emplace(options_.host, options_.clientPort, loginOptions_); });
    RoundTrip(options_.rttMs);
    Timed(tally, "handshake", [&] { c->Handshake(); });
  } catch (const StepFailure& e) {
    tally.Fail(e.what());
    return;
  }
  // The dialogue's total time, waits included, is added only for a dialogue that got through every
  // step.
  ++tally.completed;
  tally.dialogue.Add(MsSince(start));
}

void LoadClient::RunFull(PhaseTally& tally, bool wrongPassword) const {
  const auto start = SteadyClock::now();
  try {
    std::optional<client::LoginClient> c;
    Timed(tally, "init", [&] { c.emplace(options_.host, options_.clientPort, loginOptions_); });
    RoundTrip(options_.rttMs);
    Timed(tally, "handshake", [&] { c->Handshake(); });
    // Appending one character makes the password differ from the accounts' own.
    const std::string password = wrongPassword ? options_.password + "~" : options_.password;
    RoundTrip(options_.rttMs);
    const client::LoginAnswer login = Timed(tally, "login", [&] { return c->Login(account_, password); });
    if (wrongPassword) {
      // A refusal with reason 0x03 is the expected outcome. It ends the dialogue counted as
      // refused-as-asked, adding neither a completion nor a dialogue time.
      if (login.fail && login.fail->reason == kReasonWrongCredentials) {
        ++tally.refusedAsAsked;
        return;
      }
      throw StepFailure("login: a wrong password was not refused as such");
    }
    if (login.fail) {
      throw StepFailure("login: refused, reason " + HexByte(login.fail->reason) + " (" +
                        client::LoginFailText(login.fail->reason) + ")");
    }
    // The answer held neither LoginOk nor LoginFail.
    if (!login.ok) throw StepFailure("login: answered with the server list, no LoginOk");
    RoundTrip(options_.rttMs);
    const client::ServerList list =
        Timed(tally, "server list", [&] { return c->RequestServerList(login.ok->uid, login.ok->sessionId); });
    bool up = false;
    // The world counts as up only if an entry carries the requested id and its up flag is set.
    for (const client::WorldEntry& w : list.worlds) up = up || (w.id == options_.worldId && w.up);
    if (!up) throw StepFailure("server list: world " + std::to_string(options_.worldId) + " is not listed as up");
    RoundTrip(options_.rttMs);
    const client::PlayAnswer play = Timed(tally, "play", [&] {
      return c->RequestPlay(login.ok->uid, login.ok->sessionId, static_cast<uint32_t>(options_.worldId));
    });
    // If the answer holds neither PlayOk nor PlayFail, the reason is shown as 0x00.
    if (!play.ok) throw StepFailure("play: refused, reason " + HexByte(play.fail ? play.fail->reason : 0));
    if (play.ok->uid != login.ok->uid) throw StepFailure("play: PlayOk names another account");
  } catch (const StepFailure& e) {
    tally.Fail(e.what());
    return;
  }
  ++tally.completed;
  tally.dialogue.Add(MsSince(start));
}

}  // namespace korvex::load
