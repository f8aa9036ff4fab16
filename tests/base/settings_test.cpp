// Korvex.ini reading: the per-key rules, the file syntax, the notes for the
// log, the secrets in the print-out, and the shipped example file.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "base/new_site_settings.h"
#include "base/settings_reader.h"
#include "base/settings_table.h"
#include "base/text.h"
#include "support/temp_dir.h"

namespace korvex {
namespace {

// Case-insensitive linear search of SettingsTable. Throwing on no match makes a misspelt case fail
// loudly instead of comparing nothing.
const SettingDef& Def(std::string_view section, std::string_view key) {
  for (const SettingDef& def : SettingsTable()) {
    if (ToLower(def.section) == ToLower(section) && ToLower(def.key) == ToLower(key)) return def;
  }
  throw std::runtime_error("no such setting");
}

// Applies the parsed text to a default record and prints the one setting with reveal set, so
// secret values come back in plain for comparison.
std::string ReadValue(const std::string& ini, std::string_view section, std::string_view key) {
  TSettings s;
  ApplySettings(IniFile::Parse(ini), s);
  return SettingValueText(s, Def(section, key), /*reveal=*/true);
}

// Only the notes ApplySettings returns for the log matter here; the record is discarded.
std::vector<std::string> Notes(const std::string& ini) {
  TSettings s;
  return ApplySettings(IniFile::Parse(ini), s);
}

struct RuleCase {
  const char* ini;
  const char* section;
  const char* key;
  const char* expected;
};

// Multiplier accepts '.' or ',' as the decimal point and falls back to 1 on trailing junk, inf or
// nan. Minutes become seconds, 61 giving 3660, and 999999999 saturates at 2147483647.
// AutoReloadServers turns 1 into 90 and negatives into 0. Guard Mode outside 0..2 becomes 0 only
// with the guard on. Sanitised text replaces the non-ASCII byte and the apostrophe with '?', and
// an empty table name reverts to its default. Agreed values above 32 bits or negative revert to
// the default and print as hex, and LRKeyInit 256 reverts too.
TEST(SettingsRead, ValuesAndRules) {
  // Integers that fail decimal parsing or overflow ("30x", "0x10", eleven digits) keep the default
  // 2104, while -5 stays. guard=2 reads as 1, and eula falls back to 1 for "no" or empty. Text
  // that is present but empty stays empty, while absent text takes its default. TestServers keeps
  // only digits and commas: "a1, 2;3" becomes "1,23", wrapped as ",1,23,". ZarnJ IP maps TRUE and
  // 1 to "*" and False to "", and lowercases masks. It falls back to [Main] ZarnJ when IP is
  // absent or empty, but not when it is 0.
  const RuleCase cases[] = {
      // Names ignore case; integers are decimal or the default.
      {"[MAIN]\nserverport=3000", "Main", "ServerPort", "3000"},
      {"[Main]\nServerPort=30x", "Main", "ServerPort", "2104"},
      {"[Main]\nServerPort=0x10", "Main", "ServerPort", "2104"},
      {"[Main]\nServerPort=99999999999", "Main", "ServerPort", "2104"},
      {"[Main]\nServerPort=-5", "Main", "ServerPort", "-5"},
      {"[Main]\nServerPort=", "Main", "ServerPort", "2104"},
      // Flags are integers.
      {"[ext]\nguard=2", "ext", "guard", "1"},
      {"[adv]\neula=0", "adv", "eula", "0"},
      {"[adv]\neula=no", "adv", "eula", "1"},
      {"[adv]\neula=", "adv", "eula", "1"},
      // Present but empty text is empty, not the default.
      {"[admin]\nip=", "admin", "ip", ""},
      {"[mssql]\nuser=", "mssql", "user", ""},
      {"", "mssql", "user", "sa"},
      // TestServers keeps digits and commas, wrapped in commas.
      {"[adv]\nTestServers=a1, 2;3", "adv", "TestServers", ",1,23,"},
      {"[adv]\nTestServers=3, 7", "adv", "TestServers", ",3,7,"},
      {"", "adv", "TestServers", ",,"},
      // Emulator-dialect masks, with the older [Main] ZarnJ as fallback.
      {"[ZarnJ]\nIP=TRUE", "ZarnJ", "IP", "*"},
      {"[ZarnJ]\nIP=1", "ZarnJ", "IP", "*"},
      {"[ZarnJ]\nIP=False", "ZarnJ", "IP", ""},
      {"[ZarnJ]\nIP=10.0.0.*, 10.1.A.*", "ZarnJ", "IP", "10.0.0.*, 10.1.a.*"},
      {"[Main]\nZarnJ=True", "ZarnJ", "IP", "*"},
      {"[ZarnJ]\nIP=\n[Main]\nZarnJ=192.168.*", "ZarnJ", "IP", "192.168.*"},
      {"[ZarnJ]\nIP=0\n[Main]\nZarnJ=1", "ZarnJ", "IP", ""},
      // Multiplier: "." then "," then 1.0.
      {"[online]\nMultiplier=1,5", "online", "Multiplier", "1.5"},
      {"[Online]\nMultiplier=2.25", "online", "Multiplier", "2.25"},
      {"[online]\nMultiplier=abc", "online", "Multiplier", "1"},
      {"[online]\nMultiplier=1.5x", "online", "Multiplier", "1"},
      {"[online]\nMultiplier=inf", "online", "Multiplier", "1"},
      {"[online]\nMultiplier=nan", "online", "Multiplier", "1"},
      // Minutes kept in seconds (the hour minimum of autoban is a start-up correction).
      {"[guard]\nautoban=10", "guard", "autoban", "600"},
      {"[guard]\nautoban=61", "guard", "autoban", "3660"},
      {"[guard]\nautoban=0", "guard", "autoban", "0"},
      {"[guard]\nautoban=999999999", "guard", "autoban", "2147483647"},
      {"[Online]\nUserCount=5", "Online", "UserCount", "300"},
      // Registry reload period.
      {"[Adv]\nAutoReloadServers=1", "Adv", "AutoReloadServers", "90"},
      {"[Adv]\nAutoReloadServers=2", "Adv", "AutoReloadServers", "2"},
      {"[Adv]\nAutoReloadServers=-5", "Adv", "AutoReloadServers", "0"},
      // Guard mode is clamped only with the guard on.
      {"[ext]\nguard=1\n[guard]\nMode=5", "guard", "Mode", "0"},
      {"[ext]\nguard=1\n[guard]\nMode=-1", "guard", "Mode", "0"},
      {"[ext]\nguard=1\n[guard]\nMode=2", "guard", "Mode", "2"},
      {"[guard]\nMode=5", "guard", "Mode", "5"},
      // Texts that reach the caption and SQL are sanitised.
      {"[Main]\nTitle=Mir \xC0 Server", "Main", "Title", "Mir ? Server"},
      {"[tables]\nserver=world's", "tables", "server", "world?s"},
      {"[tables]\nserver=", "tables", "server", "server"},
      {"[ext]\nmd5password=0", "ext", "md5password", ""},
      {"[ext]\nmd5password=00", "ext", "md5password", "00"},
      // Agreed guard values: decimal or 0x-hex, in range.
      {"[guard]\nReportMagic=0x12345678", "guard", "ReportMagic", "0x12345678"},
      {"[guard]\nReportMagic=305419896", "guard", "ReportMagic", "0x12345678"},
      {"[guard]\nReportMagic=0x1FFFFFFFF", "guard", "ReportMagic", "0x4B525658"},
      {"[guard]\nReportMagic=-1", "guard", "ReportMagic", "0x4B525658"},
      {"[Adv]\nLRKeyInit=17", "Adv", "LRKeyInit", "0x11"},
      {"[Adv]\nLRKeyInit=256", "Adv", "LRKeyInit", "0x5A"},
      {"[cheats]\n7=3", "cheats", "7", "3"},
      {"[AntiBruteIP]\nPenalty=30", "AntiBruteIP", "Penalty", "30"},
      {"", "AntiBrute", "Penalty", "180"},
      // Bounded integers are brought to the nearer end of their range.
      {"[adv]\nListenBacklog=0", "adv", "ListenBacklog", "1"},
      {"[adv]\nListenBacklog=100000", "adv", "ListenBacklog", "4096"},
      {"[adv]\nListenBacklog=4096", "adv", "ListenBacklog", "4096"},
  };
  // Each case reads into a fresh record, so no case sees another's values. The md5password pair
  // shows that "0" alone reads as empty while "00" stays.
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(c.ini);
    EXPECT_EQ(ReadValue(c.ini, c.section, c.key), c.expected);
  }
}

// The reader skips a byte-order mark, accepts CR LF, and trims blanks around brackets, names and
// values. It keeps the first of two equal keys and merges sections spelt differently. A ';' counts
// as a comment only at a line's start, so it survives inside values, and double quotes keep inner
// blanks. Keys before any section are dropped. Indented lines continue a value, joined with '\n'
// and stripped of their leading blanks, until a blank line.
TEST(SettingsRead, FileSyntax) {
  // A 400-character value checks that long values come back whole.
  const std::string longValue(400, 'x');
  const RuleCase cases[] = {
      {"\xEF\xBB\xBF[Main]\nServerPort=5", "Main", "ServerPort", "5"},    // byte-order mark
      {"[Main]\r\nServerPort=6\r\n", "Main", "ServerPort", "6"},          // CR LF
      {"  [ Main ]  \n  ServerPort  =  7  ", "Main", "ServerPort", "7"},  // blanks
      {"[Main]\nServerPort=1\nserverport=2", "Main", "ServerPort", "1"},  // first wins
      {"[adv]\ntest=1\n[Adv]\nLRKey=1", "Adv", "LRKey", "1"},             // one section, two spellings
      {"[mssql]\npassword=\" a;b \"", "mssql", "password", " a;b "},      // quotes keep blanks
      {"[db]\nConnectionString=Driver={PG};Server=x ;Port=5", "db", "ConnectionString",
       "Driver={PG};Server=x ;Port=5"},                                        // ';' inside a value
      {"[Main]\n;ServerPort=8\n#ServerPort=9", "Main", "ServerPort", "2104"},  // comments
      {"ServerPort=8\n[Main]", "Main", "ServerPort", "2104"},                  // before any section
      {"[Main]\nBlowfishKey=6b60cb5b\n  82ce90b1\n\tcc2b6c55", "Main", "BlowfishKey",
       "6b60cb5b\n82ce90b1\ncc2b6c55"},                                 // continued value
      {"[Main]\nBlowfishKey=ab\n\n  cd", "Main", "BlowfishKey", "ab"},  // a blank line ends it
  };
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(c.ini);
    EXPECT_EQ(ReadValue(c.ini, c.section, c.key), c.expected);
  }
  EXPECT_EQ(ReadValue("[db]\nConnectionString=" + longValue, "db", "ConnectionString"), longValue);
}

TEST(SettingsRead, BlowfishKeyInGroupsAndLinesDecodesWhole) {
  TSettings s;
  // The key is split by spaces and over indented lines. Converting to bytes and back shows every
  // hex digit is read and the separators ignored.
  ApplySettings(IniFile::Parse("[Main]\nBlowfishKey=6b60 cb5b 82ce 90b1\n  cc2b6c55\n  6c6c6c6c\n"), s);
  EXPECT_EQ(BytesToHex(HexToBytes(s.BlowfishKey)), "6b60cb5b82ce90b1cc2b6c556c6c6c6c");
}

// Notes come in a fixed order: the duplicate-key note, then malformed lines in file order with
// their position in the ini text, then unknown settings, then unknown sections. Foo and foo give
// one duplicate note and one unknown-setting note under the first spelling. [Bar] and [bar] give
// one section note and no note for the keys inside. A known key in another case, such as
// SERVERPORT, gives none.
TEST(SettingsRead, NotesForTheLog) {
  const auto notes = Notes(
      "[Main]\nFoo=1\nfoo=2\nZarnJ=1\nSERVERPORT=1\n"
      "[Bar]\nx=1\ny=2\n[bar]\nz=3\n"
      "[adv]\nnot a setting\n=5\n[broken\n");
  const std::vector<std::string> expected = {
      "Setting [Main] foo appears again in Korvex.ini; the first value is used",
      "Line 12 of Korvex.ini is not understood and was skipped: not a setting",
      "Line 13 of Korvex.ini has no key name and was skipped: =5",
      "Line 14 of Korvex.ini has no closing ']': [broken",
      "Unknown setting [Main] Foo in Korvex.ini",
      "Unknown section [Bar] in Korvex.ini",
  };
  EXPECT_EQ(notes, expected);
  EXPECT_TRUE(Notes("").empty());
  // A bounded value outside its range is noted with the range and the value used instead, and text
  // with nothing in it gives no notes.
  EXPECT_EQ(Notes("[adv]\nListenBacklog=-3"),
            std::vector<std::string>{"Setting [adv] ListenBacklog=-3 is outside 1..4096; 1 is used"});
  // The escape control byte in a name is printed as '?', so a note cannot carry terminal control
  // sequences into the log.
  EXPECT_EQ(Notes("[Main]\nFo\x1b[2Jo=1"), std::vector<std::string>{"Unknown setting [Main] Fo?[2Jo in Korvex.ini"});
}

TEST(SettingsRead, MissingFileGivesDefaultsAndNoNote) {
  TSettings s;
  // A missing file gives no note, and ServerPort and MssqlDatabase keep 2104 and zarndb.
  EXPECT_TRUE(ReadSettingsFile("/nonexistent/Korvex.ini", s).empty());
  EXPECT_EQ(s.ServerPort, 2104);
  EXPECT_EQ(s.MssqlDatabase, "zarndb");
}

TEST(SettingsRead, OversizedFileIsReadOnlyInPart) {
  test::TempDir dir;
  // The 1 MiB of semicolons forms one comment line that pushes ServerExPort past the cut.
  // ServerPort=5, before the cut, is read; ServerExPort, after it, keeps 2106.
  dir.Write("Korvex.ini", "[Main]\nServerPort=5\n" + std::string(1 << 20, ';') + "\nServerExPort=6\n");
  TSettings s;
  const auto notes = ReadSettingsFile(dir.File("Korvex.ini"), s);
  EXPECT_EQ(notes, std::vector<std::string>{"Korvex.ini is larger than 1 MiB; only its first 1 MiB was read"});
  EXPECT_EQ(s.ServerPort, 5);
  EXPECT_EQ(s.ServerExPort, 2106);
}

// Every default of the table must parse and match the record's own initialiser.
TEST(SettingsTable, DefaultsAgreeWithTheRecord) {
  // Every field is moved off its default first: text becomes "junk", flags are inverted and
  // numbers are raised by 77. Applying an empty IniFile must then write every table default back,
  // so ApplySettings has to set each field even when its key is absent.
  TSettings scrambled;
  for (const SettingDef& def : SettingsTable()) {
    // The field is a variant of typed pointers, and static_cast keeps the sum in the field's own
    // type.
    std::visit(
        [](auto* p) {
          using V = std::remove_pointer_t<decltype(p)>;
          if constexpr (std::is_same_v<V, std::string>) {
            *p = "junk";
          } else if constexpr (std::is_same_v<V, bool>) {
            *p = !*p;
          } else {
            *p = static_cast<V>(*p + 77);
          }
        },
        def.field(scrambled));
  }
  ApplySettings(IniFile{}, scrambled);
  const TSettings fresh;
  for (const SettingDef& def : SettingsTable()) {
    SCOPED_TRACE(std::string(def.section) + " " + def.key);
    EXPECT_EQ(SettingValueText(scrambled, def, true), SettingValueText(fresh, def, true));
  }
}

// Section/key pairs are unique ignoring case, and each section keeps one spelling: emplace stores
// the first seen, and any later different spelling fails the comparison. Only integers carry
// bounds, and each type must point at the matching field kind, with Integer and Byte both int.
TEST(SettingsTable, TypesMatchFieldsAndKeysAreUnique) {
  std::set<std::string> ids;
  std::map<std::string, std::string> spelling;  // each section is written one way
  for (const SettingDef& def : SettingsTable()) {
    SCOPED_TRACE(std::string(def.section) + " " + def.key);
    EXPECT_TRUE(ids.insert(ToLower(def.section) + "/" + ToLower(def.key)).second);
    EXPECT_EQ(spelling.emplace(ToLower(def.section), def.section).first->second, def.section);
    if (def.bounds.Limits()) {
      EXPECT_EQ(def.type, SettingType::Integer) << "only integers are bounded";
    }
    TSettings s;
    const SettingField f = def.field(s);
    switch (def.type) {
      case SettingType::Integer:
      case SettingType::Byte:
        EXPECT_TRUE(std::holds_alternative<int*>(f));
        break;
      case SettingType::Flag:
        EXPECT_TRUE(std::holds_alternative<bool*>(f));
        break;
      case SettingType::Text:
        EXPECT_TRUE(std::holds_alternative<std::string*>(f));
        break;
      case SettingType::Real:
        EXPECT_TRUE(std::holds_alternative<double*>(f));
        break;
      case SettingType::Word32:
        EXPECT_TRUE(std::holds_alternative<uint32_t*>(f));
        break;
    }
    EXPECT_NE(std::string(def.description), "");
  }
}

// Values of the secret settings never appear in the print-out, down to the first bytes of the
// Blowfish key. A set secret prints "(hidden)" while an empty one prints empty, and the four
// listed entries must stay marked Secret.
TEST(SettingsTable, PrintOutHidesSecrets) {
  TSettings s;
  ApplySettings(IniFile::Parse("[admin]\npassword=AdminPw1\n[mssql]\npassword=DbPw2\n"
                               "[db]\nConnectionString=Server=x;PWD=ConnPw3\n[guard]\nKey=GrdK4\n"
                               "[ext]\nmd5password=Md5Pw5\n[Main]\nBlowfishKey=00112233445566778899aabbccddeeff\n"),
                s);
  const std::string printed = FormatSettings(s);
  for (const char* secret : {"AdminPw1", "DbPw2", "ConnPw3", "GrdK4", "Md5Pw5", "00112233"}) {
    EXPECT_EQ(printed.find(secret), std::string::npos) << secret;
  }
  EXPECT_NE(printed.find("[mssql]\nuser = sa\npassword = (hidden)\n"), std::string::npos);
  EXPECT_NE(FormatSettings(TSettings{}).find("[admin]\npassword = \n"), std::string::npos)
      << "an empty secret shows as empty";
  for (const auto& [section, key] :
       {std::pair{"admin", "password"}, {"mssql", "password"}, {"db", "ConnectionString"}, {"guard", "Key"}}) {
    EXPECT_EQ(Def(section, key).secrecy, Secrecy::Secret) << section << " " << key;
  }
}

std::string ReadFile(const std::string& path) {
  // Binary mode keeps CR LF and every other byte as it is, so the comparison with the rendered
  // text is exact.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A shipped settings file rendered from the table; KORVEX_UPDATE_EXAMPLE=1 rewrites it.
std::string Shipped(const std::string& relativePath, const std::string& rendered) {
  const std::string path = std::string(KORVEX_SOURCE_DIR) + "/" + relativePath;
  // Only the exact value "1" rewrites the file. It is written before it is read back, so a refresh
  // run passes and later runs compare against it.
  if (const char* update = std::getenv("KORVEX_UPDATE_EXAMPLE"); update && std::string(update) == "1") {
    std::ofstream(path, std::ios::binary) << rendered;
  }
  const std::string shipped = ReadFile(path);
  EXPECT_EQ(shipped, rendered) << "run the test with KORVEX_UPDATE_EXAMPLE=1 to refresh " << path;
  return shipped;
}

TEST(SettingsExample, MatchesTheTable) {
  // The shipped example must equal the rendering and parse without a single note into every
  // default. Each key must sit directly under its "; description" line.
  const std::string shipped = Shipped("Korvex.ini.example", RenderIniExample());

  // Used as Korvex.ini unchanged, it gives exactly the defaults and no note.
  TSettings fromExample;
  EXPECT_TRUE(ApplySettings(IniFile::Parse(shipped), fromExample).empty());
  const TSettings defaults;
  for (const SettingDef& def : SettingsTable()) {
    EXPECT_EQ(SettingValueText(fromExample, def, true), SettingValueText(defaults, def, true)) << def.key;
    EXPECT_NE(shipped.find("; " + SettingDescription(def) + "\n" + def.key + "="), std::string::npos) << def.key;
  }
}

// The package's /etc/korvex/Korvex.ini and what `korvexctl init-db` writes: a
// new site stores argon2id and limits failed attempts; every other key keeps
// its default, and each changed one says why.
TEST(SettingsExample, ANewSiteStartsWithArgon2idAndTheLimiters) {
  // Every key that differs from the record's default must appear as its own line, preceded by a
  // comment ending "(default X)". The count of differing keys must equal NewSiteChoices().size().
  const std::string shipped = Shipped("packaging/Korvex.ini", RenderNewSiteIni());
  TSettings site;
  EXPECT_TRUE(ApplySettings(IniFile::Parse(shipped), site).empty());
  EXPECT_TRUE(site.Argon2id);
  EXPECT_TRUE(site.AntiBrute);
  EXPECT_TRUE(site.AntiBruteIP);
  EXPECT_EQ(site.AntiBruteAccount.MaxAttempts, 5);
  EXPECT_EQ(site.AntiBruteAddress.MaxAttempts, 20);

  const TSettings defaults;
  EXPECT_FALSE(defaults.Argon2id || defaults.AntiBrute || defaults.AntiBruteIP) << "sites that ran before keep theirs";
  int changed = 0;
  for (const SettingDef& def : SettingsTable()) {
    if (SettingValueText(site, def, true) == SettingValueText(defaults, def, true)) continue;
    ++changed;
    EXPECT_NE(shipped.find(std::string("\n") + def.key + "="), std::string::npos) << def.key;
    EXPECT_NE(shipped.find(fmt::format("(default {})\n{}=", def.defaultText, def.key)), std::string::npos)
        << SettingName(def) << " says why it differs";
  }
  EXPECT_EQ(changed, static_cast<int>(NewSiteChoices().size())) << "every choice names a key of the table";
}

}  // namespace
}  // namespace korvex
