// The catalogue: the SQL Server texts are the game database's statements with
// bound values in place of the spliced ones, and every dialect binds the same.
#include "db/catalogue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace korvex {
namespace {

using S = StatementId;

// Counts every '?', so a question mark inside a quoted constant would be counted too.
size_t Placeholders(std::string_view text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '?')); }

// The text with each placeholder written back as the format item the daemon
// used to splice: '%s' (quoted) for texts, %d for integers, and the server's
// clock where the daemon's now stamps the time.
std::string AsFormat(std::string text, std::string_view params) {
  // The '?' sits at offset 18 in this text. A '?' found at offset 40 is checked as part of a stamp
  // starting at offset 22.
  constexpr std::string_view kStamp = "CONVERT(datetime, ?, 120)";
  for (char kind : params) {
    // Each entry of `params` consumes the first '?' still left. The loop stops early when the text
    // runs out of placeholders, and any '?' beyond the given params stays as it is.
    const size_t at = text.find('?');
    if (at == std::string::npos) break;
    if (kind == 't') {
      const size_t stamp = at - kStamp.find('?');
      // The `at >= 18` test runs first, so `stamp` is only used when the subtraction did not wrap
      // around. A 't' whose '?' is not inside that CONVERT call falls through and becomes %d.
      if (at >= kStamp.find('?') && text.compare(stamp, kStamp.size(), kStamp) == 0) {
        text.replace(stamp, kStamp.size(), "GETDATE()");
        continue;
      }
    }
    text.replace(at, 1, kind == 's' ? "'%s'" : "%d");
  }
  return text;
}

TEST(Catalogue, SqlServerTextsAreTheGameDatabaseStatements) {
  const std::map<S, std::string> expected = {
      {S::SEL_Now, "SELECT GETDATE()"},
      {S::SEL_Account, "SELECT * FROM dbo.user_auth A INNER JOIN dbo.user_account U ON A.account = U.account WHERE U.account = '%s'"},
      {S::UPD_Md5Password, "UPDATE user_auth SET md5password = '%s', password = 0 WHERE account = '%s'"},
      {S::UPD_GuardPenalty, "UPDATE dbo.user_account SET last_ip = '%s', hkey = '%s', cheat = cheat + %d WHERE uid = %d"},
      {S::SEL_ExecLogin, "EXEC korvex_login @uid = %d, @ip = '%s', @hkey = '%s'"},
      {S::SEL_HkeyOnline, "SELECT COUNT(*) FROM user_account WHERE hkey='%s' AND last_ip='%s' AND last_login>last_logout AND account<>'%s'"},
      {S::UPD_LoginGuard, "UPDATE dbo.user_account SET last_login = GETDATE(), last_world = %d, last_ip = '%s', hkey = '%s', cheat = cheat + %d WHERE uid = %d"},
      {S::UPD_Login, "UPDATE dbo.user_account SET last_login = GETDATE(), last_world = %d, last_ip = '%s' WHERE uid = %d"},
      {S::INS_PlayLog, "INSERT INTO dbo.korvex_log (time,account,ip,hkey) VALUES (GETDATE(),'%s','%s','%s')"},
      {S::UPD_LogoutUid, "UPDATE dbo.user_account SET last_logout = GETDATE() WHERE uid = %d"},
      {S::UPD_LogoutAccount, "UPDATE dbo.user_account SET last_logout = GETDATE() WHERE account = '%s'"},
      {S::UPD_BlockFlag, "UPDATE dbo.user_account SET block_flag = %d WHERE uid = %d"},
      {S::INS_UserCount, "INSERT INTO dbo.user_count (record_time,server_id,world_user,limit_user,auth_user,wait_user,dayofweek) VALUES (GETDATE(),%d,%d,%d,%d,0,DATEPART(dw,GETDATE()))"},
      {S::SEL_Cheaters, "SELECT account, last_ip, cheat, hkey FROM dbo.user_account WHERE cheat >= %d AND block_flag2 = 0 ORDER BY cheat DESC"},
      {S::UPD_BlockCheaters, "UPDATE dbo.user_account SET block_flag2 = 1 WHERE cheat >= %d AND block_flag2 = 0"},
      {S::UPD_ForgiveCheaters, "UPDATE dbo.user_account SET cheat = 0 WHERE cheat > 0 AND block_flag2 = 0"},
  };
  // Every expected text is built with the table name "server". Statements that do not use the
  // table ignore that argument.
  for (const auto& [id, text] : expected) {
    EXPECT_EQ(AsFormat(StatementText(id, Dialect::Mssql, "server"), Statement(id).params), text) << Statement(id).name;
  }
  // The server table name given to StatementText is placed after the schema prefix.
  EXPECT_EQ(StatementText(S::SEL_Servers, Dialect::Mssql, "game_servers"), "SELECT * FROM dbo.game_servers");
  // Only the time kind is given, so the stamp becomes GETDATE() and the three list placeholders,
  // produced by the list size 3, are left as they are.
  EXPECT_EQ(AsFormat(StatementText(S::UPD_LogoutWorlds, Dialect::Mssql, "", 3), "t"),
            "UPDATE dbo.user_account SET last_logout = GETDATE() WHERE last_login > last_logout AND last_world IN (?,?,?)");
}

// SQLite's numbered placeholders are checked by the engine when the catalogue runs.
TEST(Catalogue, EveryDialectBindsTheSameValues) {
  for (int i = 0; i < static_cast<int>(S::kCount); ++i) {
    const StatementDef& def = Statement(static_cast<S>(i));
    SCOPED_TRACE(def.name);
    // The catalogue is indexed by id, so entry i must carry id i.
    EXPECT_EQ(def.id, static_cast<S>(i));
    // A list is given two values here.
    const size_t values = FixedValueCount(def.id) + (HasValueList(def.id) ? 2 : 0);
    for (Dialect d : {Dialect::Mssql, Dialect::Postgresql, Dialect::Mariadb}) {
      EXPECT_EQ(Placeholders(StatementText(def.id, d, "server", 2)), values) << DialectName(d);
    }
    for (Dialect d : {Dialect::Mssql, Dialect::Sqlite, Dialect::Postgresql, Dialect::Mariadb}) {
      // All four dialects must leave no '{' in the text and no quoted literal other than the
      // listed constants.
      std::string text = StatementText(def.id, d, "server", 2);
      EXPECT_EQ(text.find('{'), std::string::npos) << text;
      // The only quoted literals are constants of the statements themselves.
      for (std::string_view constant : {"'%w'", "'00000000'", "'hex'", "'$argon2id$%'", "'argon2id'", "'unusable'",
                                        "'salted_md5'", "'none'", "'digest'", "''"}) {
        // Every occurrence of each constant is removed in turn, so any quote that is left over
        // belongs to a spliced value.
        for (size_t at = text.find(constant); at != std::string::npos; at = text.find(constant)) {
          text.erase(at, constant.size());
        }
      }
      EXPECT_EQ(text.find('\''), std::string::npos) << "a quoted value in " << text;
    }
  }
}

TEST(Catalogue, TheTimeOfAWriteGoesWhereItsStatementStampsIt) {
  const LocalDateTime now{2026, 12, 16, 10, 20, 30, 0, 3};
  const std::string at = "2026-12-16 10:20:30";
  // The write time is put first, ahead of the values given by the caller.
  EXPECT_EQ(WithWriteTime(S::UPD_Login, {int64_t{2}, std::string("10.0.0.7"), int64_t{9}}, now),
            (DbParams{at, int64_t{2}, std::string("10.0.0.7"), int64_t{9}}));
  // The day of the week is taken from the same value.
  EXPECT_EQ(WithWriteTime(S::INS_UserCount, {int64_t{1}, int64_t{2}, int64_t{3}, int64_t{4}}, now),
            (DbParams{at, int64_t{1}, int64_t{2}, int64_t{3}, int64_t{4}, at}));
  // For the logout the time also goes first, before the list of worlds.
  EXPECT_EQ(WithWriteTime(S::UPD_LogoutWorlds, {int64_t{1}, int64_t{2}}, now), (DbParams{at, int64_t{1}, int64_t{2}}));
  // A statement that stamps no time keeps its values unchanged.
  EXPECT_EQ(WithWriteTime(S::UPD_GuardPenalty, {std::string("ip")}, now), (DbParams{std::string("ip")}));
}

TEST(Catalogue, DialectNames) {
  for (Dialect d : {Dialect::Mssql, Dialect::Sqlite, Dialect::Postgresql, Dialect::Mariadb}) EXPECT_EQ(ParseDialect(DialectName(d)), d);
  // An unknown name yields an empty result rather than a fallback dialect.
  EXPECT_FALSE(ParseDialect("oracle"));
}

}  // namespace
}  // namespace korvex
