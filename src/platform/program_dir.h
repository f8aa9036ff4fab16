// Where Korvex finds its files. A source build keeps them all in one program
// directory (the one given with --dir, or the executable's own); installed in
// the system's program folders, Korvex keeps them where the system's own
// daemons keep theirs.
#pragma once

#include <string>

namespace korvex {

struct Layout {
  std::string programDir;  // the database, list files, cheaters.txt; the daemon's working directory
  std::string configFile;  // Korvex.ini
  std::string logDir;      // auth/, guard/ and all/ with the daily files
  std::string runtimeDir;  // the control socket
  bool installed = false;  // the system layout rather than one program directory

  // Every file in `dir` (made absolute), logs in its log/ folder.
  static Layout InProgramDir(const std::string& dir);
  // /etc/korvex/Korvex.ini, /var/lib/korvex, /var/log/korvex and /run/korvex,
  // or what the build was configured with.
  static Layout System();
};
// Directories above end in '/'.

// `requested` (--dir) when given; otherwise the system layout when
// `executable` lies in the folders the build installs programs to, else the
// executable's own directory.
Layout ResolveLayout(const std::string& requested, const std::string& executable);
// The same for the running executable.
Layout ResolveLayout(const std::string& requested);

}  // namespace korvex
