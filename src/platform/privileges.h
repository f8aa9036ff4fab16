// Giving up root for the owner of a directory, so that files a root-run tool
// creates there belong to the daemon that must write them later.
#pragma once

#include <string>

namespace korvex {

// Run by root, takes on the user, group and supplementary groups of the owner
// of `dir` when that is another user; otherwise changes nothing. False, with
// the reason in `error`, when the change was due and failed.
bool BecomeOwnerOf(const std::string& dir, std::string& error);

}  // namespace korvex
