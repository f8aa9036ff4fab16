// Program directory and layout resolution.
#include "platform/program_dir.h"

#include <filesystem>

// KORVEX_INSTALL_BINDIRS, KORVEX_CONFIG_DIR, KORVEX_STATE_DIR, KORVEX_LOG_DIR and
// KORVEX_RUNTIME_DIR come from the build (CMakeLists.txt).

namespace korvex {
namespace {

namespace fs = std::filesystem;

std::string WithSlash(const fs::path& dir) {
  std::string text = dir.string();
  if (text.empty() || text.back() != '/') text += '/';
  return text;
}

// Absolute, without "." and "..", and without a trailing '/', so that two
// spellings of one folder compare equal.
fs::path Normal(const fs::path& dir) {
  std::error_code ec;
  fs::path normal = fs::absolute(dir, ec).lexically_normal();
  if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
  return normal;
}

std::string SelfPath() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : self.string();
}

// Whether `dir` is one of the colon-separated folders programs are installed to.
bool IsInstallFolder(const fs::path& dir) {
  const std::string folders = KORVEX_INSTALL_BINDIRS;
  size_t start = 0;
  while (start <= folders.size()) {
    const size_t end = std::min(folders.find(':', start), folders.size());
    const std::string folder = folders.substr(start, end - start);
    if (!folder.empty() && Normal(folder) == Normal(dir)) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

Layout Layout::InProgramDir(const std::string& dir) {
  const std::string programDir = WithSlash(Normal(dir.empty() ? fs::path(".") : fs::path(dir)));
  return Layout{programDir, programDir + "Korvex.ini", programDir + "log/", programDir, false};
}

Layout Layout::System() {
  return Layout{WithSlash(KORVEX_STATE_DIR), WithSlash(KORVEX_CONFIG_DIR) + "Korvex.ini", WithSlash(KORVEX_LOG_DIR),
                WithSlash(KORVEX_RUNTIME_DIR), true};
}

Layout ResolveLayout(const std::string& requested, const std::string& executable) {
  if (!requested.empty()) return Layout::InProgramDir(requested);
  const fs::path folder = fs::path(executable).parent_path();
  if (!executable.empty() && IsInstallFolder(folder)) return Layout::System();
  return Layout::InProgramDir(executable.empty() ? fs::path(".") : folder);
}

Layout ResolveLayout(const std::string& requested) { return ResolveLayout(requested, SelfPath()); }

}  // namespace korvex
