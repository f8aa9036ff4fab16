// Cheater commands.
#include "guard/cheaters.h"

#include <fmt/format.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace korvex {

namespace {

// Sends the operator's cheater commands to the database. The report's rows are read on a worker
// and written to a file when they come back. Block and forgive go to the writer as counted writes.
// WriteReport reads every row into memory before it opens the file, so the file is truncated only
// once the rows are in hand.
void WriteReport(ResultSet& rows, const std::string& programDir) {
  std::string text;
  for (; !rows.Eof(); rows.Next()) {
    text += fmt::format("{} (cheat={}, ip={}, hkey={})\r\n", rows.AsText("account"), rows.AsInteger("cheat"),
                        rows.AsText("last_ip"), rows.AsText("hkey"));
  }
  rows.Close();
  const std::string path = programDir + kCheatersFile;
  std::unique_ptr<FILE, int (*)(FILE*)> out(std::fopen(path.c_str(), "wb"), &std::fclose);
  if (!out) throw std::runtime_error("cannot create " + path);
  if (std::fwrite(text.data(), 1, text.size(), out.get()) != text.size()) throw std::runtime_error("write failed");
  // The handle is released before closing so the unique_ptr does not close it a second time, and a
  // failed close is reported as an error.
  if (std::fclose(out.release()) != 0) throw std::runtime_error("close failed");
}

}  // namespace

void WriteCheatersReport(QueryLayer& db, EventLog& log, int threshold, const std::string& programDir,
                         std::function<void()> written) {
  const bool submitted = db.ReadAsync(
      StatementId::SEL_Cheaters, {int64_t{threshold}},
      [&log, programDir, written = std::move(written)](std::optional<ResultSet> rows) {
        // No rows means the statement failed, so the file and the callback are both left alone.
        if (!rows) return;
        try {
          WriteReport(*rows, programDir);
        } catch (const std::exception&) {
          log.ReportError("WriteCheatersReport", 0);
          return;
        }
        if (written) written();
      });
  // The read was refused outright, so the callback never runs.
  if (!submitted) log.WriteLog("Cheaters list not written: the database workers are busy", kLogError);
}

void BlockAllCheaters(QueryLayer& db, int threshold) {
  db.QueueCountedWrite(StatementId::UPD_BlockCheaters, {int64_t{threshold}}, "Block all");
}

void ForgiveAllCheaters(QueryLayer& db) { db.QueueCountedWrite(StatementId::UPD_ForgiveCheaters, {}, "Forgive all"); }

}  // namespace korvex
