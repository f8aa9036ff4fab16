// The bounded MariaDB link: options before connecting, socket and session set-up after.
#include "db/maria_link.h"

#include <errmsg.h>
#include <mysqld_error.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "base/text.h"
#include "db/connection.h"

namespace korvex {

namespace {

std::string Trim(std::string_view text) {
  // Only spaces and tabs are trimmed.
  size_t begin = 0, end = text.size();
  while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
  while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
  return std::string(text.substr(begin, end - begin));
}

// The value at `pos` (after '='), braces taken off and "}}" made "}"; `pos` ends past it and its ';'.
std::optional<std::string> ReadValue(const std::string& text, size_t& pos) {
  std::string value;
  // A braced value may hold ';'. For example, "{a;b}}c}" reads as "a;b}c".
  if (pos < text.size() && text[pos] == '{') {
    for (++pos; pos < text.size(); ++pos) {
      if (text[pos] == '}') {
        if (pos + 1 < text.size() && text[pos + 1] == '}') {
          value += '}';
          ++pos;
          continue;
        }
        break;
      }
      value += text[pos];
    }
    // Reaching the end of the text without a closing brace refuses the value.
    if (pos >= text.size()) return std::nullopt;  // no closing brace
    ++pos;
    while (pos < text.size() && text[pos] == ' ') ++pos;
    // After the closing brace only spaces may come before ';' or the end of the text.
    if (pos < text.size() && text[pos] != ';') return std::nullopt;
  } else {
    // An unbraced value runs to the next ';' or the end of the text and is trimmed.
    const size_t end = std::min(text.find(';', pos), text.size());
    value = Trim(text.substr(pos, end - pos));
    pos = end;
  }
  if (pos < text.size()) ++pos;  // the ';'
  return value;
}

void SetOption(MYSQL* conn, mysql_option option, const void* value) {
  // A connector too old for an option still connects, only without it.
  mysql_options(conn, option, value);
}

}  // namespace

std::optional<MariaTarget> ParseMariaConnection(const std::string& text, std::string& error) {
  MariaTarget target;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t eq = text.find('=', pos);
    const size_t semi = text.find(';', pos);
    // A part with no '=' before the next ';' is allowed only if it is blank. This covers
    // "host=a;;database=b" or a trailing ';'.
    if (eq == std::string::npos || (semi != std::string::npos && semi < eq)) {
      if (Trim(text.substr(pos, semi == std::string::npos ? std::string::npos : semi - pos)).empty()) {
        pos = semi == std::string::npos ? text.size() : semi + 1;
        continue;
      }
      error = "the MariaDB connection string has a part without '=' (use key=value;key=value)";
      return std::nullopt;
    }
    // The raw key is kept untrimmed so that a blank before '=' can be detected. The key is
    // compared after ToLower.
    const std::string rawKey = text.substr(pos, eq - pos);
    const std::string key = ToLower(Trim(rawKey));
    // "key =" is refused: the masking of passwords knows them as "password=".
    if (!rawKey.empty() && (rawKey.back() == ' ' || rawKey.back() == '\t')) {
      error = "the MariaDB connection string has a blank before '=' (write key=value)";
      return std::nullopt;
    }
    pos = eq + 1;
    while (pos < text.size() && text[pos] == ' ') ++pos;
    const std::optional<std::string> value = ReadValue(text, pos);
    if (!value) {
      error = "the MariaDB connection string has a value in braces that does not end";
      return std::nullopt;
    }
    // A key given twice takes its last value.
    if (key == "host" || key == "server") {
      target.host = *value;
    } else if (key == "port") {
      char* end = nullptr;
      const long port = std::strtol(value->c_str(), &end, 10);
      // "33a" fails the end check, "0" and "70000" fail the range check, and an empty value is
      // refused.
      if (value->empty() || *end != '\0' || port < 1 || port > 65535) {
        error = "the MariaDB connection string has an invalid port";
        return std::nullopt;
      }
      target.port = static_cast<unsigned>(port);
    } else if (key == "socket") {
      target.socket = *value;
    } else if (key == "user" || key == "uid") {
      target.user = *value;
    } else if (key == "password" || key == "pwd") {
      target.password = *value;
    } else if (key == "database" || key == "dbname") {
      target.database = *value;
    } else {
      // The key is shown, never the value: it may be a password under a misspelt name.
      error = "the MariaDB connection string has an unknown key [" + SanitizeText(key) +
              "] (known: host, port, socket, user, password, database)";
      return std::nullopt;
    }
  }
  // Only the database is required. Host, user, password and socket may stay empty.
  if (target.database.empty()) {
    error = "the MariaDB connection string names no database";
    return std::nullopt;
  }
  return target;
}

bool MariaConnectionLost(unsigned error) {
  // Client-side CR_ codes and server codes for ended or aborted sessions count as a lost
  // connection. Every other code is a statement failure.
  switch (error) {
    case CR_SERVER_GONE_ERROR:
    case CR_SERVER_LOST:
    case CR_CONNECTION_ERROR:
    case CR_CONN_HOST_ERROR:
    case CR_SERVER_LOST_EXTENDED:
    case ER_CONNECTION_KILLED:
    case ER_SERVER_SHUTDOWN:
    case ER_NEW_ABORTING_CONNECTION:
    case ER_ABORTING_CONNECTION:
      return true;
    default:
      return false;
  }
}

MariaLink::MariaLink(std::string connectionString, MariaLimits limits)
    : connectionString_(std::move(connectionString)), limits_(limits) {}

std::string MariaLink::Masked(const std::string& text) const { return MaskSecrets(text, connectionString_); }

DbError MariaLink::LastError(const char* fallback) const {
  // Without a connection handle, the fallback text is reported as a lost connection.
  if (!conn_) return DbError(fallback, DbFailure::ConnectionLost);
  const unsigned code = mysql_errno(conn_);
  std::string message = mysql_error(conn_);
  if (message.empty()) message = fallback;
  return DbError(Masked("MariaDB: " + message), MariaConnectionLost(code) ? DbFailure::ConnectionLost
                                                                           : DbFailure::Statement);
}

void MariaLink::Lose(const std::string& why) {
  // The message is masked before dropping the link.
  const std::string text = Masked(why);
  Drop();
  throw DbError(text, DbFailure::ConnectionLost);
}

void MariaLink::Drop() {
  if (!conn_) return;
  // socket_ is cleared under the mutex before the handle is closed. Interrupt, which holds the
  // same mutex, then cannot shut a descriptor that is being closed.
  std::lock_guard<std::mutex> lock(socketMutex_);
  socket_ = -1;
  // Shut first, so that the goodbye mysql_close sends cannot wait on a stalled link.
  if (const int fd = static_cast<int>(mysql_get_socket(conn_)); fd >= 0) shutdown(fd, SHUT_RDWR);
  mysql_close(conn_);
  conn_ = nullptr;
}

void MariaLink::Interrupt() {
  std::lock_guard<std::mutex> lock(socketMutex_);
  // After Drop, socket_ is -1 and nothing is shut. Otherwise the shutdown makes a read blocked in
  // another thread return.
  if (socket_ >= 0) shutdown(socket_, SHUT_RDWR);
}

void MariaLink::Connect() {
  // Dropping first means a reconnect never leaves the old handle open.
  Drop();
  std::string error;
  const std::optional<MariaTarget> target = ParseMariaConnection(connectionString_, error);
  if (!target) throw DbError(error, DbFailure::NoConnection);
  conn_ = mysql_init(nullptr);
  if (!conn_) throw DbError("MariaDB: out of memory for a connection", DbFailure::NoConnection);
  // The limits are in seconds and are cast to the unsigned values the connector options take.
  const unsigned connectTimeout = static_cast<unsigned>(limits_.connectTimeoutS);
  const unsigned readTimeout = static_cast<unsigned>(limits_.readTimeoutS);
  const unsigned writeTimeout = static_cast<unsigned>(limits_.writeTimeoutS);
  const my_bool off = 0;
  const unsigned noLocalFiles = 0;
  SetOption(conn_, MYSQL_OPT_CONNECT_TIMEOUT, &connectTimeout);
  SetOption(conn_, MYSQL_OPT_READ_TIMEOUT, &readTimeout);
  SetOption(conn_, MYSQL_OPT_WRITE_TIMEOUT, &writeTimeout);
  // A reconnect inside the connector would lose the session's settings and
  // any open transaction without telling: the engine reconnects itself.
  SetOption(conn_, MYSQL_OPT_RECONNECT, &off);
  // LOAD DATA LOCAL would let the server read the daemon's files.
  SetOption(conn_, MYSQL_OPT_LOCAL_INFILE, &noLocalFiles);
  SetOption(conn_, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  // FOUND_ROWS: an UPDATE counts the rows it matched, as on the other
  // engines, not only those whose values changed.
  const unsigned long flags = CLIENT_MULTI_STATEMENTS | CLIENT_MULTI_RESULTS | CLIENT_FOUND_ROWS;
  // An empty host or socket is passed as null, which leaves the choice to the connector's
  // defaults.
  const char* host = target->host.empty() ? nullptr : target->host.c_str();
  const char* socket = target->socket.empty() ? nullptr : target->socket.c_str();
  if (!mysql_real_connect(conn_, host, target->user.c_str(), target->password.c_str(), target->database.c_str(),
                          target->port, socket, flags)) {
    // The error text is read before mysql_close, since it lives in the handle.
    const std::string message = Masked(std::string("MariaDB: cannot connect: ") + mysql_error(conn_));
    mysql_close(conn_);
    conn_ = nullptr;
    throw DbError(message, DbFailure::NoConnection);
  }
  // mysql_ is true when the server's version string lacks "MariaDB". It selects the session
  // variables set in SetUpSession.
  mysql_ = std::strstr(mysql_get_server_info(conn_), "MariaDB") == nullptr;
  {
    std::lock_guard<std::mutex> lock(socketMutex_);
    // The descriptor is recorded under the mutex for Interrupt to use.
    socket_ = static_cast<int>(mysql_get_socket(conn_));
  }
  SetUpSocket();
  try {
    SetUpSession();
  } catch (const DbError& e) {
    // A session that cannot be set up is dropped, and its failure is reported as NoConnection.
    Drop();
    throw DbError(e.what(), DbFailure::NoConnection);
  }
}

void MariaLink::SetUpSocket() {
  const int fd = static_cast<int>(mysql_get_socket(conn_));
  if (fd < 0) return;
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  // A unix socket has no link to watch.
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 || address.ss_family == AF_UNIX) return;
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &limits_.keepalivesIdleS, sizeof limits_.keepalivesIdleS);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &limits_.keepalivesIntervalS, sizeof limits_.keepalivesIntervalS);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &limits_.keepalivesCount, sizeof limits_.keepalivesCount);
  // TCP_USER_TIMEOUT takes milliseconds, bounding how long sent data may stay unacknowledged
  // before the kernel ends the connection.
  const unsigned userTimeout = static_cast<unsigned>(limits_.tcpUserTimeoutMs);
  setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, sizeof userTimeout);
}

void MariaLink::SetUpSession() {
  // The server's own clock reads as the daemon's local time; stored
  // date-times are written from the daemon's clock and never converted.
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // The offset is in minutes. For example, tm_gmtoff 7200 gives 120 and "+02:00", while -16200
  // gives -270 and "-04:30".
  const int offset = static_cast<int>((local.tm_gmtoff / 60) % (24 * 60));
  char zone[16];
  std::snprintf(zone, sizeof zone, "%c%02d:%02d", offset < 0 ? '-' : '+', std::abs(offset) / 60, std::abs(offset) % 60);
  // lock_wait_timeout, which covers metadata locks, takes the statement timeout rather than the
  // row-lock one.
  std::string sql = "SET SESSION innodb_lock_wait_timeout = " + std::to_string(limits_.lockWaitTimeoutS) +
                    ", lock_wait_timeout = " + std::to_string(limits_.statementTimeoutS) + ", time_zone = '" + zone +
                    "', autocommit = 1";
  if (mysql_) {
    // MySQL limits the time of a SELECT only; a write waits on its locks.
    sql += ", MAX_EXECUTION_TIME = " + std::to_string(limits_.statementTimeoutS * 1000);
  } else {
    // On MariaDB, max_statement_time is in seconds. An idle transaction is ended after three read
    // timeouts, for example 90 s for a 30 s read timeout.
    sql += ", max_statement_time = " + std::to_string(limits_.statementTimeoutS) +
           ", idle_transaction_timeout = " + std::to_string(limits_.readTimeoutS * 3);
  }
  RunText(sql);
}

void MariaLink::RunText(const std::string& sql) {
  if (mysql_real_query(conn_, sql.data(), sql.size()) != 0) {
    const DbError error = LastError("MariaDB: statement failed");
    if (error.ConnectionLost()) Drop();
    throw error;
  }
  // Every result is read and freed so the connection is ready for its next command. A later
  // statement's failure throws after the earlier ones have run.
  for (;;) {
    if (MYSQL_RES* rows = mysql_store_result(conn_)) mysql_free_result(rows);
    const int next = mysql_next_result(conn_);
    if (next < 0) return;
    if (next > 0) {
      const DbError error = LastError("MariaDB: statement failed");
      if (error.ConnectionLost()) Drop();
      throw error;
    }
  }
}

std::optional<int64_t> MariaLink::QueryInteger(const std::string& sql) {
  if (mysql_real_query(conn_, sql.data(), sql.size()) != 0) {
    const DbError error = LastError("MariaDB: statement failed");
    if (error.ConnectionLost()) Drop();
    throw error;
  }
  MYSQL_RES* rows = mysql_store_result(conn_);
  if (!rows) {
    const DbError error = LastError("MariaDB: no rows came back");
    if (error.ConnectionLost()) Drop();
    throw error;
  }
  std::optional<int64_t> value;
  // Only the first column of the first row is read. No row or a NULL value gives nothing, and
  // further rows are ignored.
  if (MYSQL_ROW row = mysql_fetch_row(rows); row && mysql_num_fields(rows) > 0 && row[0]) {
    value = std::strtoll(row[0], nullptr, 10);
  }
  mysql_free_result(rows);
  return value;
}

bool MariaLink::AliveWhileIdle() {
  if (!conn_) return false;
  const int fd = static_cast<int>(mysql_get_socket(conn_));
  pollfd p{fd, POLLIN, 0};
  // Nothing was asked, so anything to read (the end of the stream, or the
  // server's last words) means the session is over.
  if (fd >= 0 && poll(&p, 1, 0) == 0) return true;
  Drop();
  return false;
}

}  // namespace korvex
