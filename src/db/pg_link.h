// One libpq connection with every wait bounded: it connects, sends and reads
// through the non-blocking API and poll() with a deadline, and a wait that
// runs out drops the connection (its socket shut at once) instead of waiting
// on the server. Keepalives and a TCP user timeout on every connection find a
// link that silently drops packets in seconds. Errors are DbError with the
// connection string's secrets masked. One thread at a time.
#pragma once

#include <libpq-fe.h>

#include <chrono>
#include <mutex>
#include <memory>
#include <string>

#include "db/database.h"

namespace korvex {

struct PgLimits {
  // The longest wait for any one step: connecting, sending, the next answer.
  std::chrono::milliseconds wait{10000};
  int statementTimeoutMs = 5000;
  int idleInTransactionMs = 30000;
  int keepalivesIdleS = 5;
  int keepalivesIntervalS = 2;
  int keepalivesCount = 3;
  int tcpUserTimeoutMs = 10000;
  int connectTimeoutS = 5;
};

struct PgResultFree {
  void operator()(PGresult* result) const { PQclear(result); }
};
using PgResult = std::unique_ptr<PGresult, PgResultFree>;

class PgLink {
 public:
  PgLink(std::string connectionString, PgLimits limits, std::string applicationName);
  ~PgLink() { Drop(); }
  PgLink(const PgLink&) = delete;
  PgLink& operator=(const PgLink&) = delete;

  bool Connected() const { return conn_ != nullptr; }
  // Connects and sets the session's time limits; NoConnection when it cannot.
  void Connect();
  // Without a round trip: takes in whatever an idle connection received and
  // tells whether it is still up (a server that ended it has said so, or
  // closed the socket). Drops it when not, and `why` gets what libpq said.
  bool AliveWhileIdle(std::string* why = nullptr);
  // Closes the socket without waiting for the server; a new Connect starts over.
  void Drop();
  // Any thread: shuts the socket, so that a wait on it ends now and the
  // call that waited fails as a lost connection.
  void Interrupt();
  int BackendPid() const { return conn_ ? PQbackendPID(conn_) : 0; }
  PGconn* Raw() const { return conn_; }

  void EnterPipeline();
  // Leaves pipeline mode once every answer has been read.
  void ExitPipeline();
  // Sends everything queued; ConnectionLost when the link fails or stalls.
  void Flush();
  // The next result of the query being read, nullptr after its last one;
  // ConnectionLost when the link fails or no answer comes in time.
  PgResult Next();
  // Runs `sql` (no parameters, outside a pipeline) and returns its last result.
  PgResult Run(const std::string& sql);

  // The connection's last error, masked; `fallback` when it has none.
  std::string ErrorText(const std::string& fallback) const;
  // Masks the connection string's secrets in `text`.
  std::string Masked(const std::string& text) const;
  // Drops the connection and throws it as lost.
  [[noreturn]] void Lose(const std::string& why);
  // The same when a wait ran out (`what` did not happen in time).
  [[noreturn]] void Stall(const std::string& what);

 private:
  using Deadline = std::chrono::steady_clock::time_point;
  Deadline NextDeadline() const { return std::chrono::steady_clock::now() + limits_.wait; }
  // Until the socket is ready for `events` (POLLIN/POLLOUT); false at the deadline.
  bool WaitFor(short events, Deadline deadline, short* ready = nullptr) const;
  void SetUpSession();

  std::string connectionString_;
  PgLimits limits_;
  std::string applicationName_;
  PGconn* conn_ = nullptr;
  // The socket of conn_, for Interrupt from another thread; closed only under the mutex.
  std::mutex socketMutex_;
  int socket_ = -1;
  void PublishSocket();
  std::string serverEnding_;  // a FATAL error the server sent outside any statement
};

}  // namespace korvex
