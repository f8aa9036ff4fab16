// Known-answer file reader for the cipher tests.
#include "support/vectors.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "base/text.h"

namespace korvex::test {

std::vector<VectorRow> LoadVectors(const std::string& fileName) {
  // The path is built from the source directory compiled in, not from the working directory.
  const std::string path = std::string(KORVEX_SOURCE_DIR) + "/tests/vectors/" + fileName;
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot open " + path);
  std::vector<VectorRow> rows;
  std::string line;
  while (std::getline(in, line)) {
    // Only a '#' in the first column marks a comment; a line of only blanks is not empty and
    // throws as malformed.
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string key, plain, cipher;
    // Columns after the third are ignored.
    if (!(fields >> key >> plain >> cipher)) throw std::runtime_error("malformed row in " + path + ": " + line);
    rows.push_back({HexToBytes(key), HexToBytes(plain), HexToBytes(cipher)});
    // An empty key or plaintext after conversion throws; an empty ciphertext is accepted.
    if (rows.back().key.empty() || rows.back().plaintext.empty()) throw std::runtime_error("bad hex in " + path);
  }
  // A file holding only comments and blank lines fails too.
  if (rows.empty()) throw std::runtime_error("no rows in " + path);
  return rows;
}

}  // namespace korvex::test
