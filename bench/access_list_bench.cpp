// The black IP list as every accepted connection asks it.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "guard/access_lists.h"

namespace korvex {
namespace {

// A list as a site that imports a block list has it: mostly single
// addresses, a few ranges written as masks.
void BM_BlackIpListConnect(benchmark::State& state) {
  std::vector<std::string> entries;
  const int size = static_cast<int>(state.range(0));
  for (int i = 0; i < size; ++i) {
    entries.push_back(i % 100 == 99 ? "10." + std::to_string(i % 250) + ".*"
                                    : "198." + std::to_string(i / 65536 % 256) + "." + std::to_string(i / 256 % 256) +
                                          "." + std::to_string(i % 256));
  }
  BlackIpList list;
  list.Assign(std::move(entries));
  for (auto _ : state) benchmark::DoNotOptimize(list.Matches("203.0.113.77"));
}
BENCHMARK(BM_BlackIpListConnect)->Arg(100)->Arg(10000);

}  // namespace
}  // namespace korvex
