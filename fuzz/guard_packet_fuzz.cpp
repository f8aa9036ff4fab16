// Guard packets: any bytes must yield the inner packet and leave the session
// marked as a hack attempt unless the report verified; reports sealed from
// fuzz fields must verify exactly when no check word was spoiled, and decode
// to the fields that went in.
#include <fuzzer/FuzzedDataProvider.h>

#include <fmt/format.h>

#include "guard/guard_report.h"
#include "support/fuzz_env.h"
#include "support/guard_seal.h"

using namespace korvex;

namespace {

void CheckInner(const Bytes& packet, const Bytes& inner) {
  if (packet.size() < 5) return;
  const size_t length = packet[3] | size_t{packet[4]} << 8;
  const size_t end = std::min(packet.size(), 3 + length);
  if (inner.size() != end - 3 || !std::equal(inner.begin(), inner.end(), packet.begin() + 3)) {
    fuzz::Fail("the inner packet is not the bytes after the marker");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  korvex::fuzz::RunScope run;
  auto& env = fuzz::Env();
  // Byte 0 chooses between a raw packet and one sealed from fuzz fields.
  if (size < 1) return 0;
  FuzzedDataProvider in(data + 1, size - 1);
  const uint32_t magic = env.settings.ReportMagic;

  if (data[0] % 2 == 0) {
    const Bytes packet = in.ConsumeRemainingBytes<uint8_t>();
    TGuard guard;
    guard.hKey = "stale";
    const Bytes inner = GuardViewPacket(packet, guard, env.keys.guardCipher, magic, env.log);
    if (!guard.Present) fuzz::Fail("a guard packet left the session without a guard");
    if (guard.HackAttempt && guard.hKey != "stale") fuzz::Fail("a failed report changed the hardware key");
    CheckInner(packet, inner);
    return 0;
  }

  fuzz::GuardReportFields fields;
  fields.integrity = {in.ConsumeIntegral<uint32_t>(), in.ConsumeIntegral<uint32_t>()};
  fields.hardwareKey = in.ConsumeIntegral<uint64_t>();
  fields.windows = in.ConsumeIntegral<uint8_t>();
  for (auto& c : fields.cheats) c = in.ConsumeIntegral<uint8_t>();
  const bool spoil = in.ConsumeBool();
  if (spoil) {
    const size_t word = in.ConsumeIntegralInRange<size_t>(0, 3);
    fields.spoil[word] = in.ConsumeIntegral<uint32_t>() | 1;
  }
  const uint8_t filler = in.ConsumeIntegral<uint8_t>();
  Bytes inner = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, kMaxGuardInnerLength));
  // The inner frame starts with its own length word, which is also the
  // guard packet's inner length field.
  if (inner.size() < 2) return 0;  // no room for the length word: the raw branch covers it
  inner[0] = static_cast<uint8_t>(inner.size());
  inner[1] = static_cast<uint8_t>(inner.size() >> 8);
  const Bytes framed = fuzz::SealGuardPacket(inner, fields, env.settings.GuardKey, magic, filler);

  TGuard guard;
  const Bytes got = GuardViewPacket(framed, guard, env.keys.guardCipher, magic, env.log);
  if (got != inner) fuzz::Fail("the inner packet of a sealed report was not returned");
  if (guard.HackAttempt != spoil) fuzz::Fail(spoil ? "a spoiled report verified" : "a sound report failed");
  if (spoil) return 0;
  if (guard.Integrity != fields.integrity || guard.Windows != fields.windows || guard.Cheats != fields.cheats ||
      guard.hKey != fmt::format("{:016x}", fields.hardwareKey)) {
    fuzz::Fail("a verified report decoded to other fields");
  }
  return 0;
}
