// Reads the shared known-answer files: one row per line, blank-separated hex
// columns, '#' lines are comments.
#pragma once

#include <string>
#include <vector>

#include "base/bytes.h"

namespace korvex::test {

struct VectorRow {
  Bytes key, plaintext, ciphertext;
};

// From tests/vectors/ of the source tree. Throws when the file is missing or a
// row is malformed, so a lost file fails loudly.
std::vector<VectorRow> LoadVectors(const std::string& fileName);

}  // namespace korvex::test
