// The client dialogue's state machine: every accepted step, every refusal, the
// result table, eula, unknown opcodes, plain queries and the login forms.
#include <gtest/gtest.h>

#include "dialogue_fixture.h"
#include "login/credentials.h"
#include "session/packet.h"
#include "tools/client/credentials.h"
#include "tools/client/lrkey_block.h"

namespace korvex::test {
namespace {

using namespace korvex::client;

// World 3 is the only one added, so it is both the list's single entry and the last world; the
// session id from Connect has to come back in every reply and request.
TEST_F(DialogueTest, FullDialogueToPlayOkOnAnEmulatorWorld) {
  AddWorld(3, 1);
  Connect();
  const uint32_t session = Client().SessionId;
  EXPECT_TRUE(Client().AwaitMore);  // Init expects an answer

  DeliverBody(GuardAuthBody(session));
  auto answers = TakeReplies();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(DecodeGuardAuthOk(answers[0]).sessionId, session);
  EXPECT_EQ(answers[0].size(), 24u);  // 21 bytes padded to 24
  EXPECT_EQ(Client().LastOpcode, 0x07);
  EXPECT_TRUE(Client().AwaitMore);

  // Spaces around both fields are trimmed and the account is lowered to bob, while the password
  // keeps its case, as the recorded check shows.
  DeliverBody(LoginBody("  Bob ", " Secret ", session));
  ASSERT_EQ(checked.size(), 1u);
  EXPECT_EQ(checked[0], (std::pair<std::string, std::string>{"bob", "Secret"}));
  answers = TakeReplies();
  ASSERT_EQ(answers.size(), 1u);
  const LoginOk ok = DecodeLoginOk(answers[0]);
  EXPECT_EQ(ok.uid, 42u);
  EXPECT_EQ(ok.sessionId, session);
  EXPECT_EQ(Le32(answers[0], 17), 1u);
  EXPECT_EQ(Client().LastOpcode, 0x00);
  // The success is logged with name and address, counted in logins[0] and adds one dialogue timing
  // sample.
  EXPECT_TRUE(LogHas("K bob - success (10.0.0.5)"));
  EXPECT_EQ(stats.logins[0].load(), 1u);
  EXPECT_EQ(stats.loginDialogue.Read().count, 1u);

  // The list request echoes the uid and session id from LoginOk.
  DeliverBody(KeysBody(0x05, ok.uid, ok.sessionId));
  answers = TakeReplies();
  ASSERT_EQ(answers.size(), 1u);
  const ServerList list = DecodeServerList(answers[0]);
  EXPECT_EQ(list.lastWorld, 3);
  ASSERT_EQ(list.worlds.size(), 1u);
  EXPECT_EQ(list.worlds[0].address, "10.1.0.1");
  EXPECT_EQ(Client().LastOpcode, 0x05);

  Bytes play = KeysBody(0x02, ok.uid, ok.sessionId);
  WriteD(play, 0x1203);  // only the low byte names the world
  DeliverBody(play);
  answers = TakeReplies();
  ASSERT_EQ(answers.size(), 1u);
  const PlayOk granted = DecodePlayOk(answers[0]);
  EXPECT_EQ(granted.uid, 42u);
  // Play stores exactly one key; CheckKey accepts it for uid 42 with the account, the session id,
  // world 3 and the granted key.
  ASSERT_EQ(authKeys.Keys().size(), 1u);
  EXPECT_EQ(static_cast<uint32_t>(authKeys.Keys()[0].PlayKey), granted.playKey);
  EXPECT_TRUE(authKeys.CheckKey(42, "BOB", static_cast<int32_t>(session), 3, static_cast<int32_t>(granted.playKey)));
  EXPECT_FALSE(Client().AwaitMore);  // the login session is over
  EXPECT_EQ(Client().LastOpcode, 0x05);
  EXPECT_FALSE(Slot().CloseRequest);
  EXPECT_EQ(stats.playGrants.load(), 1u);
  EXPECT_EQ(stats.playRefusals.load(), 0u);
}

// Each case brings the session to a state and sends one packet that must be
// refused: connection closed, no reply, state unchanged.
TEST_F(DialogueTest, OutOfOrderAndForgedPacketsAreRefused) {
  AddWorld(3, 1);
  struct Case {
    const char* name;
    // stepsBefore counts how many accepted steps are taken before the bad packet is sent.
    int stepsBefore;  // 0 Init, 1 handshake, 2 login, 3 list
    std::function<Bytes(uint32_t session)> body;
    bool loggedIn = true;
  };
  const std::vector<Case> cases = {
      {"handshake with a wrong session id", 0, [&](uint32_t s) { return GuardAuthBody(s + 1); }},
      {"login before the handshake", 0, [&](uint32_t s) { return LoginBody("bob", "secret", s); }},
      {"second handshake", 1, [&](uint32_t s) { return GuardAuthBody(s); }},
      {"login naming another session", 1, [&](uint32_t s) { return LoginBody("bob", "secret", s ^ 1); }},
      {"login too short", 1, [&](uint32_t s) { return KeysBody(0x00, s, s); }},
      {"list before login", 1, [&](uint32_t s) { return KeysBody(0x05, 42, s); }},
      {"list with a wrong uid", 2, [&](uint32_t s) { return KeysBody(0x05, 43, s); }},
      {"list with a wrong session id", 2, [&](uint32_t s) { return KeysBody(0x05, 42, s + 1); }},
      {"list cut before its keys", 2, [&](uint32_t) { return Bytes{0x05}; }},
      {"play before the list", 2, [&](uint32_t s) { return KeysBody(0x02, 42, s); }},
      {"play with a wrong uid", 3, [&](uint32_t s) { return KeysBody(0x02, 7, s); }},
      {"play with a wrong session id", 3, [&](uint32_t s) { return KeysBody(0x02, 42, ~s); }},
      {"play without a passed account check", 3, [&](uint32_t s) { return KeysBody(0x02, 42, s); }, false},
      {"second list request", 3, [&](uint32_t s) { return KeysBody(0x05, 42, s); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Connect();
    const uint32_t session = Client().SessionId;
    if (c.stepsBefore >= 1) DeliverBody(GuardAuthBody(session));
    if (c.stepsBefore >= 2) DeliverBody(LoginBody("bob", "secret", session));
    if (c.stepsBefore >= 3) DeliverBody(KeysBody(0x05, 42, session));
    ASSERT_FALSE(Slot().CloseRequest);
    // LoggedIn is set by hand so the case without a passed check can clear it while every other
    // case past the login step keeps it.
    Client().LoggedIn = c.loggedIn && c.stepsBefore >= 2;
    // Setup frames are dropped so the check below sees only what the bad packet caused.
    TakeFrames();
    const uint8_t before = Client().LastOpcode;
    const size_t checks = checked.size();

    DeliverBody(c.body(session));
    EXPECT_TRUE(Slot().CloseRequest);
    EXPECT_TRUE(TakeFrames().empty());
    EXPECT_EQ(Client().LastOpcode, before);
    EXPECT_EQ(checked.size(), checks);  // the account check never ran
    EXPECT_TRUE(authKeys.Keys().empty());
  }
}

TEST_F(DialogueTest, OldProtocolLoginIsNamedOnlyInC4ModeWithTheMessageOn) {
  struct Case {
    bool c4, c1Msg;
    size_t frameSize;
    bool logged;
  };
  for (const Case& c : {Case{true, true, 50, true}, Case{true, false, 50, false}, Case{false, true, 50, false},
                        Case{true, true, 58, false}}) {
    SCOPED_TRACE(testing::Message() << c.c4 << c.c1Msg << c.frameSize);
    settings.C4 = c.c4;
    settings.C1Msg = c.c1Msg;
    h.ClearLog();
    Connect();
    // The third argument is frameSize - 2 - 8, 40 for a 50-byte frame; only the 50-byte frame in
    // C4 mode with C1Msg on is logged, and every case is closed with no reply.
    DeliverBody(Bytes{0x00}, 1, c.frameSize - 2 - 8);
    EXPECT_TRUE(Slot().CloseRequest);
    EXPECT_TRUE(TakeFrames().empty());
    EXPECT_EQ(LogHas("B Connection using old (C1) auth protocol refused (IP=10.0.0.5)"), c.logged);
  }
}

TEST_F(DialogueTest, EveryRefusalGetsItsReasonAndLogTextAndEndsTheTurn) {
  struct Row {
    int result;
    uint8_t reason;
    const char* line;
  };
  const Row rows[] = {
      {1, 0x03, "K bob - password (10.0.0.5)"},  {2, 0x13, "K bob - banned (10.0.0.5)"},
      {3, 0x07, "K bob - in use (10.0.0.5)"},    {4, 0x01, "K bob - failed (10.0.0.5)"},
      {5, 0x01, "K bob - antibrute (10.0.0.5)"}, {6, 0x05, "K bob - mask (10.0.0.5)"},
      {7, 0x10, "K bob - test (10.0.0.5)"},      {8, 0x04, "K bob - guard (10.0.0.5)"},
      {9, 0x05, "K bob - hbind (10.0.0.5)"},     {10, 0x04, "K bob - ExecLogin (10.0.0.5)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.result);
    // checkResult makes the account check return each refusal code from 1 to 10; codes 4 and 5
    // share reason 0x01, 6 and 9 share 0x05, and 8 and 10 share 0x04.
    checkResult = row.result;
    Connect();
    DeliverBody(GuardAuthBody(Client().SessionId));
    TakeFrames();
    DeliverBody(LoginBody("Bob", "wrong", Client().SessionId));
    const auto answers = TakeReplies();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(DecodeLoginFail(answers[0]).reason, row.reason);
    EXPECT_EQ(answers[0].size(), 8u);  // 2-byte body padded to 8
    EXPECT_TRUE(LogHas(row.line));
    EXPECT_FALSE(Client().AwaitMore);
    // LastOpcode stays at the handshake's 0x07; only a success records the login's 0x00.
    EXPECT_EQ(Client().LastOpcode, 0x07);
    EXPECT_FALSE(Slot().CloseRequest);
  }
  // Each outcome counted once under its own label, none as a success.
  for (size_t code = 0; code < kLoginOutcomeCount; ++code) {
    EXPECT_EQ(stats.logins[code].load(), code == 0 ? 0u : 1u) << LoginOutcomeLabel(code);
  }
  EXPECT_EQ(stats.loginDialogue.Read().count, 10u);
}

TEST_F(DialogueTest, WithoutEulaTheListFollowsTheLoginAndAnyPlayKeysPass) {
  // With Eula off the list is the login's answer, and the play request's uid and session id are
  // not compared, so 0xDEAD and 0xBEEF still get uid 42.
  settings.Eula = false;
  AddWorld(3, 1);
  Connect();
  const uint32_t session = Client().SessionId;
  DeliverBody(GuardAuthBody(session));
  TakeFrames();
  DeliverBody(LoginBody("bob", "secret", session));
  auto answers = TakeReplies();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(DecodeServerList(answers[0]).worlds.size(), 1u);
  EXPECT_EQ(Client().LastOpcode, 0x05);

  Bytes play = KeysBody(0x02, 0xDEAD, 0xBEEF);
  WriteD(play, 3);
  DeliverBody(play);
  answers = TakeReplies();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(DecodePlayOk(answers[0]).uid, 42u);

  // A second client asking for the list after the login already sent it is closed with no reply,
  // as a second list request is.
  Connect(2);
  DeliverBody(GuardAuthBody(Client(2).SessionId), 2);
  DeliverBody(LoginBody("bob", "secret", Client(2).SessionId), 2);
  TakeFrames(2);
  DeliverBody(KeysBody(0x05, 42, Client(2).SessionId), 2);
  EXPECT_TRUE(Slot(2).CloseRequest);
  EXPECT_TRUE(TakeFrames(2).empty());
}

TEST_F(DialogueTest, UnknownOpcodeEndsTheDialogueSilently) {
  // 0x22 is recorded without reply or close, but after it the next login closes the connection
  // before any account check.
  Connect();
  DeliverBody(GuardAuthBody(Client().SessionId));
  TakeFrames();
  DeliverBody(Bytes{0x22, 1, 2, 3});
  EXPECT_EQ(Client().LastOpcode, 0x22);
  EXPECT_FALSE(Slot().CloseRequest);
  EXPECT_TRUE(TakeFrames().empty());
  DeliverBody(LoginBody("bob", "secret", Client().SessionId));
  EXPECT_TRUE(Slot().CloseRequest);
  EXPECT_TRUE(TakeFrames().empty());
  EXPECT_TRUE(checked.empty());
}

TEST_F(DialogueTest, PlainQueriesOnlyBeforeTheHandshake) {
  // World 2 has slot -1, so the status list leaves it out; the others report id and user count.
  AddWorld(1, 2).Users = 7;
  AddWorld(2, -1);
  AddWorld(9, 3, false).Users = 300;
  Connect();
  // Deliver sends the frame without the cipher; before the handshake, plain queries are answered
  // this way.
  Deliver(Bytes{3, 0, 0xFE});
  auto frames = TakeFrames();
  ASSERT_EQ(frames.size(), 1u);
  const auto status = DecodeStatusList(frames[0]);
  ASSERT_EQ(status.size(), 2u);  // the unconnected world is left out
  EXPECT_EQ(status[0].id, 1);
  EXPECT_EQ(status[0].users, 7);
  EXPECT_EQ(status[1].id, 9);
  EXPECT_EQ(status[1].users, 300);
  EXPECT_FALSE(Client().AwaitMore);

  Deliver(Bytes{3, 0, 0xFF});
  frames = TakeFrames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(DecodeVersionReply(frames[0]), caption);

  // An unknown query gets no reply and leaves LastOpcode at the version query's 0xFF.
  Deliver(Bytes{3, 0, 0x42});
  EXPECT_TRUE(TakeFrames().empty());
  EXPECT_EQ(Client().LastOpcode, 0xFF);

  DeliverBody(GuardAuthBody(Client().SessionId));
  TakeFrames();
  Deliver(Bytes{3, 0, 0xFE});  // does not fit the cipher now: ignored
  EXPECT_TRUE(TakeFrames().empty());
  EXPECT_EQ(Client().LastOpcode, 0x07);
  EXPECT_FALSE(Slot().CloseRequest);
}

TEST_F(DialogueTest, TraderMarkerCountsOnlyWithoutAGuardReport) {
  for (const bool guardFirst : {false, true}) {
    SCOPED_TRACE(guardFirst);
    Connect();
    DeliverBody(GuardAuthBody(Client().SessionId));
    TakeFrames();
    // The trader marker in the login sets Trader only while no guard report is present.
    if (guardFirst) Client().Guard.Present = true;  // what a verified guard packet leaves
    DeliverBody(LoginBody("bob", "secret", Client().SessionId, true));
    EXPECT_EQ(Client().Trader, !guardFirst);
    TakeFrames();
  }
}

TEST_F(DialogueTest, GuardedSuccessNamesTheHardwareKey) {
  // guardHook marks the report present with a hardware key and returns the inner frame, whose
  // length it reads little-endian from bytes 3 and 4 of the wrapper.
  guardHook = [](TClient& c, const Bytes& packet) {
    c.Guard.Present = true;
    c.Guard.HackAttempt = false;
    c.Guard.hKey = "0123456789abcdef";
    const size_t inner = packet[3] | packet[4] << 8;
    return Bytes(packet.begin() + 3, packet.begin() + 3 + static_cast<ptrdiff_t>(inner));
  };
  Connect();
  DeliverBody(GuardAuthBody(Client().SessionId));
  // A 255-byte wrapper with 255 in byte 0 and 0xF0 in byte 2 carries the sealed login from byte 3.
  Bytes wrapped(255, 0);
  wrapped[0] = 255;
  wrapped[2] = 0xF0;
  const Bytes inner = client::SealClientFrame(LoginBody("bob", "secret", Client().SessionId), cipher);
  std::copy(inner.begin(), inner.end(), wrapped.begin() + 3);
  Deliver(wrapped);
  EXPECT_TRUE(LogHas("K bob - success (IP=10.0.0.5, hKey=0123456789abcdef)"));
}

TEST_F(DialogueTest, LRKeyLoginTakesTheHardwareKeyAndRefusesABrokenBlock) {
  settings.LRKey = true;
  const Bytes hardwareKey = {0xAB, 0x01, 0xFF, 0x00, 1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                             13,   14,   15,   16,   17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28};
  const auto lrLogin = [&](bool corrupt) {
    const Bytes credentials =
        client::RsaEncryptRaw(client::CredentialPlaintext({"bob", "secret"}), SharedSessionKeys().loginKey.Modulus());
    // The block holds the 32-byte hardware key and the RSA-encrypted credentials, scrambled as the
    // settings agree; the session id follows it.
    Bytes block = client::EncodeLRKeyBlock(hardwareKey, credentials, client::AgreedLRKeyScramble(settings));
    if (corrupt) block[163] ^= 0x01;
    Bytes body(1 + block.size(), 0x00);
    std::copy(block.begin(), block.end(), body.begin() + 1);
    WriteD(body, Client().SessionId);
    return body;
  };
  Connect();
  DeliverBody(GuardAuthBody(Client().SessionId));
  // The hardware key becomes lower-case hex of all 32 bytes, and the account check then runs for
  // bob.
  DeliverBody(lrLogin(false), 1, 184);
  ASSERT_FALSE(Slot().CloseRequest);
  EXPECT_EQ(Client().Guard.hKey, "ab01ff000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c");
  ASSERT_EQ(checked.size(), 1u);
  EXPECT_EQ(checked[0].first, "bob");

  // A flipped bit breaks the block's Adler-32, and without the minimum body size the same block is
  // too short; both close with no reply and no further check.
  for (const auto& [name, body, minBody] : {std::tuple{"bad Adler-32", lrLogin(true), size_t{184}},
                                            std::tuple{"shorter than 194", lrLogin(false), size_t{0}}}) {
    SCOPED_TRACE(name);
    Connect();
    DeliverBody(GuardAuthBody(Client().SessionId));
    TakeFrames();
    DeliverBody(body, 1, minBody);
    EXPECT_TRUE(Slot().CloseRequest);
    EXPECT_TRUE(TakeFrames().empty());
    EXPECT_EQ(checked.size(), 1u);
  }
}

TEST_F(DialogueTest, CredentialsThatDoNotDecipherNeverPassAsAnAccount) {
  Connect();
  DeliverBody(GuardAuthBody(Client().SessionId));
  TakeFrames();
  Bytes body(129, 0xFF);  // not below any modulus
  body[0] = 0x00;
  WriteD(body, Client().SessionId);
  // The block cannot be opened, so the account check is called with an empty account and password,
  // and result 1 is sent as reason 0x03.
  checkResult = 1;
  DeliverBody(body);
  ASSERT_EQ(checked.size(), 1u);
  EXPECT_EQ(checked[0], (std::pair<std::string, std::string>{"", ""}));
  EXPECT_EQ(DecodeLoginFail(TakeReplies().at(0)).reason, 0x03);
}

}  // namespace
}  // namespace korvex::test
