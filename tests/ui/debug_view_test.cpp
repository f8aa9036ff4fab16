// Packet dumps of the debug view: line layout, text column, header.
#include "ui/debug_view.h"

#include <gtest/gtest.h>

#include "support/fake_clock.h"
#include "ui/debug_lines.h"

namespace korvex {
namespace {

TEST(HexDump, TwentyBytesMakeAFullAndAPaddedLine) {
  Bytes data;
  for (char ch : std::string("ABCDEFGHIJKLMNOP")) data.push_back(static_cast<uint8_t>(ch));
  for (uint8_t b : {0x20, 0x26, 0x80, 0xC0}) data.push_back(b);
  const std::string expected =
      "41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50  | ABCDEFGHIJKLMNOP\r\n"
      "20 26 80 C0 " +
      std::string(36, ' ') + " | ...\xC0\r\n";
  EXPECT_EQ(HexDump(data, true), expected);
  EXPECT_EQ(HexDump(data, false),
            "41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50 \r\n20 26 80 C0 " + std::string(36, ' ') + "\r\n");
  EXPECT_EQ(HexDump(Bytes(16, 0xAB), true).size(), 48u + 3u + 16u + 2u);
  EXPECT_EQ(HexDump({}, true), "");
}

TEST(HexDump, TextColumnCharacters) {
  const std::pair<uint8_t, char> cases[] = {
      {0x00, '.'}, {0x1F, '.'}, {0x20, '.'}, {0x21, '!'}, {0x26, '.'},    {0x41, 'A'},
      {0x7E, '~'}, {0x7F, '.'}, {0x80, '.'}, {0xBF, '.'}, {0xC0, '\xC0'}, {0xFF, '\xFF'},
  };
  for (const auto& [byte, shown] : cases) {
    SCOPED_TRACE(static_cast<int>(byte));
    const std::string line = HexDump({byte}, true);
    ASSERT_EQ(line.size(), 48u + 3u + 1u + 2u);
    EXPECT_EQ(line[51], shown);
  }
}

TEST(DebugView, PrintAddsHeaderDumpAndEmptyLineAndShowsTheView) {
  test::FakeClock clock;
  OperatorView view;
  DebugView debug(view, clock);
  EXPECT_FALSE(view.DebugVisible());

  EXPECT_EQ(debug.Print({0x01, 0x41}, "Client -> Korvex", true), "01 41 " + std::string(42, ' ') + " | .A\r\n");
  EXPECT_TRUE(view.DebugVisible());
  EXPECT_EQ(view.DebugText(), "Client -> Korvex [2 b]\r\n01 41 " + std::string(42, ' ') + " | .A\r\n\r\n");

  // No caption: the local time names the dump; empty data gives the header and one empty line.
  EXPECT_EQ(debug.Print({}, "", true), "");
  EXPECT_TRUE(view.DebugText().ends_with("\r\n\r\n10:20:30 [0 b]\r\n\r\n"));
}

// A day of logins with debugging on must not grow without end: the model and
// the terminal window's pane both keep only the newest dumps up to the bound.
TEST(DebugView, RetainsTheNewestDumpsUpToTheBound) {
  test::FakeClock clock;
  OperatorView view;
  DebugView debug(view, clock);
  const Bytes packet(200, 0x41);
  const std::string one = "Client -> Korvex [200 b]\r\n" + HexDump(packet, true) + "\r\n";
  const size_t dumps = OperatorView::kDebugRetainBytes / one.size() * 2;
  for (size_t i = 0; i < dumps; ++i) debug.Print(packet, i + 1 == dumps ? "last" : "Client -> Korvex", true);

  EXPECT_LE(view.DebugBytes(), OperatorView::kDebugRetainBytes);
  EXPECT_GT(view.DebugBytes(), OperatorView::kDebugRetainBytes - 2 * one.size());
  const std::string text = view.DebugText();
  EXPECT_EQ(text.size(), view.DebugBytes());
  EXPECT_TRUE(text.starts_with("Client -> Korvex [200 b]\r\n")) << "dumps are dropped whole";
  EXPECT_TRUE(text.ends_with("last [200 b]\r\n" + HexDump(packet, true) + "\r\n"));
}

TEST(DebugLines, KeepTheNewestLinesUpToTheBound) {
  DebugLines lines(100);
  lines.Append("0123456789\r\n");
  EXPECT_EQ(lines.Lines().front(), "0123456789");
  for (int i = 0; i < 50; ++i) lines.Append("abcdefghij\r\n");
  lines.Append("partial");
  EXPECT_LE(lines.Bytes(), 100u);
  EXPECT_EQ(lines.Lines().back(), "partial");
  EXPECT_EQ(lines.Lines().front(), "abcdefghij");
  size_t held = 0;
  for (const std::string& line : lines.Lines()) held += line.size();
  EXPECT_EQ(held, lines.Bytes());
  // A line longer than the bound is kept while it is the one being written.
  lines.Append(std::string(300, 'x'));
  EXPECT_EQ(lines.Lines().size(), 1u);
  EXPECT_EQ(lines.Lines().back(), "partial" + std::string(300, 'x'));
}

}  // namespace
}  // namespace korvex
