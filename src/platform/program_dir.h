// Where Korvex finds its files: the directory given on the command line, or
// the directory of the executable.
#pragma once

#include <string>

namespace korvex {

// `requested` as an absolute path, or the executable's directory when it is
// empty; always with a trailing '/'.
std::string ProgramDirectory(const std::string& requested);

}  // namespace korvex
