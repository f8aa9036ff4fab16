// The account check's fixture: a session in slot 1 with the account bob
// (password "secret") in an in-memory SQLite database, two worlds of both
// dialects, and the check run to its end on the test's thread.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "crypto/blowfish.h"
#include "crypto/password.h"
#include "login/account_checks.h"
#include "support/db_fixture.h"
#include "support/temp_dir.h"
#include "world/link.h"

namespace korvex::test {

struct RecordingSender final : ServerFrameSender {
  void SendServerFrame(int slot, const Bytes& payload) override { sent.emplace_back(slot, payload); }
  std::vector<std::pair<int, Bytes>> sent;
};

constexpr int kSlot = 1;
constexpr int kNativeWorld = 1;    // world id of the native world, on server slot 2
constexpr int kEmulatorWorld = 2;  // world id of the emulator-dialect world, on server slot 3

struct CheckUserTest : testing::Test {
  CheckUserTest() {
    worlds.SetFrameSender(&sender);
    AddWorld(kNativeWorld, 2, false);
    AddWorld(kEmulatorWorld, 3, true);
    uid = AddAccount("bob", "secret");
    client().Account = "bob";
    client().Password = "secret";
    client().Ip = "10.0.0.5";
    slots.Clients[kSlot].InUse = true;
  }

  TClient& client() { return slots.Clients[kSlot].Client; }
  void AddWorld(int id, int slot, bool emulator) {
    TGameServer& w = worlds.GameServers.emplace_back();
    w.Id = static_cast<uint8_t>(id);
    w.Slot = slot;
    w.IsZarnJ = emulator;
    if (emulator) BlowfishInit(Bytes{'l', 'i', 'n', 'k', 'k', 'e', 'y'}, w.Cipher);
  }
  int32_t AddAccount(const std::string& name, const std::string& password) {
    const Bytes stored = EncryptPassword(Bytes(password.begin(), password.end()), SelectPasswordScheme(settings));
    EXPECT_EQ(h.db.QueryInsert(StatementId::INS_Auth, {name, stored, std::string()}), 1);
    EXPECT_EQ(h.db.QueryInsert(StatementId::INS_Account, {name}), 1);
    return static_cast<int32_t>(Row("SELECT uid FROM user_account WHERE account = '" + name + "'").AsInteger("uid"));
  }
  void Sql(const std::string& sql) { h.engine->Execute(sql, {}); }
  ResultSet Row(const std::string& sql) { return h.engine->Select(sql, {}); }
  void SetColumn(const std::string& assignment) {
    Sql("UPDATE user_account SET " + assignment + " WHERE account = 'bob'");
  }

  // The whole check of the session as it stands. Without workers its reads
  // run on this thread, so the result is there when StartDecoded returns.
  int Check() {
    client().LoggedIn = false;
    h.view.ClearPane();
    result.reset();
    EXPECT_TRUE(checks.StartDecoded(kSlot));
    EXPECT_FALSE(checks.InFlight(kSlot));
    return result.value_or(-1);
  }
  std::vector<std::string> Pane() const {
    std::vector<std::string> out;
    for (const PaneLine& l : h.view.Pane()) out.push_back(l.text);
    return out;
  }
  size_t StatementCount() const { return h.engine->statements.size(); }

  test::DbHarness h;
  test::TempDir dir;
  TSettings settings;
  SlotTables slots;
  WorldRegistry worlds{h.db, settings, h.log};
  RecordingSender sender;
  TAuthUsers online;
  TAntiBrute antiBrute{h.clock};
  TAntiBrute antiBruteIp{h.clock};
  AccessLists lists;
  uint32_t cheatTotal = 0;
  std::optional<int> result;
  RsaKey noKey;  // the credentials are set in the session, never decrypted here
  AccountChecks checks{
      AccountChecksDeps{settings, slots, h.db, worlds, online, antiBrute, antiBruteIp, lists,
                        GuardPolicyDeps{settings, lists, h.log, h.view, cheatTotal, dir.path(), h.clock, nullptr},
                        h.log, h.clock, noKey, &h.stats},
      [this](int, int code) { result = code; }};
  int32_t uid = 0;
};

}  // namespace korvex::test
