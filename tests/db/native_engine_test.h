// The fixture of the native engines' tests, shared by the cases both engines
// run and those only one does: an engine under test (native_engines.h),
// skipped when its server is not there, its ledger, a clock and a log.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/operator_view.h"
#include "native_engines.h"
#include "support/fake_clock.h"
#include "support/tcp_relay.h"

namespace korvex::test {

inline const std::string kInsertLedger = "INSERT INTO ledger (id, note) VALUES (?, ?)";

inline DbParams Ledger(int64_t id) { return {id, std::string("row ") + std::to_string(id)}; }

// A batch of ledger inserts; the values stay the caller's.
inline std::vector<BatchWrite> LedgerWrites(const std::vector<DbParams>& params) {
  std::vector<BatchWrite> writes;
  for (const DbParams& p : params) writes.push_back({&kInsertLedger, &p});
  return writes;
}

template <typename Engine>
class NativeEngineTest : public ::testing::Test {
 protected:
  using Db = typename Engine::Db;

  void SetUp() override {
    if (!engine.Ready()) GTEST_SKIP() << Engine::kSkipReason;
  }

  std::unique_ptr<Db> Open() { return Open(engine.Connection()); }
  std::unique_ptr<Db> Open(const std::string& connection, typename Engine::Limits limits = {}) {
    return std::make_unique<Db>(connection, limits);
  }
  // The test database's connection string through `relay`.
  std::string ViaRelay(const TcpRelay& relay) {
    return WithConnectionValue(engine.Connection(), "port=", std::to_string(relay.Port()), Engine::kSeparator);
  }

  int64_t LedgerRows() { return engine.Count("SELECT COUNT(*) FROM ledger"); }
  int64_t LedgerRows(int first, int second) {
    return engine.Count("SELECT COUNT(*) FROM ledger WHERE id IN (" + std::to_string(first) + ", " +
                        std::to_string(second) + ")");
  }

  Engine engine;
  FakeClock clock;
  OperatorView view;
  EventLog log{clock, view};
  int slowQuery = 0;
};

}  // namespace korvex::test
