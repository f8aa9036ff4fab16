// Program directory resolution.
#include "platform/program_dir.h"

#include <filesystem>

namespace korvex {

std::string ProgramDirectory(const std::string& requested) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path dir = requested.empty() ? fs::read_symlink("/proc/self/exe", ec).parent_path() : fs::path(requested);
  if (ec || dir.empty()) dir = fs::current_path(ec);
  dir = fs::absolute(dir, ec).lexically_normal();
  std::string text = dir.string();
  if (text.empty() || text.back() != '/') text += '/';
  return text;
}

}  // namespace korvex
