// Reading the log's header and its shared index.
//
// The shared index starts with two copies of a 48-byte header, then the
// checkpoint information; numbers are in the machine's byte order, the salts
// in the log's (big-endian):
//   0 version (3007000)   12 "initialised" byte   16 mxFrame   32 salt-1, salt-2
//   96 nBackfill (frames of the log already written into the database file)
// The log file's own 32-byte header: 0 magic (0x377f0682 or 0x377f0683),
// 16 salt-1, 20 salt-2, all big-endian.
#include "db/sqlite_log_mark.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <array>
#include <cstring>

namespace korvex {

namespace {

constexpr int kIndexRegionSize = 32768;  // SQLite maps its index in regions of this size
constexpr size_t kHeaderSize = 48;
constexpr size_t kReadSize = 100;  // both header copies and nBackfill
constexpr uint32_t kIndexVersion = 3007000;

uint32_t Native32(const uint8_t* p) {
  uint32_t value = 0;
  std::memcpy(&value, p, sizeof value);
  return value;
}

uint32_t Big32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         static_cast<uint32_t>(p[3]);
}

}  // namespace

LogMark ReadLogMark(sqlite3* db) {
  sqlite3_file* file = nullptr;
  if (!db || sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file ||
      !file->pMethods || file->pMethods->iVersion < 2 || !file->pMethods->xShmMap) {
    return {};
  }
  // Maps nothing new: the region the connection's log already uses, or none.
  volatile void* region = nullptr;
  if (file->pMethods->xShmMap(file, 0, kIndexRegionSize, 0, &region) != SQLITE_OK || !region) return {};
  const volatile uint8_t* index = static_cast<const volatile uint8_t*>(region);
  // Another connection may be writing the header meanwhile: SQLite writes the
  // second copy first, so equal copies are a whole header.
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::array<uint8_t, kReadSize> bytes{};
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = index[i];
    if (std::memcmp(bytes.data(), bytes.data() + kHeaderSize, kHeaderSize) != 0) continue;
    if (Native32(bytes.data()) != kIndexVersion || bytes[12] != 1) return {};
    return {true, Big32(bytes.data() + 32), Big32(bytes.data() + 36), Native32(bytes.data() + 16),
            Native32(bytes.data() + 96)};
  }
  return {};
}

bool CheckpointedBetween(const LogMark& before, const LogMark& after) {
  if (!before.valid || !after.valid) return false;
  if (before.salt1 == after.salt1 && before.salt2 == after.salt2) return after.backfill > before.backfill;
  // The log restarted, which it does only once every frame of the old
  // generation was in the file. That took a checkpoint since `before` unless
  // the old generation was already all in the file then; a generation in
  // between, or frames of the new one in the file, took one as well.
  const uint32_t restarts = after.salt1 - before.salt1;
  return before.backfill < before.maxFrame || before.maxFrame == 0 || restarts >= 2 || after.backfill > 0;
}

std::optional<LogSalts> ReadLogFileSalts(const std::string& path) {
  // SQLite never locks the log file itself, so closing this descriptor
  // releases none of its locks.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  uint8_t header[24] = {};
  const ssize_t got = ::pread(fd, header, sizeof header, 0);
  ::close(fd);
  if (got != static_cast<ssize_t>(sizeof header)) return std::nullopt;
  const uint32_t magic = Big32(header);
  if (magic != 0x377f0682 && magic != 0x377f0683) return std::nullopt;
  return LogSalts{Big32(header + 16), Big32(header + 20)};
}

}  // namespace korvex
