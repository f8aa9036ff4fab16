// The guard policy decision, in its fixed order of checks.
#include "guard/guard_policy.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "base/mask.h"
#include "guard/cheat_codes.h"
#include "guard/list_files.h"

namespace korvex {
namespace {

// Decides whether a client's login passes the guard, returning true to admit it. The checks run in
// a fixed order, and the first refusal ends the run. The run writes back into the client (Trader,
// CheatSum, Cheats, Windows) and into the context (the cheat total, the hot lists). Those changes
// stay even when a later check refuses.
class Decision {
 public:
  Decision(TClient& client, GuardPolicyDeps& context) : client_(client), guard_(client.Guard), ctx_(context) {}

  bool Run();

 private:
  void Note(std::string_view message, int level, bool withKey = true) {
    ctx_.log.WriteLog(GuardLogLine(message, client_, withKey), level);
  }
  // A GuardMode outside 0 to 2 counts as 0. Mode 0 admits unprotected clients. Mode 2 refuses
  // cheaters. The other mode only counts them and shows the total.
  int Mode() const {
    const int mode = ctx_.settings.GuardMode;
    return mode >= 0 && mode <= 2 ? mode : 0;
  }
  bool Flagged(int code) const { return guard_.Cheats[static_cast<size_t>(code - 1)] != 0; }
  void ClearFlag(int code) { guard_.Cheats[static_cast<size_t>(code - 1)] = 0; }

  void ScoreCheats();
  bool RefuseCheater();
  bool TooManyWindows();

  TClient& client_;
  TGuard& guard_;
  GuardPolicyDeps& ctx_;
};

bool Decision::Run() {
  guard_.CheatSum = 0;
  if (!guard_.Present) {
    Note("Unprotected", kLogGuardNote, false);
    // Without the guard module nothing else is checked: the client passes in mode 0 or when its
    // account is on White IDs.
    return Mode() == 0 || ctx_.lists.WhiteIds.Contains(client_.Account);
  }
  client_.Trader = false;
  if (guard_.HackAttempt) {
    Note("Hack attempt", kLogGuard, false);
    // The account goes on the hot list, so the Hot ID check refuses its later logins while the
    // entry stays.
    if (!ctx_.lists.HotIds.Contains(client_.Account)) ctx_.lists.HotIds.Add(client_.Account);
    return false;
  }

  switch (CheckIntegrity(guard_, ctx_.settings)) {
    case IntegrityVerdict::Passed:
      break;
    case IntegrityVerdict::Trader:
      client_.Trader = true;
      Note("Trader", kLogGuardNote);
      break;
    case IntegrityVerdict::ModifiedClient:
      Note("Modified client", kLogGuard);
      return false;
    case IntegrityVerdict::ModifiedGuard:
      Note("Modified guard", kLogGuard);
      return false;
  }

  ScoreCheats();
  if (RefuseCheater()) return false;
  if (Flagged(kCheatBlockedExplorer) && ctx_.settings.CheatWeight[kCheatBlockedExplorer] > 0) return false;

  const int windows = guard_.Windows;
  // A Windows value of 100 or more marks a client that is present, and the count is whatever lies
  // above 100. For example, 103 passes here and leaves 3 for the limit check. Values 1 to 99 pass
  // only with OldWithoutClient, and a trader client passes this check regardless.
  const bool withClient = windows >= 100 || (windows >= 1 && ctx_.settings.OldWithoutClient) || client_.Trader;
  if (!withClient) {
    Note("Without client", kLogGuard);
    return false;
  }
  if (windows > 100) guard_.Windows = static_cast<uint8_t>(windows - 100);

  if (client_.Trader && ctx_.settings.TraderAdv == 2 && !client_.TraderPaid) {
    Note("TraderAdv expired", kLogGuardNote);
    return false;
  }
  if (TooManyWindows()) {
    Note("Too many clients", kLogGuardNote);
    return false;
  }

  if (ctx_.lists.BlackHKeys.Contains(guard_.hKey)) {
    Note("Black hKey", kLogGuardNote);
    return false;
  }
  if (ctx_.lists.HotHKeys.Contains(guard_.hKey)) {
    Note("Hot hKey", kLogGuardNote);
    return false;
  }
  if (ctx_.lists.HotIds.Contains(client_.Account)) {
    Note("Hot ID", kLogGuardNote);
    return false;
  }
  return true;
}

void Decision::ScoreCheats() {
  // A tool reported under two codes is scored once: the ZarnWalker IG flag clears ZarnWalker, and
  // Wicked Patcher clears its Ports code.
  if (Flagged(kCheatZarnWalkerIg)) ClearFlag(kCheatZarnWalker);
  if (Flagged(kCheatWickedPatcher)) ClearFlag(kCheatWickedPatcherPorts);
  int64_t sum = 0;
  for (int code = 1; code <= kCheatCodeCount; ++code) {
    if (!Flagged(code)) continue;
    const int weight = ctx_.settings.CheatWeight[static_cast<size_t>(code)];
    Note(kCheatNames[static_cast<size_t>(code)], weight < 0 ? kLogGuardNote : kLogGuard);
    // Each flagged tool is logged, at note level when its weight is negative. The blocked-explorer
    // weight stays out of the sum because Run refuses that tool on its own.
    if (weight > 0 && code != kCheatBlockedExplorer) sum += weight;
  }
  // Weights come from the settings file: 15 large ones must not wrap the total.
  guard_.CheatSum = static_cast<int32_t>(std::min<int64_t>(sum, std::numeric_limits<int32_t>::max()));
}

bool Decision::RefuseCheater() {
  if (guard_.CheatSum <= 0) return false;
  ctx_.cheatTotal += static_cast<uint32_t>(guard_.CheatSum);
  ctx_.view.SetStatus(StatusPanel::Cheats, fmt::format("Cheats: {}", ctx_.cheatTotal));
  if (Mode() != 2) return false;
  if (!ctx_.lists.HotHKeys.Contains(guard_.hKey)) {
    ctx_.lists.HotHKeys.Add(guard_.hKey);
    // Only the first sighting of an hKey adds it to the hot list and, with HotToBlack set, to the
    // black list as well.
    if (ctx_.settings.HotToBlack) AddToBlack(client_, ctx_.programDir, ctx_.clock, ctx_.log);
  }
  return true;
}

bool Decision::TooManyWindows() {
  const int maxWin = ctx_.settings.MaxWin;
  if (maxWin == 0) return false;
  if (guard_.Windows > maxWin) return true;
  // With HMaxWin set, sessions already open under the same hKey count too. A missing count refuses
  // nothing.
  if (!ctx_.settings.HMaxWin || !ctx_.countHKeySessions) return false;
  const std::optional<int64_t> others = ctx_.countHKeySessions(client_);
  return others && *others >= maxWin;
}

std::string HexWord(uint32_t word) { return fmt::format("{:08x}", word); }

}  // namespace

IntegrityVerdict CheckIntegrity(const TGuard& guard, const TSettings& settings) {
  // Word 0 of the integrity data identifies the client software (a trader
  // client is a client of its own), word 1 the guard module; each is compared
  // as 8 lowercase hex digits with the mask list of its setting. An empty
  // setting checks nothing.
  const std::string client = HexWord(guard.Integrity[0]);
  const std::string module = HexWord(guard.Integrity[1]);
  // A client word that matches TraderCRC skips the ClientCRC check. Words are compared as eight
  // hex digits, so 0x1a2b becomes 00001a2b.
  const bool trader = !settings.TraderCRC.empty() && MatchesMaskList(client, settings.TraderCRC);
  if (!trader && !settings.ClientCRC.empty() && !MatchesMaskList(client, settings.ClientCRC)) {
    return IntegrityVerdict::ModifiedClient;
  }
  if (!settings.GuardCRC.empty() && !MatchesMaskList(module, settings.GuardCRC)) return IntegrityVerdict::ModifiedGuard;
  return trader ? IntegrityVerdict::Trader : IntegrityVerdict::Passed;
}

std::string GuardLogLine(std::string_view message, const TClient& client, bool withKey) {
  if (withKey) return fmt::format("{} (ID={}, IP={}, hKey={})", message, client.Account, client.Ip, client.Guard.hKey);
  return fmt::format("{} (ID={}, IP={})", message, client.Account, client.Ip);
}

bool GuardCheckUser(TClient& client, GuardPolicyDeps& context) {
  try {
    return Decision(client, context).Run();
  } catch (...) {
    context.log.ReportError("GuardCheckUser", 0);
    return false;
  }
}

}  // namespace korvex
