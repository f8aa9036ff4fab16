// The bounded libpq connection.
#include "db/pg_link.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "db/connection.h"

namespace korvex {

namespace {

// Notices would go to stderr by default. An error that arrives on an idle
// connection comes this way too: a FATAL one says the server is ending it.
void TakeNotice(void* arg, const PGresult* notice) {
  const char* severity = PQresultErrorField(notice, PG_DIAG_SEVERITY_NONLOCALIZED);
  if (!severity || (std::strcmp(severity, "FATAL") != 0 && std::strcmp(severity, "PANIC") != 0)) return;
  auto* ending = static_cast<std::string*>(arg);
  *ending = PQresultErrorMessage(notice);
  while (!ending->empty() && (ending->back() == '\n' || ending->back() == ' ')) ending->pop_back();
  if (ending->empty()) *ending = "the server is ending the session";
}

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

PgLink::PgLink(std::string connectionString, PgLimits limits, std::string applicationName)
    : connectionString_(std::move(connectionString)),
      limits_(limits),
      applicationName_(std::move(applicationName)) {}

std::string PgLink::Masked(const std::string& text) const { return MaskSecrets(text, connectionString_); }

std::string PgLink::ErrorText(const std::string& fallback) const {
  const std::string text = conn_ ? Trimmed(PQerrorMessage(conn_)) : std::string();
  return Masked(text.empty() ? fallback : text);
}

void PgLink::Lose(const std::string& why) {
  const std::string text = ErrorText(why);
  Drop();
  throw DbError(text, DbFailure::ConnectionLost);
}

void PgLink::Stall(const std::string& what) {
  Drop();
  throw DbError(what + " within " + std::to_string(limits_.wait.count()) + " ms; connection dropped",
                DbFailure::ConnectionLost);
}

void PgLink::Drop() {
  if (!conn_) return;
  std::lock_guard<std::mutex> lock(socketMutex_);
  socket_ = -1;
  // Shut first, so that PQfinish's goodbye cannot wait on a stalled link.
  if (const int fd = PQsocket(conn_); fd >= 0) shutdown(fd, SHUT_RDWR);
  PQfinish(conn_);
  conn_ = nullptr;
}

void PgLink::PublishSocket() {
  std::lock_guard<std::mutex> lock(socketMutex_);
  socket_ = conn_ ? PQsocket(conn_) : -1;
}

void PgLink::Interrupt() {
  std::lock_guard<std::mutex> lock(socketMutex_);
  if (socket_ >= 0) shutdown(socket_, SHUT_RDWR);
}

bool PgLink::WaitFor(short events, Deadline deadline, short* ready) const {
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd fd{PQsocket(conn_), events, 0};
    if (fd.fd < 0) return true;  // libpq tells what went wrong on its next call
    const int n = poll(&fd, 1, static_cast<int>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) continue;  // the deadline check above ends it
    if (ready) *ready = fd.revents;
    return true;
  }
}

void PgLink::Connect() {
  if (conn_) return;
  const std::string connectTimeout = std::to_string(limits_.connectTimeoutS);
  const std::string idle = std::to_string(limits_.keepalivesIdleS);
  const std::string interval = std::to_string(limits_.keepalivesIntervalS);
  const std::string count = std::to_string(limits_.keepalivesCount);
  const std::string userTimeout = std::to_string(limits_.tcpUserTimeoutMs);
  // Later keys win: the connection string may tune the defaults before it,
  // and keepalives after it stay on whatever it says.
  const char* keys[] = {"connect_timeout",  "keepalives_idle", "keepalives_interval", "keepalives_count",
                        "tcp_user_timeout", "application_name", "dbname",              "keepalives",
                        nullptr};
  const char* values[] = {connectTimeout.c_str(),
                          idle.c_str(),
                          interval.c_str(),
                          count.c_str(),
                          userTimeout.c_str(),
                          applicationName_.c_str(),
                          connectionString_.c_str(),
                          "1",
                          nullptr};
  conn_ = PQconnectStartParams(keys, values, 1);
  if (!conn_) throw DbError("PostgreSQL: cannot allocate a connection", DbFailure::NoConnection);
  serverEnding_.clear();
  PQsetNoticeReceiver(conn_, TakeNotice, &serverEnding_);
  PublishSocket();
  const Deadline deadline = NextDeadline();
  PostgresPollingStatusType state = PGRES_POLLING_WRITING;
  while (PQstatus(conn_) != CONNECTION_BAD && state != PGRES_POLLING_OK && state != PGRES_POLLING_FAILED) {
    if (!WaitFor(state == PGRES_POLLING_READING ? POLLIN : POLLOUT, deadline)) {
      Drop();
      throw DbError("PostgreSQL: no connection within " + std::to_string(limits_.wait.count()) + " ms",
                    DbFailure::NoConnection);
    }
    state = PQconnectPoll(conn_);
    PublishSocket();  // libpq may try another address on a new socket
  }
  if (PQstatus(conn_) != CONNECTION_OK) {
    const std::string text = ErrorText("PostgreSQL: cannot connect");
    Drop();
    throw DbError(text, DbFailure::NoConnection);
  }
  PQsetnonblocking(conn_, 1);
  try {
    SetUpSession();
  } catch (const DbError& e) {
    Drop();
    throw DbError(e.what(), DbFailure::NoConnection);
  }
}

void PgLink::SetUpSession() {
  // The statement limit covers waiting for a lock as much as running; a
  // transaction left open by a client that went silent ends on the server.
  // Dates come back as the readers expect them.
  const PgResult result = Run("SET statement_timeout = " + std::to_string(limits_.statementTimeoutMs) +
                              "; SET idle_in_transaction_session_timeout = " +
                              std::to_string(limits_.idleInTransactionMs) + "; SET DateStyle = ISO");
  if (!result || PQresultStatus(result.get()) != PGRES_COMMAND_OK) {
    throw DbError(Masked(result ? Trimmed(PQresultErrorMessage(result.get())) : "PostgreSQL: session set-up failed"),
                  DbFailure::NoConnection);
  }
}

bool PgLink::AliveWhileIdle(std::string* why) {
  if (!conn_) return false;
  // A server that ends a connection sends its reason and then closes: the
  // first read may take the reason, the second finds the end.
  for (int read = 0; read < 2 && PQstatus(conn_) == CONNECTION_OK; ++read) {
    if (!PQconsumeInput(conn_)) break;
    // Nothing is expected while idle; anything there is dropped.
    while (!PQisBusy(conn_)) {
      PgResult stray(PQgetResult(conn_));
      if (!stray) break;
    }
  }
  if (PQstatus(conn_) == CONNECTION_OK && serverEnding_.empty()) return true;
  if (why) *why = serverEnding_.empty() ? ErrorText("PostgreSQL: connection closed") : Masked(serverEnding_);
  Drop();
  return false;
}

void PgLink::EnterPipeline() {
  if (!PQenterPipelineMode(conn_)) Lose("PostgreSQL: cannot enter pipeline mode");
}

void PgLink::ExitPipeline() {
  if (conn_ && PQpipelineStatus(conn_) != PQ_PIPELINE_OFF && !PQexitPipelineMode(conn_)) {
    Lose("PostgreSQL: cannot leave pipeline mode");
  }
}

void PgLink::Flush() {
  const Deadline deadline = NextDeadline();
  for (;;) {
    const int rc = PQflush(conn_);
    if (rc == 0) return;
    if (rc < 0) Lose("PostgreSQL: cannot send");
    // The server's answers are taken in while sending, so a long pipeline
    // never stalls on both sides' full buffers.
    short ready = 0;
    if (!WaitFor(POLLIN | POLLOUT, deadline, &ready)) {
      Stall("PostgreSQL: could not send");
    }
    if ((ready & (POLLIN | POLLERR | POLLHUP)) && !PQconsumeInput(conn_)) Lose("PostgreSQL: connection lost");
  }
}

PgResult PgLink::Next() {
  const Deadline deadline = NextDeadline();
  while (PQisBusy(conn_)) {
    if (!WaitFor(POLLIN, deadline)) {
      Stall("PostgreSQL: no answer");
    }
    if (!PQconsumeInput(conn_)) Lose("PostgreSQL: connection lost");
  }
  return PgResult(PQgetResult(conn_));
}

PgResult PgLink::Run(const std::string& sql) {
  if (!PQsendQuery(conn_, sql.c_str())) Lose("PostgreSQL: cannot send");
  Flush();
  PgResult last;
  while (PgResult result = Next()) last = std::move(result);
  if (PQstatus(conn_) != CONNECTION_OK) Lose("PostgreSQL: connection lost");
  return last;
}

}  // namespace korvex
