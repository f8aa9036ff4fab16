// World-server address lists (column "ip") as the registry reads them from
// the database: any text parses to a usable list, and the address chosen for
// a client is always one the list holds.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>

#include "support/fuzz_env.h"
#include "world/server_addr.h"

using namespace korvex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  korvex::fuzz::RunScope run;
  // Byte 0: the client's account level; then the client address and the column text.
  if (size < 1) return 0;
  const int level = data[0] % 12;
  FuzzedDataProvider in(data + 1, size - 1);
  const std::string clientIp = in.ConsumeRandomLengthString(20);
  const std::string text = in.ConsumeRemainingBytesAsString();

  const TServerAddr addr = ParseServerAddr(text);
  if (addr.empty()) fuzz::Fail("an address list without parts");
  if (addr.back().Level != 0 || !addr.back().Masks.empty()) fuzz::Fail("the list does not end with a catch-all part");
  for (size_t i = 0; i < addr.size(); ++i) {
    const TServerAddrPart& part = addr[i];
    if (i + 1 < addr.size() && part.Level == 0 && part.Masks.empty()) fuzz::Fail("a catch-all part before the end");
    if (i > 0 && (addr[i - 1].Level < part.Level ||
                  (addr[i - 1].Level == part.Level && addr[i - 1].Masks.empty() && !part.Masks.empty()))) {
      fuzz::Fail("parts out of order");
    }
    if (part.Level > 9) fuzz::Fail("a level above 9");
    if (part.Addrs.empty()) fuzz::Fail("a part without addresses");
    if (std::count(part.Addrs.begin(), part.Addrs.end(), 0u) != 0) fuzz::Fail("a part with address 0");
  }
  const uint32_t chosen = SelectServerAddr(addr, clientIp, level, fuzz::Env().random);
  if (chosen == 0) fuzz::Fail("no address for a client although the list ends with a catch-all");
  {
    const bool held = std::any_of(addr.begin(), addr.end(), [&](const TServerAddrPart& p) {
      return std::find(p.Addrs.begin(), p.Addrs.end(), chosen) != p.Addrs.end();
    });
    if (!held) fuzz::Fail("a chosen address the list does not hold");
  }
  AddrToText(AddrFromText(text));
  // The print-out reads back as the same list.
  const std::string printed = FormatServerAddr(addr);
  const TServerAddr again = ParseServerAddr(printed);
  if (FormatServerAddr(again) != printed) fuzz::Fail("the printed list does not read back as itself");
  return 0;
}
