// Guard report verification: check words A, B, C and D, unmasking, decoding.
#include "guard/guard_report.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <stdexcept>

#include "crypto/xor_sum.h"

namespace korvex {
namespace {

// Assembles a 32-bit word from four bytes, lowest first, so the report reads the same on any host
// byte order.
uint32_t LoadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

void StoreLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Decrypts and checks the report; true when all four check words hold.
bool VerifyReport(const Bytes& packet, size_t innerLength, const TTwofishContext& cipher, uint32_t reportMagic,
                  std::array<uint8_t, kGuardReportSize>& report) {
  // The inner packet starts at byte 3, and the report follows it directly. With innerLength 10,
  // the report sits at bytes 13 to 60, so the packet needs at least 61 bytes.
  const size_t reportAt = 3 + innerLength;
  if (packet.size() < reportAt + kGuardReportSize) return false;  // the report would lie outside the packet
  const uint32_t a = innerLength >= 2 ? XorSum(packet.data() + 5, innerLength - 2) : 0;
  // Word C covers innerLength + 33 bytes from byte 2, so it ends 32 bytes into the still encrypted
  // report. With innerLength 10, that is bytes 2 to 44.
  const uint32_t c = XorSum(packet.data() + 2, innerLength + 33);

  std::copy_n(packet.begin() + static_cast<ptrdiff_t>(reportAt), kGuardReportSize, report.begin());
  // The 48-byte report is three 16-byte Twofish blocks, each decrypted in place.
  for (size_t block = 0; block < kGuardReportSize; block += 16) {
    TwofishDecryptBlock(cipher, report.data() + block, report.data() + block);
  }
  uint32_t b = 0;
  // Only the first eight words (bytes 0 to 31) are masked with A. B is the XOR of their plain
  // values, and words 8 to 11 hold A, B, C and D unmasked.
  for (size_t word = 0; word < 8; ++word) {
    const uint32_t plain = LoadLe32(&report[4 * word]) ^ a;
    StoreLe32(&report[4 * word], plain);
    b ^= plain;
  }
  return LoadLe32(&report[32]) == a && LoadLe32(&report[36]) == b && LoadLe32(&report[40]) == c &&
         LoadLe32(&report[44]) == reportMagic;
}

}  // namespace

Bytes GuardViewPacket(const Bytes& packet, TGuard& guard, const TTwofishContext& cipher, uint32_t reportMagic,
                      EventLog& log) {
  // Until the report has passed, the session counts as a hack attempt.
  guard.Present = true;
  // These are set before anything can fail, so every early return and every exception leaves the
  // session marked.
  guard.HackAttempt = true;
  Bytes inner;
  try {
    if (packet.size() < 5) throw std::length_error("guard packet too short");
    // The inner length is read little-endian from bytes 3 and 4, which belong to the inner packet
    // itself.
    const size_t innerLength = static_cast<size_t>(packet[3]) | static_cast<size_t>(packet[4]) << 8;
    const size_t innerEnd = std::min(packet.size(), 3 + innerLength);
    inner.assign(packet.begin() + 3, packet.begin() + static_cast<ptrdiff_t>(innerEnd));
    if (innerLength > kMaxGuardInnerLength) return inner;

    std::array<uint8_t, kGuardReportSize> report{};
    if (!VerifyReport(packet, innerLength, cipher, reportMagic, report)) return inner;

    // A fresh TGuard replaces the old state only after every field has been decoded, so nothing
    // stale survives a pass.
    TGuard verified;
    verified.Present = true;
    verified.HackAttempt = false;
    // The key is report bytes 8 to 15, low word first, printed as 16 lower-case hex digits.
    const uint64_t hardwareKey = LoadLe32(&report[8]) | uint64_t{LoadLe32(&report[12])} << 32;
    verified.hKey = fmt::format("{:016x}", hardwareKey);
    verified.Integrity = {LoadLe32(&report[0]), LoadLe32(&report[4])};
    verified.Windows = report[16];
    std::copy_n(report.begin() + 17, verified.Cheats.size(), verified.Cheats.begin());
    verified.CheatSum = 0;
    guard = std::move(verified);
  } catch (...) {
    log.ReportError("GuardViewPacket", 0);
  }
  return inner;
}

}  // namespace korvex
