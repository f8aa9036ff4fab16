// SQLite engine: prepared statements cached by text, rows copied out at once.
#include "db/sqlite_database.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>

#include "db/sql_date_time.h"

namespace korvex {

namespace {

// GETDATE(): the local date-time of the daemon's clock, in the stored text form.
void GetDate(sqlite3_context* context, int, sqlite3_value**) {
  const auto* clock = static_cast<const Clock*>(sqlite3_user_data(context));
  const std::string now = FormatDateTime(clock->Now());
  sqlite3_result_text(context, now.c_str(), static_cast<int>(now.size()), SQLITE_TRANSIENT);
}

int64_t ModifiedNs(const struct stat& st) {
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

class StatementReset {
 public:
  explicit StatementReset(sqlite3_stmt* stmt) : stmt_(stmt) {}
  ~StatementReset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  StatementReset(const StatementReset&) = delete;
  StatementReset& operator=(const StatementReset&) = delete;

 private:
  sqlite3_stmt* stmt_;
};

}  // namespace

SqliteDatabase::SqliteDatabase(std::string path, const Clock& clock, OpenMode mode, Checkpoints checkpoints)
    : path_(std::move(path)), clock_(clock), mode_(mode), checkpoints_(checkpoints), inMemory_(path_ == ":memory:") {}

SqliteDatabase::~SqliteDatabase() {
  inMemory_ = false;
  Close();
}

void SqliteDatabase::Close() {
  for (auto& [sql, stmt] : prepared_) sqlite3_finalize(stmt);
  prepared_.clear();
  // Closing an in-memory database would destroy it; dropping the prepared
  // statements is all a reconnect can mean there.
  if (db_ && !inMemory_) {
    sqlite3_close(db_);
    db_ = nullptr;
    logFrames_ = 0;
    log_ = {};
  }
}

void SqliteDatabase::Fail(int code) {
  std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(code);
  throw DbError(message);
}

bool SqliteDatabase::FileCheckDue() {
  // Inside a transaction the file was checked when it began.
  if (!sqlite3_get_autocommit(db_)) return false;
  // The connection that writes the log into the file checks before each
  // transaction: a write must never go into a file that is gone.
  if (checkpoints_ == Checkpoints::Own) return true;
  // A reader at most once a second: what it reads of a file replaced a moment
  // ago is what the file held a moment ago, and a stat per read is a system
  // call per login.
  const uint64_t now = clock_.TickMs();
  if (fileCheckedAt_ && now - *fileCheckedAt_ < kReaderFileCheckMs) return false;
  fileCheckedAt_ = now;
  return true;
}

sqlite3* SqliteDatabase::Connection() {
  if (db_ && !inMemory_ && FileCheckDue()) CheckFile();
  if (!db_) Open();
  return db_;
}

void SqliteDatabase::Open() {
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
  if (mode_ == OpenMode::Create || inMemory_) {
    flags |= SQLITE_OPEN_CREATE;
  } else if (!std::filesystem::exists(path_)) {
    throw DbError("Database file not found: " + path_ + " (embedded SQLite; set [db] Engine=odbc for SQL Server)",
                  DbFailure::NoConnection);
  }
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path_.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    throw DbError("Cannot open database " + path_ + ": " + message, DbFailure::NoConnection);
  }
  db_ = db;
  sqlite3_extended_result_codes(db_, 1);
  // The same 5-second bound as the server engines' command time-out.
  sqlite3_busy_timeout(db_, 5000);
  sqlite3_create_function(db_, "GETDATE", 0, SQLITE_UTF8, const_cast<Clock*>(&clock_), GetDate, nullptr, nullptr);
  if (inMemory_) return;
  // The log mode stays with the file; a commit then writes no rollback
  // journal and syncs nothing, and readers never wait for the writer.
  char* error = nullptr;
  if (sqlite3_exec(db_, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL", nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string message = error ? error : sqlite3_errmsg(db_);
    sqlite3_free(error);
    sqlite3_close(db_);
    db_ = nullptr;
    throw DbError("Cannot open database " + path_ + ": " + message, DbFailure::NoConnection);
  }
  sqlite3_wal_hook(db_, OnCommit, this);  // in place of SQLite's own automatic checkpoints
  RecordFile();
  fileCheckedAt_ = clock_.TickMs();
}

void SqliteDatabase::RecordFile() {
  // The index first: a checkpoint between the two readings then shows in the
  // index as one still to come, never the other way round.
  mark_ = ReadLogMark(db_);
  struct stat now {};
  if (::stat(path_.c_str(), &now) != 0) return;  // CheckFile finds out
  file_ = {static_cast<uint64_t>(now.st_dev), static_cast<uint64_t>(now.st_ino), static_cast<int64_t>(now.st_size),
           ModifiedNs(now)};
}

bool SqliteDatabase::FileUnchanged() const {
  struct stat now {};
  return ::stat(path_.c_str(), &now) == 0 && static_cast<uint64_t>(now.st_dev) == file_.device &&
         static_cast<uint64_t>(now.st_ino) == file_.inode && static_cast<int64_t>(now.st_size) == file_.size &&
         ModifiedNs(now) == file_.modifiedNs;
}

void SqliteDatabase::CheckFile() {
  struct stat now {};
  const bool elsewhere = ::stat(path_.c_str(), &now) != 0 || static_cast<uint64_t>(now.st_dev) != file_.device ||
                         static_cast<uint64_t>(now.st_ino) != file_.inode;
  // Only the connection that checkpoints knows every write the file should have had.
  bool rewritten = !elsewhere && checkpoints_ == Checkpoints::Own &&
                   (static_cast<int64_t>(now.st_size) != file_.size || ModifiedNs(now) != file_.modifiedNs);
  // Written by another connection's checkpoint: the same file, its log moved on.
  if (rewritten && CheckpointedBetween(mark_, ReadLogMark(db_))) {
    RecordFile();
    rewritten = false;
  }
  if (!elsewhere && !rewritten) return;
  std::string message = "Database file was removed or replaced: " + path_;
  if (checkpoints_ == Checkpoints::Own) {
    // The log belongs to the file this connection opened: one moved away
    // takes it in (one removed cannot keep it anyway); one rewritten in place
    // must not. Left at the path, the log would be laid over the pages of the
    // next file opened there, so it goes, or is kept aside when the file did
    // not take all of it.
    const LogFile log = log_;
    bool taken = false;
    if (elsewhere) {
      int frames = 0, written = 0;
      taken = sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, &frames, &written) == SQLITE_OK &&
              frames == written;
    }
    sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    Close();
    switch (MoveLogAway(log, taken)) {
      case LogMove::Kept:
        message += " (its unsaved changes are kept in " + path_ + "-wal-replaced)";
        break;
      case LogMove::Left:
        message += " (" + path_ + "-wal holds later writes of another connection and is left where it is)";
        break;
      case LogMove::None:
        break;
    }
  } else {
    Close();
  }
  throw DbError(message, DbFailure::NoConnection);  // the next statement opens whatever file is there then
}

SqliteDatabase::LogMove SqliteDatabase::MoveLogAway(const LogFile& log, bool removeIt) {
  const std::string logPath = path_ + "-wal";
  struct stat now {};
  if (log.inode == 0 || ::stat(logPath.c_str(), &now) != 0 || static_cast<uint64_t>(now.st_dev) != log.device ||
      static_cast<uint64_t>(now.st_ino) != log.inode) {
    return LogMove::None;  // not ours: another file's, or none
  }
  // The same log file, but restarted by another connection since our last
  // commit: what it holds now is that connection's.
  if (!log.salts || ReadLogFileSalts(logPath) != log.salts) return LogMove::Left;
  std::error_code error;
  if (removeIt) {
    std::filesystem::remove(logPath, error);
    return LogMove::None;
  }
  std::filesystem::rename(logPath, path_ + "-wal-replaced", error);
  return error ? LogMove::None : LogMove::Kept;
}

int SqliteDatabase::OnCommit(void* self, sqlite3*, const char*, int logFrames) {
  auto* database = static_cast<SqliteDatabase*>(self);
  database->logFrames_ = logFrames;
  if (database->checkpoints_ != Checkpoints::Own) return SQLITE_OK;
  if (database->log_.inode == 0) {
    // The log exists from the first commit on and stays the same file while the connection is open.
    struct stat log {};
    if (::stat((database->path_ + "-wal").c_str(), &log) == 0) {
      database->log_.device = static_cast<uint64_t>(log.st_dev);
      database->log_.inode = static_cast<uint64_t>(log.st_ino);
    }
  }
  const LogMark mark = ReadLogMark(database->db_);
  database->log_.salts.reset();
  if (mark.valid) database->log_.salts = LogSalts{mark.salt1, mark.salt2};
  // The index as of this commit, unless the file changed since it was
  // recorded: that change must still show as a checkpoint against the older one.
  if (database->FileUnchanged()) database->mark_ = mark;
  // SQLite's own threshold for its automatic checkpoints.
  if (logFrames >= 1000) database->CheckpointNow();
  return SQLITE_OK;
}

void SqliteDatabase::CheckpointNow() {
  // Passive: never waits for a reader; what it cannot write now, the next one does.
  sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  logFrames_ = 0;
  RecordFile();
}

void SqliteDatabase::Checkpoint() {
  if (!db_ || inMemory_ || checkpoints_ != Checkpoints::Own || logFrames_ == 0) return;
  CheckFile();
  CheckpointNow();
}

sqlite3_stmt* SqliteDatabase::Prepare(const std::string& sql, const DbParams& params) {
  sqlite3* db = Connection();
  sqlite3_stmt* stmt = nullptr;
  if (auto it = prepared_.find(sql); it != prepared_.end()) {
    stmt = it->second;
  } else {
    if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK) Fail(0);
    if (!stmt) throw DbError("Empty statement");
    prepared_.emplace(sql, stmt);
  }
  if (sqlite3_bind_parameter_count(stmt) != static_cast<int>(params.size())) {
    throw DbError("Statement expects " + std::to_string(sqlite3_bind_parameter_count(stmt)) + " values, got " +
                  std::to_string(params.size()));
  }
  for (size_t i = 0; i < params.size(); ++i) {
    const int index = static_cast<int>(i + 1);
    int rc = SQLITE_OK;
    if (auto n = std::get_if<int64_t>(&params[i])) {
      rc = sqlite3_bind_int64(stmt, index, *n);
    } else if (auto s = std::get_if<std::string>(&params[i])) {
      rc = sqlite3_bind_text(stmt, index, s->data(), static_cast<int>(s->size()), SQLITE_TRANSIENT);
    } else {
      const Bytes& b = std::get<Bytes>(params[i]);
      rc = sqlite3_bind_blob(stmt, index, b.data(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
    }
    if (rc != SQLITE_OK) Fail(rc);
  }
  return stmt;
}

ResultSet SqliteDatabase::Select(const std::string& sql, const DbParams& params) {
  sqlite3_stmt* stmt = Prepare(sql, params);
  StatementReset reset(stmt);
  const int columns = sqlite3_column_count(stmt);
  std::vector<std::string> names;
  for (int c = 0; c < columns; ++c) names.emplace_back(sqlite3_column_name(stmt, c));
  std::vector<std::vector<DbValue>> rows;
  for (;;) {
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) Fail(rc);
    std::vector<DbValue>& row = rows.emplace_back();
    for (int c = 0; c < columns; ++c) {
      switch (sqlite3_column_type(stmt, c)) {
        case SQLITE_INTEGER:
          row.emplace_back(static_cast<int64_t>(sqlite3_column_int64(stmt, c)));
          break;
        case SQLITE_FLOAT:
          row.emplace_back(sqlite3_column_double(stmt, c));
          break;
        case SQLITE_TEXT: {
          const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
          row.emplace_back(std::string(text, static_cast<size_t>(sqlite3_column_bytes(stmt, c))));
          break;
        }
        case SQLITE_BLOB: {
          const auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(stmt, c));
          row.emplace_back(Bytes(data, data + sqlite3_column_bytes(stmt, c)));
          break;
        }
        default:
          row.emplace_back(std::monostate{});
          break;
      }
    }
  }
  return ResultSet(std::move(names), std::move(rows));
}

std::vector<BatchReadResult> SqliteDatabase::SelectMany(std::span<const BatchRead> reads) {
  // A transaction of the caller's already holds a snapshot.
  if (reads.size() < 2 || (db_ && !sqlite3_get_autocommit(db_))) return Database::SelectMany(reads);
  Execute("BEGIN", {});  // deferred: the snapshot is taken by the first read
  // Ended however the reads end; a read transaction has nothing to lose.
  struct EndRead {
    sqlite3*& db;
    ~EndRead() {
      if (db && !sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
  } end{db_};
  std::vector<BatchReadResult> results = Database::SelectMany(reads);
  try {
    Execute("COMMIT", {});
  } catch (const DbError&) {
    // The rows are read; the guard ends the transaction.
  }
  return results;
}

int64_t SqliteDatabase::Execute(const std::string& sql, const DbParams& params) {
  sqlite3_stmt* stmt = Prepare(sql, params);
  StatementReset reset(stmt);
  for (;;) {
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) Fail(rc);
  }
  return sqlite3_changes64(db_);
}

void SqliteDatabase::Begin() { ExecuteScript("BEGIN IMMEDIATE"); }

void SqliteDatabase::Commit() { ExecuteScript("COMMIT"); }

void SqliteDatabase::Rollback() {
  if (db_ && !sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

void SqliteDatabase::ExecuteScript(const std::string& script) {
  char* error = nullptr;
  if (sqlite3_exec(Connection(), script.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::string message = error ? error : "unknown error";
    sqlite3_free(error);
    throw DbError(message);
  }
}

}  // namespace korvex
