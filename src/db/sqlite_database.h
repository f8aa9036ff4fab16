// The embedded engine: one SQLite file opened read-write, never created by the
// daemon (korvexctl creates it). GETDATE() is a function registered on the
// connection that returns local time from the injected clock.
//
// The file runs in write-ahead-log mode with synchronous=NORMAL: a commit is an
// append to the log, synced to disk when the log is written into the file (a
// checkpoint). The daemon's writing connection checkpoints; another connection
// (the sqlite3 shell, korvexctl) may as well, which the log's index shows. The
// file removed, replaced or rewritten under it (a change the index does not
// account for) fails the next statement and never receives the log of the
// file it replaced.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "base/clock.h"
#include "db/database.h"
#include "db/sqlite_log_mark.h"

struct sqlite3;
struct sqlite3_stmt;

namespace korvex {

class SqliteDatabase final : public Database {
 public:
  enum class OpenMode { Existing, Create };
  // Own: this connection writes the log into the file (the daemon's). Never:
  // it only adds to the log, which the file receives when the owner
  // checkpoints, or when the last connection closes.
  enum class Checkpoints { Never, Own };

  // `path` may be ":memory:" (then Create is implied and Close keeps the data).
  SqliteDatabase(std::string path, const Clock& clock, OpenMode mode = OpenMode::Existing,
                 Checkpoints checkpoints = Checkpoints::Never);
  ~SqliteDatabase() override;
  SqliteDatabase(const SqliteDatabase&) = delete;
  SqliteDatabase& operator=(const SqliteDatabase&) = delete;

  Dialect SqlDialect() const override { return Dialect::Sqlite; }
  ResultSet Select(const std::string& sql, const DbParams& params) override;
  int64_t Execute(const std::string& sql, const DbParams& params) override;
  // The reads in one read transaction: they see one snapshot, and the log's
  // read lock is taken and let go once for the batch instead of once a read.
  std::vector<BatchReadResult> SelectMany(std::span<const BatchRead> reads) override;
  void Close() override;
  void Begin() override;
  void Commit() override;
  void Rollback() override;
  // With Checkpoints::Own: writes what the log holds into the file and syncs
  // both, so a power loss cannot take it any more.
  void Checkpoint() override;

  // Runs a script of several statements without parameters (schema creation).
  void ExecuteScript(const std::string& script);

 private:
  // What stat() says of the file; size and time change only by checkpoints.
  struct FileState {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t modifiedNs = 0;
  };

  // How often a connection that only reads looks at the file.
  static constexpr uint64_t kReaderFileCheckMs = 1000;

  sqlite3* Connection();
  bool FileCheckDue();
  void Open();
  // Throws when the file at the path is no longer the one this connection
  // wrote, after closing the connection so that nothing of it reaches the new one.
  void CheckFile();
  void RecordFile();
  bool FileUnchanged() const;
  struct LogFile {
    uint64_t device = 0;
    uint64_t inode = 0;             // 0: not written yet
    std::optional<LogSalts> salts;  // the generation of the log our last commit went into
  };
  enum class LogMove { None, Kept, Left };
  // Takes this connection's log, when it is provably still the one at the
  // path, out of the way of the next file: removed, or renamed aside (Kept).
  // A log another connection has restarted since is Left where it is.
  LogMove MoveLogAway(const LogFile& log, bool removeIt);
  void CheckpointNow();
  static int OnCommit(void* self, sqlite3* db, const char* name, int logFrames);
  sqlite3_stmt* Prepare(const std::string& sql, const DbParams& params);
  [[noreturn]] void Fail(int code);

  std::string path_;
  const Clock& clock_;
  OpenMode mode_;
  Checkpoints checkpoints_;
  bool inMemory_;
  sqlite3* db_ = nullptr;
  // The file the connection opened: SQLite would go on writing into a file
  // that was removed or replaced, losing every update without an error, and
  // would lay its log of one file over the pages of another.
  FileState file_;
  LogMark mark_;  // the log's index as it stood with file_ (or later, the file unchanged)
  LogFile log_;
  int logFrames_ = 0;  // in the log since the last checkpoint
  std::optional<uint64_t> fileCheckedAt_;  // a reader's last look at the file (tick)
  std::map<std::string, sqlite3_stmt*> prepared_;
};

}  // namespace korvex
