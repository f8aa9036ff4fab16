// Resolving the connection settings and masking their secrets.
#include "db/connection.h"

#include <filesystem>

#include "base/text.h"
#include "db/odbc_database.h"
#include "db/sqlite_database.h"

namespace korvex {

namespace {

// An ODBC attribute value in braces, so ';' and '=' in it stay part of it.
std::string Braced(std::string_view value) {
  std::string out = "{";
  for (char c : value) {
    out += c;
    if (c == '}') out += '}';
  }
  return out + "}";
}

std::string FreeTdsString(const TSettings& s) {
  std::string host = s.MssqlServer.empty() ? std::string("127.0.0.1") : s.MssqlServer;
  std::string port = "1433";
  if (const size_t comma = host.find(','); comma != std::string::npos) {
    port = host.substr(comma + 1);
    host.resize(comma);
  }
  return "DRIVER={FreeTDS};SERVER=" + Braced(host) + ";PORT=" + Braced(port) + ";DATABASE=" + Braced(s.MssqlDatabase) +
         ";UID=" + Braced(s.MssqlUser) + ";PWD=" + Braced(s.MssqlPassword) + ";TDS_Version=7.4;ClientCharset=CP1251";
}

// Positions [begin, end) of every value of a password key in a connection string.
template <typename F>
void ForEachSecret(std::string_view text, F&& visit) {
  const std::string lower = ToLower(text);
  for (std::string_view key : {"pwd=", "password="}) {
    for (size_t pos = lower.find(key); pos != std::string::npos; pos = lower.find(key, pos + 1)) {
      if (pos > 0 && lower[pos - 1] != ';' && lower[pos - 1] != ' ') continue;
      size_t begin = pos + key.size();
      size_t end = begin;
      if (end < text.size() && text[end] == '{') {
        ++end;
        while (end < text.size()) {
          if (text[end] == '}' && end + 1 < text.size() && text[end + 1] == '}') {
            end += 2;
          } else if (text[end] == '}') {
            ++end;
            break;
          } else {
            ++end;
          }
        }
      } else {
        end = text.find(';', begin);
        if (end == std::string_view::npos) end = text.size();
      }
      visit(begin, end);
    }
  }
}

std::string ReplaceAll(std::string text, std::string_view what, std::string_view with) {
  if (what.empty()) return text;
  for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + with.size())) {
    text.replace(pos, what.size(), with);
  }
  return text;
}

}  // namespace

std::string MaskSecrets(std::string_view text, std::string_view connectionString) {
  std::string out(text);
  // Any secret value of the connection string is masked wherever it appears.
  ForEachSecret(connectionString, [&](size_t begin, size_t end) {
    std::string value(connectionString.substr(begin, end - begin));
    if (value.size() >= 2 && value.front() == '{' && value.back() == '}') {
      out = ReplaceAll(out, ReplaceAll(value.substr(1, value.size() - 2), "}}", "}"), "***");
    }
    out = ReplaceAll(out, value, "***");
  });
  // And any password attribute inside the text itself.
  std::string masked;
  size_t last = 0;
  ForEachSecret(out, [&](size_t begin, size_t end) {
    if (begin < last) return;
    masked += out.substr(last, begin - last) + "***";
    last = end;
  });
  return masked + out.substr(last);
}

DbConnection ResolveDbConnection(const TSettings& settings, const std::string& programDir) {
  DbConnection c;
  std::string engine = ToLower(settings.DbEngine);
  // A settings file written for SQL Server names its server and no engine.
  if (engine.empty()) engine = settings.MssqlServer.empty() ? "sqlite" : "odbc";
  if (engine == "sqlite") {
    std::filesystem::path path(settings.DbPath.empty() ? std::string("korvex.db") : settings.DbPath);
    if (path.is_relative()) path = std::filesystem::path(programDir) / path;
    c.sqlitePath = path.lexically_normal().string();
    return c;
  }
  if (engine != "odbc") {
    c.error = "Unknown database engine [" + settings.DbEngine + "] in [db] Engine: use sqlite or odbc";
    return c;
  }
  c.odbc = true;
  const std::string dialect = ToLower(settings.DbDialect);
  if (dialect == "mssql" || dialect.empty()) {
    c.dialect = Dialect::Mssql;
  } else if (dialect == "postgresql") {
    c.dialect = Dialect::Postgresql;
  } else {
    c.error = "Unknown SQL dialect [" + settings.DbDialect + "] in [db] Dialect: use mssql or postgresql";
    return c;
  }
  const std::filesystem::path dsn = std::filesystem::path(programDir) / kDsnFileName;
  if (std::filesystem::exists(dsn)) {
    c.connectionString = "FILEDSN=" + dsn.lexically_normal().string();
  } else if (!settings.DbConnectionString.empty()) {
    c.connectionString = settings.DbConnectionString;
  } else {
    c.connectionString = FreeTdsString(settings);
  }
  return c;
}

std::string DescribeConnection(const DbConnection& c) {
  if (!c.odbc) return "SQLite, file " + c.sqlitePath;
  const char* server = c.dialect == Dialect::Postgresql ? "PostgreSQL" : "SQL Server";
  return std::string("ODBC to ") + server + ", " + MaskSecrets(c.connectionString);
}

std::unique_ptr<Database> MakeDatabase(const DbConnection& c, const Clock& clock, DbRole role) {
  if (!c.error.empty()) throw DbError(c.error);
  if (!c.odbc) {
    return std::make_unique<SqliteDatabase>(
        c.sqlitePath, clock, SqliteDatabase::OpenMode::Existing,
        role == DbRole::Daemon ? SqliteDatabase::Checkpoints::Own : SqliteDatabase::Checkpoints::Never);
  }
  return std::make_unique<OdbcDatabase>(c.connectionString, c.dialect);
}

}  // namespace korvex
