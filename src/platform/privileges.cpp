// Switching from root to a directory's owner.
#include "platform/privileges.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace korvex {

bool BecomeOwnerOf(const std::string& dir, std::string& error) {
  struct stat info {};
  // Nothing is changed, and true is returned, when the process is not root, the directory cannot
  // be stat'ed, or root owns it.
  if (::geteuid() != 0 || ::stat(dir.c_str(), &info) != 0 || info.st_uid == 0) return true;
  const passwd* owner = ::getpwuid(info.st_uid);
  // Groups are set before setuid because only root may set them. The && chain stops at the first
  // failure, so errno comes from that call.
  const bool ok = owner != nullptr && ::initgroups(owner->pw_name, owner->pw_gid) == 0 &&
                  ::setgid(owner->pw_gid) == 0 && ::setuid(owner->pw_uid) == 0;
  if (!ok) {
    error = "cannot take on the user that owns " + dir + ": " +
            (owner ? std::string(std::strerror(errno)) : "no such user " + std::to_string(info.st_uid));
  }
  return ok;
}

}  // namespace korvex
