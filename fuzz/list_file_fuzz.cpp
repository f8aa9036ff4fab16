// The list-file loader over arbitrary file contents, into a main-thread list
// and into the Black IPs list the listener matches against; then the black-key
// append reads the same file back.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "guard/list_files.h"
#include "support/fuzz_env.h"

using namespace korvex;

namespace {

// In memory where the system offers it: each run writes the file, reads it
// three times and appends to it, and on a disk file system that is the larger
// part of the run. Removed when the fuzzer exits.
class ScratchDir {
 public:
  ScratchDir() {
    for (const char* parent : {"/dev/shm", "/tmp"}) {
      std::string pattern = std::string(parent) + "/korvex-fuzz-XXXXXX";
      if (mkdtemp(pattern.data())) {
        dir = pattern + "/";
        return;
      }
    }
    fuzz::Fail("mkdtemp");
  }
  ~ScratchDir() {
    std::remove((dir + kBlackHKeysFile).c_str());
    rmdir(dir.c_str());
  }
  std::string dir;
};

const std::string& ProgramDir() {
  static const ScratchDir scratch;
  return scratch.dir;
}

void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) fuzz::Fail("cannot write the list file");
  if (size > 0 && std::fwrite(data, 1, size, f) != size) fuzz::Fail("short write");
  std::fclose(f);
}

void CheckEntry(const std::string& entry) {
  if (entry.empty()) fuzz::Fail("empty entry");
  if (entry.find(';') != std::string::npos) fuzz::Fail("entry keeps a comment");
  if (entry.find_first_of("\r\n") != std::string::npos) fuzz::Fail("entry spans lines");
  if (static_cast<unsigned char>(entry.front()) <= 0x20 || static_cast<unsigned char>(entry.back()) <= 0x20) {
    fuzz::Fail("entry not trimmed");
  }
  for (char c : entry) {
    if (c >= 'A' && c <= 'Z') fuzz::Fail("entry not lower-cased");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  korvex::fuzz::RunScope run;
  FuzzedDataProvider in(data, size);
  const std::string probe = in.ConsumeRandomLengthString(24);
  const std::string hKey = in.ConsumeRandomLengthString(24);
  const std::vector<uint8_t> content = in.ConsumeRemainingBytes<uint8_t>();
  auto& env = fuzz::Env();
  const std::string& dir = ProgramDir();
  static const std::string path = dir + kBlackHKeysFile;
  WriteFile(path, content.data(), content.size());

  AccessList list;
  LoadListFile(path, list, env.log, false);
  for (const std::string& entry : list.Entries()) {
    CheckEntry(entry);
    if (!list.Contains(entry)) fuzz::Fail("a loaded entry is not found");
  }
  list.Contains(probe);

  BlackIpList black;
  LoadListFile(path, black, env.log, true);
  if (black.Entries() != list.Entries()) fuzz::Fail("the two list kinds load differently");
  black.Matches(probe);

  // Appending: nothing already listed is lost or altered, and a hardware key
  // (lowercase hex) is listed exactly once afterwards.
  TClient client;
  client.Guard.hKey = hKey;
  AddToBlack(client, dir, env.clock, env.log);
  AccessList after;
  LoadListFile(path, after, env.log, true);
  const auto& was = list.Entries();
  const auto& now = after.Entries();
  if (now.size() < was.size() || !std::equal(was.begin(), was.end(), now.begin())) {
    fuzz::Fail("appending a black key altered the entries already listed");
  }
  const bool hexKey = !hKey.empty() && hKey.find_first_not_of("0123456789abcdef") == std::string::npos;
  if (hexKey) {
    const size_t expected = was.size() + (list.Contains(hKey) ? 0 : 1);
    if (now.size() != expected || !after.Contains(hKey)) fuzz::Fail("the black key is not listed exactly once more");
  }
  return 0;
}
