// What korvexctl's database commands share: the settings of the program
// directory, the database they name, and the password typed by the operator.
#pragma once

#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/settings.h"
#include "db/connection.h"
#include "db/database.h"
#include "platform/program_dir.h"

namespace korvex {

// A korvexctl failure with the text shown to the operator (exit code 1).
class ToolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ToolContext {
  std::string programDir;  // with a trailing '/'
  std::string configFile;  // Korvex.ini, read or not
  bool installed = false;  // the system layout, whose Korvex.ini the package ships
  TSettings settings;
  SystemClock clock;
};

// Reads the layout's Korvex.ini; notes about unknown keys go to `err`.
void LoadToolSettings(ToolContext& ctx, const Layout& layout, std::ostream& err);

// The database of the settings, opened (SQLite: it must exist).
std::unique_ptr<Database> OpenToolDatabase(const ToolContext& ctx);

// A catalogue statement in the database's dialect with the world table filled in.
std::string ToolStatement(const ToolContext& ctx, const Database& db, StatementId id);

// The password: without echo from the terminal (asked twice), else one line of
// standard input. Nothing when the input ended or the two entries differ.
std::optional<std::string> ReadPassword(std::istream& in, std::ostream& err);

}  // namespace korvex
