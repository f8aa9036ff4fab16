// Client admission and the listener's own state: per-address limit, black
// list and its report spacing, trusted proxy, service switch, anti-DOS mode,
// idle limits.
#include "net/admission.h"

#include <gtest/gtest.h>

#include <functional>

#include "fake_blacklist.h"

namespace korvex {
namespace {

class AdmissionTest : public ::testing::Test {
 protected:
  // Switches the service on so each test reaches the address checks; a test that needs it off sets
  // it back.
  AdmissionTest() { settings.ServerEnabled = true; }

  // Puts `ip` into the next free entry, as the accept does, and decides.
  AdmissionOutcome Arrive(const std::string& ip) {
    // A refused arrival never marks its entry in use, so the next arrival reuses that same entry.
    slot = LowestFreeSlot(tables.Clients);
    tables.Clients[slot].Client.Ip = ip;
    // Only an admitted arrival starts its entry and is added to the per-address tally, so refusals
    // never raise the count that later arrivals are judged against.
    const AdmissionOutcome outcome = DecideAdmission(tables, slot, settings, blacklist, state, now);
    if (outcome == AdmissionOutcome::kAdmit) {
      StartClientSlot(tables.Clients[slot], now, static_cast<uint64_t>(slot));
      state.AddConnection(ip);
    }
    return outcome;
  }

  SlotTables tables;
  TSettings settings;
  test::FakeBlacklist blacklist;
  uint64_t now = 100000;
  // Declared after `now`, so it is built with 100000 as its start time; that time is where the
  // report spacing begins.
  ListenerState state{false, now};
  int slot = 0;
};

// Three connections from one address are admitted and the fourth is refused. The refusal at 103001
// is reported. The one at 106001, exactly 3000 ms later, is silent. The one at 106002 is reported
// again, so a report needs more than 3000 ms since the last one.
TEST_F(AdmissionTest, FourthConnectionFromOneAddressIsRefusedAndReportsAreSpaced) {
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Arrive("10.0.0.1"), AdmissionOutcome::kAdmit);
  EXPECT_EQ(Arrive("10.0.0.2"), AdmissionOutcome::kAdmit);  // other addresses are counted apart
  now += 3001;
  EXPECT_EQ(Arrive("10.0.0.1"), AdmissionOutcome::kRefuseTooMany);
  EXPECT_FALSE(tables.Clients[slot].InUse);
  now += 3000;  // not more than the quiet limit since that report
  EXPECT_EQ(Arrive("10.0.0.1"), AdmissionOutcome::kRefuse);
  now += 1;
  EXPECT_EQ(Arrive("10.0.0.1"), AdmissionOutcome::kRefuseTooMany);
}

// The second pass uses the same address, which still has no connection counted, because the first
// pass refused rather than admitted.
TEST_F(AdmissionTest, LimitOfZeroOrBelowRefusesEveryDirectClient) {
  for (int limit : {0, -5}) {
    settings.MaxConnectionsPerIP = limit;
    EXPECT_NE(Arrive("10.0.0.1"), AdmissionOutcome::kAdmit) << limit;
  }
}

TEST_F(AdmissionTest, BlacklistedAddressReportedAtMostOncePerQuietLimit) {
  blacklist.Add("172.16.*");
  blacklist.Add("10.6.6.6, 10.7.7.7");
  now += 3001;
  EXPECT_EQ(Arrive("10.7.7.7"), AdmissionOutcome::kRefuseBlacklisted);
  EXPECT_EQ(Arrive("172.16.4.4"), AdmissionOutcome::kRefuse);
  now += 3001;
  EXPECT_EQ(Arrive("172.16.4.4"), AdmissionOutcome::kRefuseBlacklisted);
  EXPECT_EQ(Arrive("10.0.0.1"), AdmissionOutcome::kAdmit);
}

TEST_F(AdmissionTest, FirstRefusalAfterStartIsSpacedFromTheStart) {
  blacklist.Add("10.7.7.7");
  // Refused at the very time the state was built, so the report turn is not yet due.
  EXPECT_EQ(Arrive("10.7.7.7"), AdmissionOutcome::kRefuse);
}

// The arriving address matches the proxy pattern, the black list and the anti-DOS block list, and
// it exceeds a limit of one per address. Yet all three arrivals are admitted. The real address is
// left unknown until the client announces it.
TEST_F(AdmissionTest, TrustedProxySkipsEveryAddressTest) {
  settings.Proxy = "192.168.1.*";
  settings.MaxConnectionsPerIP = 1;
  blacklist.Add("192.168.*");
  state.Block("192.168.1.10");
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Arrive("192.168.1.10"), AdmissionOutcome::kAdmit);
    EXPECT_TRUE(tables.Clients[slot].ViaProxy);
    EXPECT_FALSE(tables.Clients[slot].AddressKnown);
  }
  EXPECT_EQ(Arrive("10.0.0.1"), AdmissionOutcome::kAdmit);
  EXPECT_FALSE(tables.Clients[slot].ViaProxy);
  EXPECT_TRUE(tables.Clients[slot].AddressKnown);
}

TEST_F(AdmissionTest, ServiceSwitchedOffRefusesSilentlyEvenProxies) {
  settings.ServerEnabled = false;
  settings.Proxy = "*";
  // Even a proxy pattern matching every address does not bypass the switch.
  EXPECT_EQ(Arrive("10.0.0.1"), AdmissionOutcome::kRefuse);
}

// 10000 ms after the start is well past the 3000 ms spacing that lets black list refusals be
// reported, yet this refusal is still silent.
TEST_F(AdmissionTest, AntiDosBlockListRefusesSilently) {
  state.Block("10.9.9.9");
  now += 10000;
  EXPECT_EQ(Arrive("10.9.9.9"), AdmissionOutcome::kRefuse);
}

// Both arrivals come from one address, well under the normal limit of three, so the second is
// refused only by the mode.
TEST_F(AdmissionTest, AntiDosModeAllowsOneConnectionPerAddressAndReportsNothing) {
  ListenerState dos(true, now);
  state = dos;
  ASSERT_TRUE(state.OnTableFull(now));
  EXPECT_FALSE(state.OnTableFull(now));  // switches on once
  EXPECT_EQ(Arrive("10.0.0.1"), AdmissionOutcome::kAdmit);
  now += 5000;
  EXPECT_EQ(Arrive("10.0.0.1"), AdmissionOutcome::kRefuse);
  // The spacing advanced although nothing was reported.
  EXPECT_FALSE(state.TakeReportTurn(now + 1000));
  EXPECT_TRUE(state.TakeReportTurn(now + 1001));
}

// Every refusal is counted under its cause, whether it was reported or not.
TEST(AdmissionFigures, EachRefusalCountsUnderItsCause) {
  struct Case {
    const char* name;
    std::function<void(TSettings&, test::FakeBlacklist&, ListenerState&)> arrange;
    const char* ip;
    RefusalCause cause;
  };
  const Case cases[] = {
      {"service off", [](TSettings& s, auto&, auto&) { s.ServerEnabled = false; }, "10.0.0.1",
       RefusalCause::kServiceOff},
      {"black list", [](auto&, test::FakeBlacklist& b, auto&) { b.Add("10.6.*"); }, "10.6.0.1",
       RefusalCause::kBlockList},
      {"per address", [](TSettings& s, auto&, auto&) { s.MaxConnectionsPerIP = 0; }, "10.0.0.1",
       RefusalCause::kPerAddress},
      {"anti-DOS block list", [](auto&, auto&, ListenerState& st) { st.Block("10.9.9.9"); }, "10.9.9.9",
       RefusalCause::kAntiDos},
  };
  for (const Case& c : cases) {
    // Arrivals come at 1000 and 6000. The first one falls on the state's start time.
    for (int arrivals : {1, 2}) {  // the second refusal falls inside the report spacing
      ServiceStats stats;
      SlotTables tables;
      TSettings settings;
      settings.ServerEnabled = true;
      test::FakeBlacklist blacklist;
      ListenerState state(false, 1000, &stats);
      // Each case changes just one setting, so exactly one cause applies to its address.
      c.arrange(settings, blacklist, state);
      for (int i = 0; i < arrivals; ++i) {
        tables.Clients[1].Client.Ip = c.ip;
        // Entry 1 is never started, so the second arrival finds it free again.
        EXPECT_NE(DecideAdmission(tables, 1, settings, blacklist, state, 1000u + 5000u * i), AdmissionOutcome::kAdmit);
      }
      // Every other cause must stay at zero, so each refusal is counted once and under one cause
      // only.
      for (size_t k = 0; k < static_cast<size_t>(RefusalCause::kCount); ++k) {
        EXPECT_EQ(stats.refusals[k].load(), k == static_cast<size_t>(c.cause) ? uint64_t(arrivals) : 0u)
            << c.name << ", cause " << RefusalCauseLabel(static_cast<RefusalCause>(k));
      }
    }
  }
}

TEST(AdmissionFigures, SecondConnectionInTheAntiDosModeCountsAsAntiDosAndTheModeIsFollowed) {
  ServiceStats stats;
  SlotTables tables;
  TSettings settings;
  settings.ServerEnabled = true;
  test::FakeBlacklist blacklist;
  // With a stats pointer, the state mirrors the mode in `antiDosMode` and counts refusals by
  // cause.
  ListenerState state(true, 0, &stats);
  ASSERT_TRUE(state.OnTableFull(0));
  EXPECT_TRUE(stats.antiDosMode.load());
  tables.Clients[1].Client.Ip = "10.0.0.1";
  ASSERT_EQ(DecideAdmission(tables, 1, settings, blacklist, state, 0), AdmissionOutcome::kAdmit);
  StartClientSlot(tables.Clients[1], 0, 1);
  state.AddConnection("10.0.0.1");
  tables.Clients[2].Client.Ip = "10.0.0.1";
  EXPECT_EQ(DecideAdmission(tables, 2, settings, blacklist, state, 0), AdmissionOutcome::kRefuse);
  EXPECT_EQ(stats.refusals[static_cast<size_t>(RefusalCause::kAntiDos)].load(), 1u);
  EXPECT_EQ(stats.refusals[static_cast<size_t>(RefusalCause::kPerAddress)].load(), 0u);

  // Ticks come 10001 ms apart, the first step past the tick spacing, until the mode ends; the
  // mirrored flag must clear with it.
  for (uint32_t now = 10001; state.AntiDosMode(); now += 10001) state.TickDue(now);
  EXPECT_FALSE(stats.antiDosMode.load());
}

// Entry 5 starts out dirty from an earlier client; every flag and buffer must reset and
// `LastActivity` must take the start time.
TEST_F(AdmissionTest, StartedSlotBeginsAFreshTurn) {
  TClientSlot& entry = tables.Clients[5];
  entry.Client.LoggedIn = true;
  entry.Client.AwaitMore = true;
  entry.CloseRequest = true;
  entry.Client.RecvBuffer = {1, 2};
  entry.Client.Packet = {3};
  StartClientSlot(entry, 777, 5);
  EXPECT_TRUE(entry.InUse && entry.AwaitingFirst);
  EXPECT_FALSE(entry.Client.LoggedIn || entry.Client.AwaitMore || entry.CloseRequest);
  EXPECT_TRUE(entry.Client.RecvBuffer.empty() && entry.Client.Packet.empty());
  EXPECT_EQ(entry.LastActivity, 777u);
}

TEST(ListenerState, AntiDosModeNeedsTheSettingAndEndsOnTheFirstTickAfterFiveMinutes) {
  ListenerState off(false, 0);
  // With the setting off, a full table never starts the mode.
  EXPECT_FALSE(off.OnTableFull(0));
  EXPECT_FALSE(off.AntiDosMode());

  const uint64_t start = (uint64_t{1} << 32) - 0x10000;  // the mode spans 2^32 ms
  ListenerState state(true, start);
  ASSERT_TRUE(state.OnTableFull(start));
  // In the mode, the first-frame limit drops from 5000 to 2000 ms.
  EXPECT_EQ(state.Limits().firstPacketMs, 2000u);
  uint64_t now = start;
  int ticks = 0;
  while (state.AntiDosMode()) {
    now += 10001;
    ASSERT_TRUE(state.TickDue(now));
    ++ticks;
  }
  EXPECT_GT(now - start, kAntiDosDurationMs);
  EXPECT_LE(now - start, kAntiDosDurationMs + 10001);
  // After 29 ticks only 290029 ms have passed, inside the five minutes; the 30th tick at 300030 ms
  // is the first one past them and ends the mode.
  EXPECT_EQ(ticks, 30);
  EXPECT_EQ(state.Limits().firstPacketMs, 5000u);
  EXPECT_TRUE(state.OnTableFull(now));  // and may switch on again
}

// A tick is due only when more than 10000 ms have passed since the last due tick. Construction at
// 50 counts as one, so 10050 is too early; after the tick at 10051, the next is due at 20052.
TEST(ListenerState, TickAfterMoreThanTenSeconds) {
  ListenerState state(false, 50);
  EXPECT_FALSE(state.TickDue(10050));
  EXPECT_TRUE(state.TickDue(10051));
  EXPECT_FALSE(state.TickDue(20051));
  EXPECT_TRUE(state.TickDue(20052));
}

TEST(IdleLimits, StrictlyMoreThanTheLimitForEachKindOfWait) {
  struct Case {
    bool awaitMore;
    bool awaitingFirst;
    const IdleLimits& limits;
    uint32_t limitMs;
  } cases[] = {
      {true, true, kNormalLimits, 5000},    {true, false, kNormalLimits, 15000}, {false, true, kNormalLimits, 3000},
      {false, false, kNormalLimits, 3000},  {true, true, kAntiDosLimits, 2000},  {true, false, kAntiDosLimits, 7000},
      {false, false, kAntiDosLimits, 1000},
  };
  for (const Case& c : cases) {
    TClientSlot slot;
    slot.Client.AwaitMore = c.awaitMore;
    slot.AwaitingFirst = c.awaitingFirst;
    slot.LastActivity = (uint64_t{1} << 32) - 0x100;  // across 2^32 ms
    EXPECT_FALSE(IdleExpired(slot, slot.LastActivity + c.limitMs, c.limits)) << c.limitMs;
    EXPECT_TRUE(IdleExpired(slot, slot.LastActivity + c.limitMs + 1, c.limits)) << c.limitMs;
    // The listener's timers look at the first tick the rule closes on.
    EXPECT_EQ(ClientDueTime(slot, c.limits, ClientWaits{15000, 2000}), slot.LastActivity + c.limitMs + 1);
  }
}

// No idle limit applies while a reply is owed. At 19001 the owed reply is overdue, but the 3000 ms
// idle limit since 1000 does not close the slot.
TEST(IdleLimits, DueTimeOfAnOwedAnswerAndOfFramesTheClientDoesNotTake) {
  const ClientWaits waits{15000, 2000};
  TClientSlot slot;
  slot.Client.AwaitMore = false;
  slot.LastActivity = 1000;
  slot.ReplyOwed = true;
  slot.ReplyOwedSince = 4000;  // the debt replaces the idle limits
  const uint64_t owedDue = ClientDueTime(slot, kNormalLimits, waits);
  EXPECT_EQ(owedDue, 4000u + 15000u + 1u);
  EXPECT_FALSE(ReplyOverdue(slot, owedDue - 1, waits.replyWaitMs));
  EXPECT_TRUE(ReplyOverdue(slot, owedDue, waits.replyWaitMs));
  EXPECT_FALSE(IdleExpired(slot, owedDue, kNormalLimits));

  slot.Output = {3, 0, 1};
  EXPECT_EQ(ClientDueTime(slot, kNormalLimits, waits), owedDue) << "frames not yet refused by the socket";
  // Output blocked since 5000 is due at 7001, before the owed reply at 19001, so the earlier time
  // is chosen.
  slot.OutputBlocked = true;
  slot.OutputSince = 5000;
  EXPECT_EQ(ClientDueTime(slot, kNormalLimits, waits), 5000u + 2000u + 1u);  // the earlier of the two
}

}  // namespace
}  // namespace korvex
