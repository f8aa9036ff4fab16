// What every fuzz target needs around the code under test: a still clock, a
// seeded random source, a log that writes nowhere but the in-memory pane, and
// the session keys, made once per process.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/bytes.h"
#include "base/clock.h"
#include "base/log.h"
#include "base/operator_view.h"
#include "base/random.h"
#include "base/settings.h"
#include "session/session_keys.h"

namespace korvex::fuzz {

class StillClock final : public Clock {
 public:
  uint64_t TickMs() const override { return tick; }
  int64_t WallMs() const override { return wall; }
  LocalDateTime Now() const override { return now; }

  uint64_t tick = 100000;
  int64_t wall = 1'797'416'430'000;
  LocalDateTime now{2026, 12, 16, 10, 20, 30, 0, 3};
};

// Process-wide: a fuzz target handles one input at a time, and keying RSA per
// input would drown every run in key generation.
struct FuzzEnv {
  static constexpr uint64_t kSeed = 20261216;
  FuzzEnv();

  StillClock clock;
  SeededRandom random{kSeed};
  OperatorView view;
  EventLog log{clock, view};
  TSettings settings;
  SessionKeys keys;
};

FuzzEnv& Env();

// Put at the top of each run. The random source starts each input from the
// same seed, so that an input found to fail fails again when run alone; the
// log pane is emptied at the end, so that no run leaves memory behind (which
// would make libFuzzer hunt for leaks every run).
struct RunScope {
  RunScope() { Env().random = SeededRandom{FuzzEnv::kSeed}; }
  RunScope(const RunScope&) = delete;
  RunScope& operator=(const RunScope&) = delete;
  ~RunScope() { Env().view.ClearPane(); }
};

// A client frame: the 2-byte little-endian length (itself included), then `body`.
Bytes ClientFrame(const Bytes& body);

// Aborts the run with a message: a broken invariant, as opposed to a crash.
[[noreturn]] void Fail(const char* what);

}  // namespace korvex::fuzz
