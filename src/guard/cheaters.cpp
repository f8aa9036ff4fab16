// Cheater commands.
#include "guard/cheaters.h"

#include <fmt/format.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace korvex {

bool WriteCheatersReport(QueryLayer& db, int threshold, const std::string& programDir) {
  if (!db.QuerySelect(StatementId::SEL_Cheaters, {int64_t{threshold}})) return false;
  ResultSet& rows = db.Result();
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
  if (std::fclose(out.release()) != 0) throw std::runtime_error("close failed");
  return true;
}

void BlockAllCheaters(QueryLayer& db, int threshold) {
  db.QueryUpdate(StatementId::UPD_BlockCheaters, {int64_t{threshold}}, true, "Block all");
}

void ForgiveAllCheaters(QueryLayer& db) { db.QueryUpdate(StatementId::UPD_ForgiveCheaters, {}, true, "Forgive all"); }

}  // namespace korvex
