// Query-layer harness for the db, world and tools tests.
#include "support/db_fixture.h"

#include "schema_sqlite.h"

namespace korvex::test {

// Lost connections are used up first, one per call, and only then does down apply.
void ScriptedDatabase::Fail() {
  if (lostConnections > 0) {
    --lostConnections;
    throw DbError("Connection lost", DbFailure::ConnectionLost);
  }
  if (down) throw DbError("Server is down", DbFailure::NoConnection);
}

// The text is recorded and the fake time charged before any failure, so failed statements are
// listed and cost time too.
ResultSet ScriptedDatabase::Select(const std::string& sql, const DbParams& params) {
  statements.push_back(sql);
  clock_.Advance(costMs);
  Fail();
  return inner_->Select(sql, params);
}

int64_t ScriptedDatabase::Execute(const std::string& sql, const DbParams& params) {
  statements.push_back(sql);
  clock_.Advance(costMs);
  Fail();
  return inner_->Execute(sql, params);
}

void ScriptedDatabase::Close() {
  ++closes;
  inner_->Close();
}

// db takes ownership of the wrapper. engine keeps a raw pointer that is valid as long as db lives.
DbHarness::DbHarness() {
  auto sqlite = std::make_unique<SqliteDatabase>(":memory:", clock);
  sqlite->ExecuteScript(kSqliteSchema);
  auto scripted = std::make_unique<ScriptedDatabase>(std::move(sqlite), clock);
  engine = scripted.get();
  db.Configure(std::move(scripted));
  db.SetServerTable("server");
}

std::vector<std::string> DbHarness::Lines() const {
  std::vector<std::string> lines;
  for (const PaneLine& line : view.Pane()) {
    // Any colour other than red, blue or green becomes K.
    const char tag = line.colour == kRed ? 'R' : line.colour == kBlue ? 'B' : line.colour == kGreen ? 'G' : 'K';
    lines.push_back(std::string(1, tag) + " " + line.text);
  }
  return lines;
}

std::string DbHarness::LogText() const {
  std::string text;
  for (const std::string& line : Lines()) text += line + "\n";
  return text;
}

}  // namespace korvex::test
