// Headless front end: line form, colours by level, terminal safety.
#include "ui/headless_frontend.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace korvex {
namespace {

TEST(HeadlessFrontend, LineFormAndColours) {
  struct Case {
    Rgb colour;
    const char* code;
  };
  const Case cases[] = {
      {kBlack, ""},        {kRed, "\x1b[31m"},          {kGreen, "\x1b[32m"},
      {kBlue, "\x1b[34m"}, {kOrange, "\x1b[38;5;208m"}, {kPurple, "\x1b[38;5;90m"},
  };
  const HeadlessFrontend plain(stdout, false), coloured(stdout, true);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.code)));
    const PaneLine line{"[10:20:30] ", "Welcome to Korvex", c.colour};
    EXPECT_EQ(plain.Render(line), "[10:20:30] Welcome to Korvex");
    const std::string code = c.code;
    EXPECT_EQ(coloured.Render(line),
              code.empty() ? "[10:20:30] Welcome to Korvex" : "[10:20:30] " + code + "Welcome to Korvex\x1b[0m");
  }
}

TEST(HeadlessFrontend, ControlBytesFromMessagesNeverReachTheTerminal) {
  const HeadlessFrontend plain(stdout, false);
  EXPECT_EQ(plain.Render({"[00:00:00] ", "a\x1b[2Jb\nc\x7f\xC0", kBlack}), "[00:00:00] a?[2Jb?c?\xC0");
}

TEST(HeadlessFrontend, WritesOneFlushedLinePerPaneLine) {
  char* buffer = nullptr;
  size_t size = 0;
  std::FILE* out = open_memstream(&buffer, &size);
  ASSERT_NE(out, nullptr);
  HeadlessFrontend frontend(out, false);
  OperatorView view;
  view.SetObserver(&frontend);
  view.AppendPaneLine({"[01:02:03] ", "one", kRed});
  EXPECT_EQ(std::string(buffer, size), "[01:02:03] one\n");  // flushed without closing
  view.AppendPaneLine({"[01:02:04] ", "two", kBlack});
  std::fclose(out);
  EXPECT_EQ(std::string(buffer, size), "[01:02:03] one\n[01:02:04] two\n");
  std::free(buffer);
}

// While the view holds its output, lines reach the stream only at its flush:
// the main loop flushes once a turn, not once a line.
TEST(HeadlessFrontend, HeldLinesGoOutTogetherAtTheViewsFlush) {
  char* buffer = nullptr;
  size_t size = 0;
  std::FILE* out = open_memstream(&buffer, &size);
  ASSERT_NE(out, nullptr);
  HeadlessFrontend frontend(out, false);
  OperatorView view;
  view.SetObserver(&frontend);
  view.HoldOutput(true);
  view.AppendPaneLine({"[01:02:03] ", "one", kBlack});
  view.AppendPaneLine({"[01:02:04] ", "two", kBlack});
  EXPECT_EQ(std::string(buffer, size), "");
  view.FlushOutput();
  EXPECT_EQ(std::string(buffer, size), "[01:02:03] one\n[01:02:04] two\n");
  view.AppendPaneLine({"[01:02:05] ", "three", kBlack});
  view.HoldOutput(false);  // letting go flushes
  EXPECT_EQ(std::string(buffer, size), "[01:02:03] one\n[01:02:04] two\n[01:02:05] three\n");
  std::fclose(out);
  std::free(buffer);
}

}  // namespace
}  // namespace korvex
