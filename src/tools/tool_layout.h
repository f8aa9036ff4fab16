// Where korvexctl finds the daemon's files, and as whom it works on them.
#pragma once

#include <string>

#include "platform/program_dir.h"

namespace korvex {

// The layout korvexd would use for the same --dir (the installed layout for an
// installed korvexctl). Run by root, korvexctl then works as the owner of the
// program directory, so the database it creates there is the daemon's to
// write; throws ToolError when that change fails.
Layout EnterLayout(const std::string& dir);

}  // namespace korvex
