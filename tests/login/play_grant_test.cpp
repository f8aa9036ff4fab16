// Granting play: unknown and down worlds, the native play request, fronts
// served by their master, the trader token and the login records.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include "db/sqlite_database.h"
#include "dialogue_fixture.h"
#include "schema_sqlite.h"
#include "session/packet.h"
#include "support/controlled_database.h"
#include "support/temp_dir.h"

namespace korvex::test {
namespace {

using namespace korvex::client;
using S = StatementId;
using test::ControlledDatabase;

class PlayTest : public DialogueTest {
 protected:
  void AskToPlay(uint32_t world) {
    DeliverBody(KeysBody(0x05, static_cast<uint32_t>(checkUid), Client().SessionId));
    TakeFrames();
    Bytes body = KeysBody(0x02, static_cast<uint32_t>(checkUid), Client().SessionId);
    WriteD(body, world);
    DeliverBody(body);
  }

  ResultSet Row(int64_t uid) { return h.engine->Select("SELECT * FROM user_account WHERE uid = ?", {uid}); }
};

TEST_F(PlayTest, UnknownOrDownWorldGetsPlayFailAndTheStateStays) {
  AddWorld(1, -1);
  for (const uint32_t world : {1u, 77u}) {
    SCOPED_TRACE(world);
    LogIn();
    AskToPlay(world);
    const auto answers = TakeReplies();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(DecodePlayFail(answers[0]).reason, 0x01);
    EXPECT_EQ(Client().LastOpcode, 0x05);
    EXPECT_EQ(Client().WorldId, world);
    EXPECT_FALSE(Client().AwaitMore);
    EXPECT_FALSE(Slot().CloseRequest);
  }
  EXPECT_TRUE(authKeys.Keys().empty());
  EXPECT_EQ(stats.playRefusals.load(), 2u);
  EXPECT_EQ(stats.playGrants.load(), 0u);
}

// Test worlds are left out of the list for anyone but testers; naming one's
// id in the play request does not reach it either, whatever its dialect.
TEST_F(PlayTest, AWorldTheListHidesIsAnsweredAsUnknown) {
  AddWorld(1, 1).Test = true;
  AddWorld(2, 2, false).Test = true;
  struct Case {
    uint32_t world;
    bool tester;
  };
  for (const Case c : {Case{1, false}, Case{2, false}, Case{1, true}, Case{2, true}}) {
    SCOPED_TRACE(testing::Message() << "world " << c.world << (c.tester ? " tester" : ""));
    LogIn();
    Client().Tester = c.tester;
    const size_t keys = authKeys.Keys().size();
    serverSend.frames.clear();
    AskToPlay(c.world);
    const auto answers = TakeReplies();
    if (!c.tester) {
      ASSERT_EQ(answers.size(), 1u);
      EXPECT_EQ(DecodePlayFail(answers[0]).reason, 0x01);
      EXPECT_EQ(authKeys.Keys().size(), keys);
      EXPECT_TRUE(serverSend.frames.empty());
      EXPECT_EQ(Client().LastOpcode, 0x05);
    } else if (c.world == 1) {
      ASSERT_EQ(answers.size(), 1u);
      EXPECT_EQ(DecodePlayOk(answers[0]).uid, 42u);
      EXPECT_EQ(authKeys.Keys().size(), keys + 1);
    } else {
      EXPECT_TRUE(answers.empty());  // the native world is asked and answers later
      EXPECT_EQ(serverSend.frames.size(), 1u);
    }
  }
}

// Without the login-confirmation step the keys of a play request are not
// compared, so a request of one cipher block, too short to carry a world id,
// gets that far.
TEST_F(PlayTest, ARequestTooShortForAWorldIdAsksForNoWorld) {
  settings.Eula = false;
  AddWorld(255, 1);  // the id a missing field would wrap to
  Connect();
  const uint32_t session = Client().SessionId;
  DeliverBody(GuardAuthBody(session));
  DeliverBody(LoginBody("bob", "secret", session));
  TakeFrames();
  ASSERT_EQ(Client().LastOpcode, 0x05);

  Bytes shortPlay = KeysBody(0x02, 42, session);
  shortPlay.resize(8);  // the session identifier cut after three bytes, no world id
  const Bytes sealed = cipher.Encrypt(shortPlay);
  Bytes frame(2 + sealed.size());
  frame[0] = static_cast<uint8_t>(frame.size());
  std::copy(sealed.begin(), sealed.end(), frame.begin() + 2);
  Deliver(frame);
  auto answers = TakeReplies();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(DecodePlayFail(answers[0]).reason, 0x01);
  EXPECT_TRUE(authKeys.Keys().empty());
  EXPECT_FALSE(Slot().CloseRequest);

  // World 255 itself is there to be chosen.
  Bytes play = KeysBody(0x02, 42, session);
  WriteD(play, 255);
  DeliverBody(play);
  answers = TakeReplies();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(DecodePlayOk(answers[0]).uid, 42u);
}

TEST_F(PlayTest, NativeWorldIsAskedWithTheExactPlayRequest) {
  AddWorld(1, 4, false);
  LogIn(1, "Alice");
  Client().LoginFlag = 0x410;
  Client().WarnFlag = -2;
  AskToPlay(1);
  EXPECT_TRUE(TakeFrames().empty());  // the client waits for the world server's answer
  ASSERT_EQ(serverSend.frames.size(), 1u);
  EXPECT_EQ(serverSend.frames[0].first, 4);
  const Bytes& p = serverSend.frames[0].second;
  const size_t n = 5;  // "alice"
  ASSERT_EQ(p.size(), 53 + n);
  EXPECT_EQ(p[0], 0x00);
  EXPECT_EQ(Le32(p, 1), 42u);
  EXPECT_EQ(std::string(p.begin() + 5, p.begin() + 5 + n), "alice");
  EXPECT_EQ(p[5 + n], 0);
  EXPECT_EQ(Le32(p, 6 + n), 0u);
  EXPECT_EQ(Le32(p, 10 + n), 0x410u);
  EXPECT_EQ(Le32(p, 14 + n), 0xFFFFFFFEu);
  EXPECT_EQ(Le32(p, 18 + n), 1u);
  EXPECT_EQ(std::string(p.begin() + 35 + n, p.begin() + 43 + n), std::string("0000000\0", 8));
  EXPECT_EQ(Bytes(p.begin() + 43 + n, p.begin() + 47 + n), (Bytes{10, 0, 0, 5}));
  EXPECT_EQ(Le32(p, 49 + n), 0u);
  EXPECT_TRUE(authKeys.Keys().empty());
}

TEST_F(PlayTest, FrontWorldKeyBelongsToTheMasterAndTheRecordToTheFront) {
  const int64_t uid = AddAccount("bob");
  checkUid = static_cast<int32_t>(uid);
  AddWorld(1, 1);
  TGameServer& front = AddWorld(2, -1);
  front.MasterId = 1;
  front.MasterIndex = 0;
  LogIn();
  AskToPlay(2);
  const auto answers = TakeReplies();
  ASSERT_EQ(answers.size(), 1u);
  const PlayOk ok = DecodePlayOk(answers[0]);
  EXPECT_TRUE(authKeys.CheckKey(checkUid, "bob", static_cast<int32_t>(Client().SessionId), 1,
                                static_cast<int32_t>(ok.playKey)));
  EXPECT_FALSE(authKeys.CheckKey(checkUid, "bob", static_cast<int32_t>(Client().SessionId), 2,
                                 static_cast<int32_t>(ok.playKey)));
  const ResultSet row = Row(uid);
  EXPECT_EQ(row.AsInteger("last_world"), 2);
  EXPECT_EQ(row.AsText("last_ip"), "10.0.0.5");
  EXPECT_EQ(row.AsText("last_login"), "2026-12-16 10:20:30");
}

TEST_F(PlayTest, TraderTokenGoesFirstWhenTheSubscriptionAllows) {
  AddWorld(1, 1);
  struct Case {
    bool trader, paid;
    int traderAdv;
    bool token;
  };
  for (const Case& c : {Case{true, false, 0, true}, Case{true, true, 1, true}, Case{true, false, 1, false},
                        Case{false, true, 0, false}}) {
    SCOPED_TRACE(testing::Message() << c.trader << c.paid << c.traderAdv);
    settings.TraderAdv = c.traderAdv;
    LogIn();
    Client().Trader = c.trader;
    Client().TraderPaid = c.paid;
    AskToPlay(1);
    const auto answers = TakeReplies();
    ASSERT_EQ(answers.size(), c.token ? 2u : 1u);
    if (c.token) {
      EXPECT_EQ(DecodeTraderMessage(answers[0]).token, Client().SessionId ^ 42u ^ 0x5A3C96u);
    }
    EXPECT_EQ(DecodePlayOk(answers.back()).uid, 42u);
  }
}

TEST_F(PlayTest, GuardAndLogSettingsDecideWhatTheRecordsHold) {
  const int64_t uid = AddAccount("bob");
  checkUid = static_cast<int32_t>(uid);
  AddWorld(1, 1);
  for (const bool guard : {false, true}) {
    SCOPED_TRACE(guard);
    settings.ExtGuard = guard;
    settings.LogDb = guard;
    LogIn();
    Client().Guard.hKey = "00112233aabbccdd";
    Client().Guard.CheatSum = 4;
    AskToPlay(1);
    const ResultSet row = Row(uid);
    EXPECT_EQ(row.AsText("hkey"), guard ? "00112233aabbccdd" : "");
    EXPECT_EQ(row.AsInteger("cheat"), guard ? 4 : 0);
    const ResultSet log = h.engine->Select("SELECT * FROM korvex_log", {});
    EXPECT_EQ(log.RowCount(), guard ? 1u : 0u);
    if (guard) {
      EXPECT_EQ(log.AsText("account"), "bob");
      EXPECT_EQ(log.AsText("ip"), "10.0.0.5");
      EXPECT_EQ(log.AsText("hkey"), "00112233aabbccdd");
    }
  }
}

// A client that holds its key has its login in the database, whatever
// happens to the daemon after the reply has gone.
TEST_F(PlayTest, EveryReplyLeavesOnlyOnceTheLoginIsRecorded) {
  const int64_t uid = AddAccount("bob");
  checkUid = static_cast<int32_t>(uid);
  AddWorld(1, 1);
  settings.LogDb = true;
  settings.TraderAdv = 0;
  LogIn();
  Client().Trader = true;                         // two replies: the trader token, then PlayOk
  std::vector<std::pair<int64_t, int64_t>> seen;  // last_world, korvex_log rows
  onReply = [&] {
    seen.emplace_back(Row(uid).AsInteger("last_world"),
                      h.engine->Select("SELECT COUNT(*) FROM korvex_log", {}).AsIntegerAt(0));
  };
  AskToPlay(1);
  onReply = nullptr;
  // The world list, then the token and PlayOk.
  EXPECT_EQ(seen, (std::vector<std::pair<int64_t, int64_t>>{{0, 0}, {1, 1}, {1, 1}}));
  EXPECT_EQ(TakeReplies().size(), 2u);
}

// With writes on their way (a writer runs), a connection's replies wait for
// them, in order; other connections' replies do not. The writes belong to the
// connection, not to its slot.
TEST_F(PlayTest, RepliesWaitInOrderForTheirConnectionsWrites) {
  for (int slot = 1; slot <= 3; ++slot) slots.Clients[slot].ConnectionId = 100 + static_cast<uint64_t>(slot);
  std::set<uint64_t> writing{101};
  std::vector<std::pair<int, Bytes>> out;
  ClientReplies gated(
      slots, envelope, h.clock,
      [&](int slot, const Bytes& frame) { out.emplace_back(slot, Bytes(frame.begin() + 2, frame.end())); },
      [&](uint64_t connection) { return writing.count(connection) > 0; });
  using Sent = std::vector<std::pair<int, Bytes>>;
  gated.SendPlain(1, Bytes{0x77, 1});
  gated.SendPlain(2, Bytes{0x01});
  gated.SendPlain(1, Bytes{0x07, 2});
  EXPECT_EQ(out, (Sent{{2, Bytes{0x01}}}));
  gated.Release();
  EXPECT_EQ(out.size(), 1u) << "the writes are not done yet";
  writing.clear();
  gated.SendPlain(2, Bytes{0x02});
  EXPECT_EQ(out.size(), 2u);
  gated.Release();
  EXPECT_EQ(out, (Sent{{2, Bytes{0x01}}, {2, Bytes{0x02}}, {1, Bytes{0x77, 1}}, {1, Bytes{0x07, 2}}}));

  // Held past the end of its connection, a reply never reaches the next one
  // on the slot, and the next one's replies do not wait for the old writes.
  writing.insert(103);
  gated.SendPlain(3, Bytes{0x07, 3});
  gated.Forget(3);
  slots.Clients[3].ConnectionId = 104;
  gated.SendPlain(3, Bytes{0x07, 4});
  EXPECT_EQ(out.size(), 5u);
  EXPECT_EQ(out.back(), (std::pair<int, Bytes>{3, Bytes{0x07, 4}}));
  writing.clear();
  gated.Release();
  EXPECT_EQ(out.size(), 5u);
}

// Replies held for a client are bounded: one that keeps asking (status
// queries need no state) while its writes wait is closed, and nothing held
// for it is sent.
TEST_F(PlayTest, AClientPilingUpRepliesWhileItsWritesWaitIsClosed) {
  bool writing = true;
  size_t out = 0;
  ServiceStats counted;
  ClientReplies gated(
      slots, envelope, h.clock, [&](int, const Bytes&) { ++out; }, [&](uint64_t) { return writing; }, &counted);
  const auto closes = [&] { return counted.clientCloses[static_cast<size_t>(CloseReason::kHeldReplies)].load(); };
  for (size_t i = 0; i < ClientReplies::kMaxHeld; ++i) gated.SendPlain(4, Bytes{0x07, 1});
  EXPECT_FALSE(slots.Clients[4].CloseRequest) << "a dialogue's few replies are held, not refused";
  EXPECT_EQ(closes(), 0u);
  gated.SendPlain(4, Bytes{0x07, 1});
  EXPECT_TRUE(slots.Clients[4].CloseRequest);
  EXPECT_EQ(closes(), 1u);
  writing = false;
  gated.Release();
  EXPECT_EQ(out, 0u);
}

// A client waiting for its native world's answer is owed it; when the wait
// runs out it gets PlayFail, and a late answer is no longer for it.
TEST_F(PlayTest, AWaitForANativeWorldThatRunsOutIsAnsweredWithPlayFail) {
  AddWorld(2, 2, false);
  LogIn();
  AskToPlay(2);
  EXPECT_TRUE(TakeReplies().empty());
  EXPECT_EQ(serverSend.frames.size(), 1u);
  EXPECT_TRUE(Slot().ReplyOwed);
  EXPECT_TRUE(dialogue.AwaitsPlayAnswer(1));
  dialogue.ReplyOverdue(1, false);
  const auto answers = TakeReplies();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(DecodePlayFail(answers[0]).reason, 0x01);
  EXPECT_FALSE(Slot().ReplyOwed);
  EXPECT_FALSE(dialogue.AwaitsPlayAnswer(1));
  EXPECT_EQ(stats.playRefusals.load(), 1u);
}

// Clients waiting on a native world whose link closes are refused at once;
// those waiting on another world go on waiting.
TEST_F(PlayTest, ClientsWaitingOnAWorldThatGoesAreRefusedAtOnce) {
  AddWorld(2, 2, false);
  AddWorld(3, 3, false, "10.1.0.3");
  LogIn(1, "bob");
  AskToPlay(2);
  LogIn(4, "carol");
  DeliverBody(KeysBody(0x05, static_cast<uint32_t>(checkUid), Client(4).SessionId), 4);
  TakeFrames(4);
  Bytes body = KeysBody(0x02, static_cast<uint32_t>(checkUid), Client(4).SessionId);
  WriteD(body, 3);
  DeliverBody(body, 4);
  ASSERT_TRUE(dialogue.AwaitsPlayAnswer(1));
  ASSERT_TRUE(dialogue.AwaitsPlayAnswer(4));
  dialogue.WorldGone(2);
  const auto answers = TakeReplies(1);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(DecodePlayFail(answers[0]).reason, 0x01);
  EXPECT_FALSE(dialogue.AwaitsPlayAnswer(1));
  EXPECT_TRUE(TakeReplies(4).empty());
  EXPECT_TRUE(dialogue.AwaitsPlayAnswer(4));
}

// Run at once (no writer), a record that fails refuses the play: no PlayOk
// without its record, and no key left for a world to accept.
TEST_F(PlayTest, AFailedRecordRefusesThePlayWithASystemError) {
  AddWorld(1, 1);
  LogIn();
  h.engine->down = true;
  AskToPlay(1);
  const auto answers = TakeReplies();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(DecodePlayFail(answers[0]).reason, 0x01);
  EXPECT_TRUE(authKeys.Keys().empty());
  EXPECT_TRUE(LogHas("K bob - play refused, the login could not be recorded (10.0.0.5)"));
  EXPECT_EQ(stats.playGrants.load(), 0u);
}

// The daemon's shape: the main connection and the writer's over one database
// file, the writer steered by the test, its capacity small enough to fill.
class HeldPlayTest : public PlayTest {
 protected:
  static constexpr size_t kCapacity = 4;
  static constexpr size_t kReserve = 2;

  void SetUp() override {
    {
      SqliteDatabase creator(path, h.clock, SqliteDatabase::OpenMode::Create);
      creator.ExecuteScript(kSqliteSchema);
    }
    h.db.Configure(std::make_unique<SqliteDatabase>(path, h.clock));
    auto controlled = std::make_unique<ControlledDatabase>(std::make_unique<SqliteDatabase>(path, h.clock));
    writer = controlled.get();
    h.db.StartWriter(std::move(controlled), [] {}, kCapacity, kReserve);
    AddWorld(1, 1);
  }
  void TearDown() override {
    writer->Release();
    h.db.StopWriter();
  }

  int32_t Account(const std::string& name) {
    SqliteDatabase db(path, h.clock);
    db.Execute("INSERT INTO user_account (account) VALUES (?)", {name});
    return static_cast<int32_t>(db.Select("SELECT uid FROM user_account WHERE account = ?", {name}).AsInteger("uid"));
  }
  int64_t LastWorld(int32_t uid) {
    SqliteDatabase db(path, h.clock);
    return db.Select("SELECT last_world FROM user_account WHERE uid = ?", {int64_t{uid}}).AsInteger("last_world");
  }
  // A client of its own account on `slot`, logged in and at the world list.
  int32_t Player(int slot, const std::string& name) {
    checkUid = Account(name);
    LogIn(slot, name);
    DeliverBody(KeysBody(0x05, static_cast<uint32_t>(checkUid), Client(slot).SessionId), slot);
    TakeFrames(slot);
    return checkUid;
  }
  void Play(int slot, int32_t uid) {
    Bytes body = KeysBody(0x02, static_cast<uint32_t>(uid), Client(slot).SessionId);
    WriteD(body, 1);
    DeliverBody(body, slot);
  }
  bool KeyAccepted(int slot, int32_t uid, const Bytes& playOk) {
    return authKeys.CheckKey(uid, Client(slot).Account, static_cast<int32_t>(Client(slot).SessionId), 1,
                             static_cast<int32_t>(DecodePlayOk(playOk).playKey));
  }
  // Takes the writer's outcomes, as the main loop does when woken, until the
  // slot's connection has no write on its way.
  bool WritesDone(int slot) {
    for (int i = 0; i < 2000; ++i) {
      h.db.TakeWriterOutcomes();
      if (!h.db.Owns(Slot(slot).ConnectionId)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  void HoldWriter() {
    writer->Hold();
    h.db.Checkpoint();  // the writer's thread waits in it, held
    for (int i = 0; i < 2000 && writer->Arrivals() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GT(writer->Arrivals(), 0);
  }

  test::TempDir dir;
  std::string path = dir.File("korvex.db");
  ControlledDatabase* writer = nullptr;
};

// A record held past a key's 10 s: the key's life starts when PlayOk leaves,
// so the world accepts it then, for 10 s from then.
TEST_F(HeldPlayTest, AKeyHeldWithItsRecordLivesFromWhenPlayOkLeaves) {
  const int32_t uid = Player(1, "bob");
  HoldWriter();
  Play(1, uid);
  EXPECT_TRUE(TakeReplies().empty()) << "held for the record";
  EXPECT_TRUE(authKeys.Keys().empty()) << "no key to accept before the client has it";
  h.clock.AdvanceTime(11'000);
  writer->Release();
  ASSERT_TRUE(WritesDone(1));
  const auto answers = TakeReplies();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(LastWorld(uid), 1);
  EXPECT_TRUE(KeyAccepted(1, uid, answers[0]));
  EXPECT_EQ(stats.playGrants.load(), 1u);
  h.clock.AdvanceTime(9'000);
  EXPECT_TRUE(KeyAccepted(1, uid, answers[0]));
  h.clock.AdvanceTime(2'000);
  EXPECT_FALSE(KeyAccepted(1, uid, answers[0]));
}

// The wait runs out while the writer is stuck: the refusal leaves at once,
// the grant held for the record is withdrawn with its key, and nothing more
// reaches the client when the writer comes back.
TEST_F(HeldPlayTest, AWaitThatRunsOutOnAStuckWriterIsRefusedAtOnce) {
  const int32_t uid = Player(1, "bob");
  HoldWriter();
  Play(1, uid);
  ASSERT_TRUE(TakeReplies().empty());
  ASSERT_TRUE(Slot().ReplyOwed);
  dialogue.ReplyOverdue(1, false);
  auto answers = TakeReplies();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(DecodePlayFail(answers[0]).reason, 0x01);
  EXPECT_FALSE(Slot().ReplyOwed);
  EXPECT_TRUE(authKeys.Keys().empty());

  writer->Release();
  ASSERT_TRUE(WritesDone(1));
  EXPECT_TRUE(TakeReplies().empty());
  EXPECT_TRUE(authKeys.Keys().empty());
  EXPECT_EQ(stats.playGrants.load(), 0u);
}

// A record whose write fails, or whose commit is lost on the way back (its
// outcome unknown: here it was applied), withdraws the grant: PlayFail with
// the system-error reason instead, no key. The other client's grant stands.
TEST_F(HeldPlayTest, ARecordThatFailsOrIsUnknownWithdrawsTheGrant) {
  struct Case {
    const char* name;
    std::function<void(ControlledDatabase&)> fault;
    int64_t recorded;  // last_world afterwards
  };
  const Case cases[] = {
      {"server down", [](ControlledDatabase& w) { w.SetDown(true); }, 0},
      {"commit lost", [](ControlledDatabase& w) { w.LoseCommits(1); }, 1},
  };
  int slot = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int32_t uid = Player(slot, std::string("p") + std::to_string(slot));
    c.fault(*writer);
    Play(slot, uid);
    ASSERT_TRUE(WritesDone(slot));
    writer->SetDown(false);
    const auto answers = TakeReplies(slot);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(DecodePlayFail(answers[0]).reason, 0x01);
    EXPECT_TRUE(authKeys.Keys().empty());
    EXPECT_EQ(LastWorld(uid), c.recorded);
    EXPECT_TRUE(LogHas("K p" + std::to_string(slot) + " - play refused, the login could not be recorded (10.0.0.5)"));
    ++slot;
  }
  const int32_t uid = Player(slot, "fine");
  Play(slot, uid);
  ASSERT_TRUE(WritesDone(slot));
  const auto answers = TakeReplies(slot);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_TRUE(KeyAccepted(slot, uid, answers[0]));
  EXPECT_EQ(LastWorld(uid), 1);
}

// World reports and statistics fill the writer while the database is slow;
// the clients already past the check still find room for their records in
// the reserve, and one that finds even that full is refused at once: no
// PlayOk without its record in the database.
TEST_F(HeldPlayTest, AFullWriterNeverLetsAPlayOkGoWithoutItsRecord) {
  std::vector<int32_t> uids;
  for (int slot = 1; slot <= 3; ++slot) uids.push_back(Player(slot, "c" + std::to_string(slot)));
  HoldWriter();
  size_t reports = 0;
  while (h.db.QueueWrite(S::UPD_LogoutAccount, {std::string("someone")})) ++reports;
  EXPECT_EQ(reports, kCapacity - kReserve);
  for (int slot = 1; slot <= 3; ++slot) Play(slot, uids[static_cast<size_t>(slot) - 1]);

  const auto refused = TakeReplies(3);
  ASSERT_EQ(refused.size(), 1u) << "refused at once, while the writer is still held";
  EXPECT_EQ(DecodePlayFail(refused[0]).reason, 0x01);
  EXPECT_TRUE(TakeReplies(1).empty());
  EXPECT_TRUE(TakeReplies(2).empty());

  writer->Release();
  for (int slot = 1; slot <= 2; ++slot) {
    SCOPED_TRACE(slot);
    ASSERT_TRUE(WritesDone(slot));
    const auto answers = TakeReplies(slot);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(KeyAccepted(slot, uids[static_cast<size_t>(slot) - 1], answers[0]));
    EXPECT_EQ(LastWorld(uids[static_cast<size_t>(slot) - 1]), 1);
  }
  EXPECT_EQ(LastWorld(uids[2]), 0);
  EXPECT_EQ(authKeys.Keys().size(), 2u);
}

}  // namespace
}  // namespace korvex::test
