// One MariaDB Connector/C connection with every wait bounded: a connect
// timeout, read and write timeouts on each exchange, TCP keepalives and a TCP
// user timeout on the socket, and per session a statement time limit, short
// lock waits, utf8mb4 and a fixed time zone. Errors are DbError with the
// connection string's secrets masked. One thread at a time, but for Interrupt.
//
// The connection string is key=value pairs separated by ';' (a value that
// holds ';' goes in braces, '}' doubled inside them, as in ODBC): host, port,
// socket, user, password, database. Unknown keys are refused, so a typo does
// not silently connect somewhere else.
#pragma once

#include <mysql.h>

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "db/database.h"

namespace korvex {

struct MariaLimits {
  int connectTimeoutS = 5;
  // Each read or write of the link; longer than the statement limit, so a
  // statement that the server ends in time is answered before it runs out.
  int readTimeoutS = 10;
  int writeTimeoutS = 10;
  int statementTimeoutS = 5;
  int lockWaitTimeoutS = 5;
  int keepalivesIdleS = 5;
  int keepalivesIntervalS = 2;
  int keepalivesCount = 3;
  int tcpUserTimeoutMs = 10000;
};

struct MariaTarget {
  std::string host, socket, user, password, database;
  unsigned port = 0;
};

// The target of a connection string; nothing and `error` set when it is malformed.
std::optional<MariaTarget> ParseMariaConnection(const std::string& connectionString, std::string& error);

class MariaLink {
 public:
  MariaLink(std::string connectionString, MariaLimits limits);
  ~MariaLink() { Drop(); }
  MariaLink(const MariaLink&) = delete;
  MariaLink& operator=(const MariaLink&) = delete;

  bool Connected() const { return conn_ != nullptr; }
  // Connects and sets up the session; NoConnection when it cannot.
  void Connect();
  // Without a round trip: whether an idle connection is still up. A server
  // that ended the session has closed the socket (or said so on it), which
  // shows as readable while nothing was asked. Drops it when not.
  bool AliveWhileIdle();
  void Drop();
  // Any thread: shuts the socket, so that a wait on it ends now and the
  // call that waited fails as a lost connection.
  void Interrupt();
  // The server's id of the session (for KILL), 0 without one.
  unsigned long SessionId() const { return conn_ ? mysql_thread_id(conn_) : 0; }
  MYSQL* Raw() const { return conn_; }
  // Whether the server is MySQL rather than MariaDB (known once connected).
  bool IsMysql() const { return mysql_; }

  // The connection's last error as a DbError (lost or the statement's own), masked.
  DbError LastError(const char* fallback) const;
  // Runs a text of one or more statements and reads every result, throwing the first error.
  void RunText(const std::string& sql);
  // The first column of the first row of a one-statement text (nothing for no row or NULL).
  std::optional<int64_t> QueryInteger(const std::string& sql);
  // Masks the connection string's secrets in `text`.
  std::string Masked(const std::string& text) const;
  // Drops the connection and throws it as lost.
  [[noreturn]] void Lose(const std::string& why);

 private:
  void SetUpSocket();
  void SetUpSession();

  std::string connectionString_;
  MariaLimits limits_;
  MYSQL* conn_ = nullptr;
  bool mysql_ = false;
  // The socket of conn_, for Interrupt from another thread; closed only under the mutex.
  std::mutex socketMutex_;
  int socket_ = -1;
};

// Whether a client or server error number means the connection is gone.
bool MariaConnectionLost(unsigned error);

}  // namespace korvex
