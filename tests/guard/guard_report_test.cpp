// Guard report verification: a well-formed report passes, every spoiled check
// word or covered byte fails, the inner packet is handed on in every case.
#include "guard/guard_report.h"

#include <gtest/gtest.h>

#include "guard/guard_packet_builder.h"
#include "support/fake_clock.h"
#include "tools/client/guard_packet.h"

namespace korvex {
namespace {

// Key text used both to build packets and to key the fixture's cipher; a packet built with any
// other text fails verification, as the "another guard key" case shows.
constexpr const char* kKeyText = "KrVx-guard-key-text!";
// Magic passed both to the builder and to GuardViewPacket; a packet built with kMagic + 1 is
// treated as a hack attempt.
constexpr uint32_t kMagic = 0x4B525658u;

// The cipher is keyed once in the constructor, and the guard state persists across calls within a
// test, so tests that view several packets reset guard to TGuard{} between them when each result
// must stand alone.
struct GuardReportTest : testing::Test {
  GuardReportTest() { KeyGuardCipher(cipher, kKeyText); }

  // Returns the inner packet that GuardViewPacket hands on; the verdict and the report fields land
  // in guard as a side effect.
  Bytes View(const Bytes& packet) { return GuardViewPacket(packet, guard, cipher, kMagic, log); }

  TTwofishContext cipher;
  TGuard guard;
  test::FakeClock clock;
  OperatorView view;
  // Declared after clock and view because members are initialised in declaration order and the log
  // is built from both.
  EventLog log{clock, view};
};

TEST_F(GuardReportTest, WellFormedReportFillsTheGuardState) {
  test::GuardReportSpec spec;
  spec.windows = 102;
  spec.cheats[0] = 1;
  spec.cheats[14] = 9;
  const Bytes inner = test::InnerFrame(40);
  // Set beforehand to show that a verified report resets the sum rather than adding to it.
  guard.CheatSum = 7;  // left over from nothing: a verified report starts at 0
  EXPECT_EQ(View(test::BuildGuardPacket(inner, spec, kKeyText, kMagic)), inner);
  EXPECT_TRUE(guard.Present);
  EXPECT_FALSE(guard.HackAttempt);
  EXPECT_EQ(guard.hKey, "0123456789abcdef");
  EXPECT_EQ(guard.Integrity, (std::array<uint32_t, 2>{0x11111111u, 0x22222222u}));
  EXPECT_EQ(guard.Windows, 102);
  EXPECT_EQ(guard.Cheats[0], 1);
  EXPECT_EQ(guard.Cheats[14], 9);
  // Cheat slots the spec leaves unset read as zero.
  EXPECT_EQ(guard.Cheats[5], 0);
  EXPECT_EQ(guard.CheatSum, 0);
  // A report that verifies writes nothing to the operator pane.
  EXPECT_TRUE(view.Pane().empty());
}

TEST_F(GuardReportTest, HardwareKeyKeepsLeadingZeros) {
  test::GuardReportSpec spec;
  // The key is shown as 16 lowercase hex digits, zero-padded on the left: 0xABC becomes
  // 0000000000000abc.
  spec.hardwareKey = 0xABCull;
  View(test::BuildGuardPacket(test::InnerFrame(20), spec, kKeyText, kMagic));
  EXPECT_EQ(guard.hKey, "0000000000000abc");
}

// Cross-checks verification against the client tool's builder, which takes a key derived by
// GuardCipherKey rather than the key text.
TEST_F(GuardReportTest, ThePacketOfTheTestClientPasses) {
  client::GuardReport report;
  report.hardwareKey = 0xfeedfacecafebeefull;
  report.windows = 100;
  const Bytes inner = test::InnerFrame(60);
  const Bytes packet = client::BuildGuardPacket(inner, report, client::GuardCipherKey(kKeyText), kMagic);
  EXPECT_EQ(View(packet), inner);
  EXPECT_FALSE(guard.HackAttempt);
  EXPECT_EQ(guard.hKey, "feedfacecafebeef");
}

TEST_F(GuardReportTest, EachSpoiledCheckWordFails) {
  const Bytes inner = test::InnerFrame(40);
  // Check words A to D are spoiled one at a time, with all other fields left at their defaults.
  for (int word = 0; word < 4; ++word) {
    SCOPED_TRACE(testing::Message() << "check word " << "ABCD"[word]);
    test::GuardReportSpec spec;
    spec.spoil[static_cast<size_t>(word)] = 0x00010000u;
    // Resets guard so that a HackAttempt from the previous word cannot make this one pass.
    guard = TGuard{};
    EXPECT_EQ(View(test::BuildGuardPacket(inner, spec, kKeyText, kMagic)), inner);
    EXPECT_TRUE(guard.Present);
    EXPECT_TRUE(guard.HackAttempt);
    // A report that fails does not supply the hardware key.
    EXPECT_TRUE(guard.hKey.empty());
  }
  guard = TGuard{};
  View(test::BuildGuardPacket(inner, {}, kKeyText, kMagic + 1));  // another module build
  EXPECT_TRUE(guard.HackAttempt);
  guard = TGuard{};
  View(test::BuildGuardPacket(inner, {}, "Other-key", kMagic));  // another guard key
  EXPECT_TRUE(guard.HackAttempt);
}

TEST_F(GuardReportTest, EveryByteTheCheckWordsCoverIsBound) {
  const Bytes inner = test::InnerFrame(40);
  const Bytes good = test::BuildGuardPacket(inner, {}, kKeyText, kMagic);
  // The report follows the 3-byte head and the inner frame: with a 40-byte inner frame it starts
  // at offset 43.
  const size_t reportAt = 3 + inner.size();
  // For a 40-byte inner frame the report offsets are 46, 63 and 83; each spot has one bit flipped
  // in turn.
  const std::pair<const char*, size_t> spots[] = {
      {"marker", 2},  // only C covers it; the packet is handed to this function regardless
      {"inner body", 10},
      {"first report block", reportAt + 3},
      {"second report block", reportAt + 20},
      {"third report block", reportAt + 40},
  };
  for (const auto& [what, offset] : spots) {
    SCOPED_TRACE(what);
    Bytes bad = good;
    // Flipping a single bit is enough to break the check words covering that byte.
    bad[offset] ^= 0x40;
    guard = TGuard{};
    View(bad);
    EXPECT_TRUE(guard.HackAttempt);
  }
  Bytes filler = good;
  // Byte 254 is the last byte of the packet and, with a 40-byte inner frame, lies past the report.
  filler[254] ^= 0xFF;  // the filler after the report is not covered
  guard = TGuard{};
  View(filler);
  EXPECT_FALSE(guard.HackAttempt);
}

TEST_F(GuardReportTest, InnerLengthBoundaries) {
  // 204: the report ends exactly at the end of the packet.
  const Bytes inner204 = test::InnerFrame(204);
  // 3 head bytes + 204 inner + the report reach exactly the packet's last byte (offset 254), so no
  // length smaller than the report fits behind a longer inner frame.
  EXPECT_EQ(View(test::BuildGuardPacket(inner204, {}, kKeyText, kMagic)), inner204);
  EXPECT_FALSE(guard.HackAttempt);

  struct Case {
    size_t length;
    size_t innerSize;
  };
  // The inner length is capped at 252, which is 255 minus the 3 head bytes: 253 and 0xFFFF both
  // hand on 252 bytes, 205 leaves too little room for the report, and 0 yields an empty inner
  // frame.
  const Case cases[] = {{205, 205}, {252, 252}, {253, 252}, {0xFFFF, 252}, {0, 0}, {1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "L = " << c.length);
    Bytes packet(255);
    // A counting pattern gives bytes that no valid report contains, so every case has to end as a
    // hack attempt.
    for (size_t i = 0; i < packet.size(); ++i) packet[i] = static_cast<uint8_t>(i);
    packet[2] = 0xF0;
    // The length is little-endian in bytes 3 and 4: 0xFFFF writes 0xFF to both.
    packet[3] = static_cast<uint8_t>(c.length);
    packet[4] = static_cast<uint8_t>(c.length >> 8);
    guard = TGuard{};
    const Bytes inner = View(packet);
    EXPECT_EQ(inner, Bytes(packet.begin() + 3, packet.begin() + 3 + static_cast<ptrdiff_t>(c.innerSize)));
    EXPECT_TRUE(guard.Present);
    EXPECT_TRUE(guard.HackAttempt);
  }
  // Oversized or truncated lengths count as hack attempts but are not logged as errors.
  EXPECT_TRUE(view.Pane().empty());  // none of these is an error
}

TEST_F(GuardReportTest, SecondPacketReplacesTheFirstAndAFailedOneLeavesAHackAttempt) {
  test::GuardReportSpec spec;
  View(test::BuildGuardPacket(test::InnerFrame(30), spec, kKeyText, kMagic));
  spec.hardwareKey = 0x42;
  View(test::BuildGuardPacket(test::InnerFrame(30), spec, kKeyText, kMagic));
  EXPECT_EQ(guard.hKey, "0000000000000042");
  // Spoils check word B, so the third packet fails after two good ones.
  spec.spoil[1] = 1;
  View(test::BuildGuardPacket(test::InnerFrame(30), spec, kKeyText, kMagic));
  EXPECT_TRUE(guard.HackAttempt);
}

TEST_F(GuardReportTest, PacketTooShortToHoldALengthIsReportedAsAnError) {
  // Only one length byte follows the marker, so no length can be read: the result is empty, it
  // counts as a hack attempt, and error #0 is logged.
  EXPECT_TRUE(View(Bytes{0x04, 0x00, 0xF0, 0x01}).empty());
  EXPECT_TRUE(guard.HackAttempt);
  ASSERT_EQ(view.Pane().size(), 1u);
  EXPECT_EQ(view.Pane()[0].text, "Error in function 'GuardViewPacket' #0");
}

}  // namespace
}  // namespace korvex
