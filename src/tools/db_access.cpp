// Settings, database and password input for korvexctl.
#include "tools/db_access.h"

#include <termios.h>
#include <unistd.h>

#include <iostream>

#include "base/settings_reader.h"
#include "db/sqlite_database.h"

namespace korvex {

void LoadToolSettings(ToolContext& ctx, const Layout& layout, std::ostream& err) {
  ctx.programDir = layout.programDir;
  ctx.configFile = layout.configFile;
  ctx.installed = layout.installed;
  // Notes from the settings reader are printed, but they do not stop the command.
  for (const std::string& note : ReadSettingsFile(layout.configFile, ctx.settings)) {
    err << "korvexctl: " << note << '\n';
  }
}

std::unique_ptr<Database> OpenToolDatabase(const ToolContext& ctx) {
  const DbConnection connection = ResolveDbConnection(ctx.settings, ctx.programDir);
  if (!connection.error.empty()) throw ToolError(connection.error);
  // ServerTable is filled into statement text by ToolStatement rather than bound as a parameter.
  // It is therefore checked here, before any statement is built from it.
  if (!IsValidTableName(ctx.settings.ServerTable)) {
    throw ToolError("Invalid world-server table name [" + ctx.settings.ServerTable +
                    "]: only letters, digits and '_' are allowed");
  }
  return MakeDatabase(connection, ctx.clock);
}

std::string ToolStatement(const ToolContext& ctx, const Database& db, StatementId id) {
  return StatementText(id, db.SqlDialect(), ctx.settings.ServerTable);
}

namespace {

std::optional<std::string> ReadLine(std::istream& in) {
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  // A trailing carriage return is dropped, so a password piped from a CRLF file matches the one
  // typed.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// Echo stays off only while one line is read; restored on every path.
class EchoOff {
 public:
  // tcgetattr fails when standard input is no terminal. active_ then stays false, and neither the
  // constructor nor the destructor touches terminal settings.
  EchoOff() : active_(tcgetattr(STDIN_FILENO, &saved_) == 0) {
    if (!active_) return;
    termios quiet = saved_;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    // TCSAFLUSH discards input typed before echo went off, so keys typed ahead of the prompt do
    // not become part of the password.
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  ~EchoOff() {
    if (active_) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  termios saved_{};
  bool active_;
};

std::optional<std::string> AskHidden(std::istream& in, std::ostream& err, const char* prompt) {
  err << prompt << std::flush;
  EchoOff echoOff;
  std::optional<std::string> line = ReadLine(in);
  // The user's Enter was not echoed, so a newline is written to keep the next prompt on its own
  // line.
  err << '\n';
  return line;
}

}  // namespace

std::optional<std::string> ReadPassword(std::istream& in, std::ostream& err) {
  // Only std::cin attached to a terminal gets the hidden, confirmed prompt. Any other stream, or
  // redirected input, is read as one plain line with no second entry.
  if (&in != &std::cin || !isatty(STDIN_FILENO)) return ReadLine(in);
  std::optional<std::string> first = AskHidden(in, err, "Password: ");
  if (!first) return std::nullopt;
  std::optional<std::string> second = AskHidden(in, err, "Repeat password: ");
  if (!second || *second != *first) {
    err << "korvexctl: the two passwords differ\n";
    return std::nullopt;
  }
  return first;
}

}  // namespace korvex
