// Opening a file, a folder or a web address for the operator "with the shell".
// The front end decides how (a pager in the terminal window, xdg-open on a
// desktop, a note to a remote controller); a failure shows nothing.
#pragma once

#include <string>

namespace korvex {

class ShellOpener {
 public:
  virtual ~ShellOpener() = default;
  virtual void OpenFile(const std::string& path) = 0;
  virtual void OpenFolder(const std::string& path) = 0;
  virtual void OpenAddress(const std::string& address) = 0;
};

// For runs with nobody to show anything to.
class NullShellOpener final : public ShellOpener {
 public:
  void OpenFile(const std::string&) override {}
  void OpenFolder(const std::string&) override {}
  void OpenAddress(const std::string&) override {}
};

}  // namespace korvex
