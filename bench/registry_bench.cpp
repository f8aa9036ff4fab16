// The online registry's questions as a login and a world's report ask them,
// with many players online.
#include <benchmark/benchmark.h>

#include <string>

#include "session/auth_users.h"

namespace korvex {
namespace {

// A registry as a large emulator world leaves it: every player reported by name.
TAuthUsers Filled(int online) {
  TAuthUsers users;
  for (int i = 0; i < online; ++i) users.Register(1, 0, "Player" + std::to_string(i));
  return users;
}

// The double-login check of one login whose account is not in game (the
// usual case): by uid, then by name.
void BM_OnlineRegistryLoginCheck(benchmark::State& state) {
  const TAuthUsers users = Filled(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(users.ServerOf(777777, "newcomer12"));
}
BENCHMARK(BM_OnlineRegistryLoginCheck)->Arg(100)->Arg(5000);

// A world that connects reports everyone in game at once.
void BM_OnlineRegistryWholeReport(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Filled(static_cast<int>(state.range(0))).Count(-1));
}
BENCHMARK(BM_OnlineRegistryWholeReport)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvex
