// Packet writers, reader cursor rules and text conversions.
#include "session/packet.h"

#include <gtest/gtest.h>

#include <functional>

namespace korvex {
namespace {

TEST(PacketWriters, AppendLittleEndian) {
  Bytes p;
  // Only the low byte of 0x1FF is written.
  WriteC(p, 0x1FF);
  WriteH(p, 0x1234);
  WriteD(p, static_cast<uint32_t>(-1));
  // The text goes out as its own bytes followed by a single 0 byte.
  WriteS(p, "ab");
  EXPECT_EQ(p, (Bytes{0xFF, 0x34, 0x12, 0xFF, 0xFF, 0xFF, 0xFF, 'a', 'b', 0}));
}

TEST(PacketWriters, OverwriteOnlyInsideThePacket) {
  struct Case {
    int width;
    size_t position;
    Bytes expected;
  };
  // A positional write changes the packet only when the whole width fits, position + width ≤ size.
  // For example, width 2 at 3 needs 5 bytes of 4, so nothing changes. The packet never grows and
  // is never partly overwritten.
  const Case cases[] = {
      {1, 0, {0xAA, 2, 3, 4}},    {1, 3, {1, 2, 3, 0xAA}}, {1, 4, {1, 2, 3, 4}},  // at length: unchanged
      {2, 2, {1, 2, 0xAA, 0xBB}}, {2, 3, {1, 2, 3, 4}},    {4, 0, {0xAA, 0xBB, 0xCC, 0xDD}},
      {4, 1, {1, 2, 3, 4}},       {4, 100, {1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    Bytes p{1, 2, 3, 4};
    if (c.width == 1) WriteC(p, 0xAA, c.position);
    if (c.width == 2) WriteH(p, 0xBBAA, c.position);
    if (c.width == 4) WriteD(p, 0xDDCCBBAA, c.position);
    EXPECT_EQ(p, c.expected) << "width " << c.width << " at " << c.position;
  }
}

TEST(PacketReader, ReadsAndAdvances) {
  // The layout is one byte, a 16-bit value, a 32-bit value, "ab" as 16-bit units with a two-byte
  // terminator, and then the byte 7.
  const Bytes p{0x01, 0x34, 0x12, 0xFF, 0xFF, 0xFF, 0xFF, 0x61, 0x00, 0x62, 0x00, 0x00, 0x00, 0x07};
  PacketReader r(p);
  EXPECT_EQ(r.ReadC(), 1);
  EXPECT_EQ(r.ReadH(), 0x1234);
  // ReadD is signed, so FF FF FF FF reads as -1.
  EXPECT_EQ(r.ReadD(), -1);
  EXPECT_EQ(r.ReadS(), "ab");
  // The cursor is at 1 + 2 + 4 + 6 = 13.
  EXPECT_EQ(r.Position(), 13);
  EXPECT_EQ(r.ReadC(), 7);  // the last byte
  EXPECT_THROW(r.ReadC(), PacketError);
}

TEST(PacketReader, ShortReadsFailWithTheirTextAndKeepTheCursor) {
  const Bytes p{1, 2, 3};
  struct Case {
    const char* text;
    std::function<void(PacketReader&)> read;
  };
  // Each case leaves too few bytes for its width. The error text names the reader that failed.
  const Case cases[] = {
      {"Error in ReadD!", [](PacketReader& r) { r.ReadD(); }},
      {"Error in ReadH!",
       [](PacketReader& r) {
         r.Seek(2);
         r.ReadH();
       }},
      {"Error in ReadC!",
       [](PacketReader& r) {
         r.Seek(3);
         r.ReadC();
       }},
  };
  for (const Case& c : cases) {
    PacketReader r(p);
    try {
      c.read(r);
      ADD_FAILURE() << "no error for " << c.text;
    } catch (const PacketError& e) {
      EXPECT_STREQ(e.what(), c.text);
    }
    EXPECT_LE(r.Position(), 3);
  }
  PacketReader r(p);
  // A failed ReadD leaves the cursor at 0. TryReadD returns -1 instead of throwing and does not
  // move the cursor either.
  EXPECT_THROW(r.ReadD(), PacketError);
  EXPECT_EQ(r.Position(), 0);
  EXPECT_EQ(r.TryReadD(), -1);
  EXPECT_EQ(r.Position(), 0);
}

TEST(PacketReader, NegativePositionCountsAsZero) {
  const Bytes p{9, 8};
  // A negative start is treated as 0, so the first read gets the first byte.
  PacketReader r(p, -5);
  EXPECT_EQ(r.ReadC(), 9);
  EXPECT_EQ(r.Position(), 1);
}

TEST(PacketReader, ReadSCases) {
  struct Case {
    Bytes packet;
    bool ok;
    std::string text;
    ptrdiff_t end;
  };
  // ReadS consumes 16-bit units up to a unit whose low byte is 0, whatever its high byte, and
  // stops just past it. Units 0x0410 to 0x044F become 0xC0 to 0xFF, 0x0401 becomes 0xA8, and
  // 0x0451 becomes 0xB8. Without a terminator it throws and leaves the cursor at the packet's
  // length.
  const Case cases[] = {
      {{0x61, 0x00, 0x62, 0x00, 0x00, 0x00}, true, "ab", 6},
      {{0x61, 0x00, 0x62, 0x00}, false, "", 4},  // no terminator
      {{0x61, 0x00, 0x62}, false, "", 3},        // odd tail never examined
      {{0x10, 0x04, 0x4F, 0x04, 0x00, 0x00}, true, "\xC0\xFF", 6},
      {{0x01, 0x04, 0x00, 0x00}, true, "\xA8", 4},
      {{0x51, 0x04, 0x00, 0x00}, true, "\xB8", 4},
      {{0x41, 0x00, 0x00, 0x01, 0x42, 0x00}, true, "A", 4},  // unit 00 01 ends the text
      {{0x00, 0x00}, true, "", 2},
  };
  for (const Case& c : cases) {
    PacketReader r(c.packet);
    if (c.ok) {
      EXPECT_EQ(r.ReadS(), c.text);
    } else {
      EXPECT_THROW(r.ReadS(), PacketError);
    }
    EXPECT_EQ(r.Position(), c.end);
  }
}

TEST(TextConversion, NarrowToWideAndBack) {
  // The inverse mapping applies: 0x41 becomes 41 00, 0xC0 becomes 10 04, and a 00 00 terminator is
  // appended.
  EXPECT_EQ(NarrowToWide("\x41\xC0"), (Bytes{0x41, 0x00, 0x10, 0x04, 0x00, 0x00}));
  EXPECT_EQ(NarrowToWide(""), (Bytes{0, 0}));
  // Not inverse for 0xA8 / 0xB8: they go out as U+00A8 / U+00B8 and come back unchanged.
  EXPECT_EQ(NarrowToWide("\xA8"), (Bytes{0xA8, 0x00, 0x00, 0x00}));
  const std::string printable = "Hello, world ~!";
  EXPECT_EQ(WideToNarrow(NarrowToWide(printable)), printable);
  // An odd byte count gives an empty string.
  EXPECT_EQ(WideToNarrow(Bytes{0x41, 0x00, 0x42}), "");  // odd length
  // A unit whose high byte is not one of the mapped ones keeps its low byte, so 41 01 gives "A".
  EXPECT_EQ(WideToNarrow(Bytes{0x41, 0x01}), "A");       // other high byte keeps the low byte
}

}  // namespace
}  // namespace korvex
