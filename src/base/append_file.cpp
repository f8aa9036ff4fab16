// Appending to a file that stays open and follows its path.
#include "base/append_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace korvex {

bool AppendFile::Open(std::string path, uint64_t nowTick) {
  // Closing first means switching paths never leaks the old descriptor.
  Close();
  path_ = std::move(path);
  return Reopen(nowTick);
}

void AppendFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool AppendFile::Reopen(uint64_t nowTick) {
  Close();
  checkedTick_ = nowTick;
  if (path_.empty()) return false;
  fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) return false;
  struct stat held {};
  // A directory, device or pipe at the path is let go, leaving fd_ at -1 so the next Append
  // retries the open.
  if (::fstat(fd_, &held) != 0 || !S_ISREG(held.st_mode)) {
    Close();
    return false;
  }
  device_ = held.st_dev;
  inode_ = held.st_ino;
  return true;
}

bool AppendFile::StillAtPath() const {
  struct stat atPath {};
  return ::stat(path_.c_str(), &atPath) == 0 && atPath.st_dev == device_ && atPath.st_ino == inode_;
}

bool AppendFile::Append(std::string_view text, uint64_t nowTick) {
  // Without a file the open is retried on every call; with one, the path is compared at most once
  // per interval, and a moved or missing file is reopened (created) there.
  if (fd_ < 0 || nowTick - checkedTick_ >= kCheckIntervalMs) {
    checkedTick_ = nowTick;
    if ((fd_ < 0 || !StillAtPath()) && !Reopen(nowTick)) return false;
  }
  while (!text.empty()) {
    // Short writes loop on the remainder; EINTR retries, and zero bytes written fails rather than
    // spinning.
    const ssize_t written = ::write(fd_, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    text.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

}  // namespace korvex
