// Resolving the connection settings and masking their secrets.
#include "db/connection.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "base/text.h"
#include "db/maria_database.h"
#include "db/odbc_database.h"
#include "db/pg_database.h"
#include "db/sqlite_database.h"

namespace korvex {

namespace {

// An ODBC attribute value in braces, so ';' and '=' in it stay part of it.
std::string Braced(std::string_view value) {
  // Every '}' in the value is doubled so it cannot close the braces early: "a}b" becomes "{a}}b}".
  // ForEachSecret reads this doubling back when it finds the end of a braced password.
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
  // Keys are found case-insensitively in a lowercase copy, while each value's end is read from the
  // original text at the same positions.
  const std::string lower = ToLower(text);
  for (std::string_view key : {"pwd=", "password="}) {
    for (size_t pos = lower.find(key); pos != std::string::npos; pos = lower.find(key, pos + 1)) {
      // A key counts only at the start of the text or after ';' or ' ', so a key such as "mypwd="
      // is not taken for "pwd=".
      if (pos > 0 && lower[pos - 1] != ';' && lower[pos - 1] != ' ') continue;
      size_t begin = pos + key.size();
      size_t end = begin;
      // In a braced value "}}" is a literal brace and a single '}' closes it, and the range
      // includes both braces. For "PWD={a}}b};UID=x" it covers "{a}}b}"; an unclosed brace runs to
      // the end of the text.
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
        // A plain value ends at the next ';' or at the end of the text.
        end = text.find(';', begin);
        if (end == std::string_view::npos) end = text.size();
      }
      // Ranges come grouped by key, with every "pwd=" before any "password=", and are not sorted
      // by position.
      visit(begin, end);
    }
  }
}

// Tests for the six ASCII whitespace characters, the set std::isspace gives in the C locale,
// without consulting any locale.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Only the text is lowercased, so `prefix` must already be lowercase.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && ToLower(text.substr(0, prefix.size())) == prefix;
}

// Positions [begin, end) of every password of a libpq connection string: the
// value of password= in the key=value form (quoted or not), and in the URI
// form the password of user:password@ and the password= query parameter.
template <typename F>
void ForEachLibpqSecret(std::string_view text, F&& visit) {
  for (std::string_view scheme : {"postgresql://", "postgres://"}) {
    if (!StartsWithNoCase(text, scheme)) continue;
    const size_t start = scheme.size();
    size_t authorityEnd = text.find_first_of("/?", start);
    if (authorityEnd == std::string_view::npos) authorityEnd = text.size();
    const size_t at = text.rfind('@', authorityEnd);
    if (at != std::string_view::npos && at >= start) {
      const size_t colon = text.find(':', start);
      if (colon != std::string_view::npos && colon < at) visit(colon + 1, at);
    }
    // The query is scanned at '?' and then at each '&'. 9 is the length of "password=", and the
    // value runs to the next '&' or to the end.
    for (size_t q = text.find('?', start); q != std::string_view::npos; q = text.find('&', q + 1)) {
      if (StartsWithNoCase(text.substr(q + 1), "password=")) {
        const size_t begin = q + 1 + 9;
        size_t end = text.find('&', begin);
        visit(begin, end == std::string_view::npos ? text.size() : end);
      }
    }
    // A text with a URI scheme is not also read as key=value pairs.
    return;
  }
  // In the key=value form, pairs are separated by whitespace, with spaces allowed around '='.
  size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() && IsSpace(text[pos])) ++pos;
    const size_t keyBegin = pos;
    while (pos < text.size() && text[pos] != '=' && !IsSpace(text[pos])) ++pos;
    const std::string key = ToLower(text.substr(keyBegin, pos - keyBegin));
    while (pos < text.size() && IsSpace(text[pos])) ++pos;
    // A word with no '=' after it is skipped. When nothing was read at the end of the text, pos is
    // still advanced so that the loop ends.
    if (pos >= text.size() || text[pos] != '=') {
      if (pos == keyBegin) ++pos;
      continue;
    }
    ++pos;
    while (pos < text.size() && IsSpace(text[pos])) ++pos;
    const size_t begin = pos;
    // A quoted value runs to the closing quote, with a backslash escaping the next character; an
    // unclosed quote runs to the end. An escape can push pos one past the end, hence std::min when
    // visiting. The range includes the quotes.
    if (pos < text.size() && text[pos] == '\'') {
      for (++pos; pos < text.size() && text[pos] != '\''; ++pos) {
        if (text[pos] == '\\') ++pos;
      }
      if (pos < text.size()) ++pos;
    } else {
      while (pos < text.size() && !IsSpace(text[pos])) ++pos;
    }
    if (key == "password") visit(begin, std::min(pos, text.size()));
  }
}

// A libpq value as libpq reads it: quotes and backslashes taken off.
std::string UnquotedLibpq(std::string_view value) {
  // "'a\'b'" comes back as a'b, and an unquoted value is returned as it is. A backslash just
  // before the closing quote is kept as a character.
  if (value.size() < 2 || value.front() != '\'') return std::string(value);
  std::string out;
  for (size_t i = 1; i + 1 < value.size(); ++i) {
    if (value[i] == '\\' && i + 2 < value.size()) ++i;
    out += value[i];
  }
  return out;
}

// A URI part with its %XX escapes decoded.
std::string PercentDecoded(std::string_view value) {
  // Each %XX with two hex digits becomes one byte, so "p%40ss" becomes "p@ss". A '%' without two
  // hex digits after it is copied unchanged.
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '%' && i + 2 < value.size() && std::isxdigit(static_cast<unsigned char>(value[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(value[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(value.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += value[i];
    }
  }
  return out;
}

// `text` with the libpq passwords in it replaced by "***".
std::string MaskLibpq(std::string_view text) {
  // Copies the text between ranges and puts "***" in place of each range. A range that starts
  // before the end of the previous one is skipped, so overlapping matches do not duplicate text.
  std::string out;
  size_t last = 0;
  ForEachLibpqSecret(text, [&](size_t begin, size_t end) {
    if (begin < last) return;
    out += std::string(text.substr(last, begin - last)) + "***";
    last = end;
  });
  return out + std::string(text.substr(last));
}

// An empty `what` returns the text unchanged, since it would match at every position. Each search
// resumes after the replacement, so the inserted text is never rescanned.
std::string ReplaceAll(std::string text, std::string_view what, std::string_view with) {
  if (what.empty()) return text;
  for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + with.size())) {
    text.replace(pos, what.size(), with);
  }
  return text;
}

}  // namespace

// Three passes mask a password however it appears. The first masks each ODBC password of
// connectionString anywhere in `text`, both braced and with its braces removed and "}}" undone.
// The second masks each libpq password in its written, unquoted and percent-decoded forms, then
// runs MaskLibpq on the result. The last masks any pwd= or password= attribute found in the text
// itself.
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
  // The same of a libpq connection string, in every form libpq may show it.
  ForEachLibpqSecret(connectionString, [&](size_t begin, size_t end) {
    const std::string_view value = connectionString.substr(begin, end - begin);
    // ReplaceAll leaves the text alone for an empty form, so an empty password does not turn every
    // position into ***.
    for (const std::string& form : {std::string(value), UnquotedLibpq(value), PercentDecoded(value)}) {
      out = ReplaceAll(out, form, "***");
    }
  });
  out = MaskLibpq(out);
  // And any password attribute inside the text itself.
  std::string masked;
  size_t last = 0;
  ForEachSecret(out, [&](size_t begin, size_t end) {
    // A range that overlaps the last one, or that already starts with "***" from an earlier pass,
    // is left as it is.
    if (begin < last || out.compare(begin, 3, "***") == 0) return;  // masked already
    masked += out.substr(last, begin - last) + "***";
    last = end;
  });
  return masked + out.substr(last);
}

// Engine names compare case-insensitively, and "mysql" is taken as "mariadb". The SQLite file
// defaults to korvex.db, and a relative path is taken from programDir rather than the working
// directory, so "data/k.db" becomes programDir/data/k.db.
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
  // For PostgreSQL the string is passed on as given, even when it is empty.
  if (engine == "postgresql") {
    // libpq's own defaults (PGHOST and the rest) fill in what the string leaves out.
    c.libpq = true;
    c.dialect = Dialect::Postgresql;
    c.connectionString = settings.DbConnectionString;
    return c;
  }
  if (engine == "mariadb" || engine == "mysql") {
    c.mariadb = true;
    c.dialect = Dialect::Mariadb;
    c.connectionString = settings.DbConnectionString;
    std::string why;
    // The MariaDB string is checked now, and a bad one is kept in c.error rather than thrown;
    // MakeDatabase throws it later.
    if (!ParseMariaConnection(c.connectionString, why)) c.error = "[db] ConnectionString: " + why;
    return c;
  }
  // Errors come back in c.error alongside a partly filled result.
  if (engine != "odbc") {
    c.error = "Unknown database engine [" + settings.DbEngine +
              "] in [db] Engine: use sqlite, odbc, postgresql or mariadb";
    return c;
  }
  c.odbc = true;
  const std::string dialect = ToLower(settings.DbDialect);
  // For ODBC, a blank dialect means mssql, and only mssql and postgresql are accepted.
  if (dialect == "mssql" || dialect.empty()) {
    c.dialect = Dialect::Mssql;
  } else if (dialect == "postgresql") {
    c.dialect = Dialect::Postgresql;
  } else {
    c.error = "Unknown SQL dialect [" + settings.DbDialect + "] in [db] Dialect: use mssql or postgresql";
    return c;
  }
  // Connection sources in order: a DSN file named kDsnFileName beside the program wins over [db]
  // ConnectionString, which wins over the FreeTDS string built from the Mssql settings.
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

// Builds one line for logs. libpq strings are masked by MaskLibpq and MariaDB and ODBC strings by
// MaskSecrets; SQLite shows only the file path.
std::string DescribeConnection(const DbConnection& c) {
  if (c.libpq) return "PostgreSQL (libpq), " + MaskLibpq(c.connectionString);
  if (c.mariadb) return "MariaDB/MySQL, " + MaskSecrets(c.connectionString);
  if (!c.odbc) return "SQLite, file " + c.sqlitePath;
  const char* server = c.dialect == Dialect::Postgresql ? "PostgreSQL" : "SQL Server";
  return std::string("ODBC to ") + server + ", " + MaskSecrets(c.connectionString);
}

std::string WithPqKeepalives(const std::string& connectionString, int idleS, int intervalS, int count,
                             int userTimeoutMs, const std::string& applicationName) {
  // A string that mentions "pqopt", in any case, is returned unchanged, so options the operator
  // already gave are neither doubled nor overridden.
  if (ToLower(connectionString).find("pqopt") != std::string::npos) return connectionString;
  std::string out = connectionString;
  // A ';' is added only between an existing attribute and the new one, so "DSN=x" gives
  // "DSN=x;pqopt={keepalives=1 keepalives_idle=...}". The application name is written unquoted.
  if (!out.empty() && out.back() != ';') out += ';';
  return out + "pqopt={keepalives=1 keepalives_idle=" + std::to_string(idleS) +
         " keepalives_interval=" + std::to_string(intervalS) + " keepalives_count=" + std::to_string(count) +
         " tcp_user_timeout=" + std::to_string(userTimeoutMs) +
         (applicationName.empty() ? "" : " application_name=" + applicationName) + "}";
}

// A resolved error is thrown as DbError before any engine is built. The checks run in the order
// libpq, MariaDB, SQLite (neither of the others nor ODBC), then ODBC. Only the daemon's SQLite
// connection runs its own checkpoints, and every other role opens with Checkpoints::Never.
std::unique_ptr<Database> MakeDatabase(const DbConnection& c, const Clock& clock, DbRole role) {
  if (!c.error.empty()) throw DbError(c.error);
  if (c.libpq) return std::make_unique<PgDatabase>(c.connectionString, PgLimits{}, c.applicationName);
  if (c.mariadb) return std::make_unique<MariaDatabase>(c.connectionString);
  if (!c.odbc) {
    return std::make_unique<SqliteDatabase>(
        c.sqlitePath, clock, SqliteDatabase::OpenMode::Existing,
        role == DbRole::Daemon ? SqliteDatabase::Checkpoints::Own : SqliteDatabase::Checkpoints::Never);
  }
  if (c.dialect == Dialect::Postgresql) {
    // A link that silently drops packets is found in seconds, as on the native engine.
    const PgLimits limits;
    return std::make_unique<OdbcDatabase>(
        WithPqKeepalives(c.connectionString, limits.keepalivesIdleS, limits.keepalivesIntervalS,
                         limits.keepalivesCount, limits.tcpUserTimeoutMs, c.applicationName),
        c.dialect);
  }
  // SQL Server over ODBC gets the connection string unchanged.
  return std::make_unique<OdbcDatabase>(c.connectionString, c.dialect);
}

}  // namespace korvex
