// A text file kept open for appending. The operator may move or delete it at
// any time (log rotation, clean-up): at most once a second the file at the
// path is compared with the one held, and a different or missing file is
// reopened there, so lines never keep going into a file nobody can find.
// Writes go straight to the file, so nothing is held back in the process.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace korvex {

class AppendFile {
 public:
  // How often the path is compared with the file held.
  static constexpr uint64_t kCheckIntervalMs = 1000;

  AppendFile() = default;
  ~AppendFile() { Close(); }
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  // Opens (creating) the file at `path` for appending; false when it cannot be
  // opened, in which case later appends try again.
  bool Open(std::string path, uint64_t nowTick);
  void Close();

  // Appends the text whole; false when the file cannot be written.
  bool Append(std::string_view text, uint64_t nowTick);

  const std::string& Path() const { return path_; }

 private:
  bool Reopen(uint64_t nowTick);
  bool StillAtPath() const;

  std::string path_;
  int fd_ = -1;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  uint64_t checkedTick_ = 0;
};

}  // namespace korvex
