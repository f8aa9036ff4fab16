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

// A view whose front end writes into memory the test reads back.
struct PrintedView {
  PrintedView() { view.SetObserver(&frontend); }
  ~PrintedView() {
    std::fclose(out);
    std::free(buffer);
  }
  std::string Text() const { return std::string(buffer, size); }

  char* buffer = nullptr;
  size_t size = 0;
  std::FILE* out = open_memstream(&buffer, &size);
  HeadlessFrontend frontend{out, false};
  OperatorView view;
};

TEST(HeadlessFrontend, WritesOneFlushedLinePerPaneLine) {
  PrintedView p;
  ASSERT_NE(p.out, nullptr);
  p.view.AppendPaneLine({"[01:02:03] ", "one", kRed});
  EXPECT_EQ(p.Text(), "[01:02:03] one\n");  // flushed without closing
  p.view.AppendPaneLine({"[01:02:04] ", "two", kBlack});
  EXPECT_EQ(p.Text(), "[01:02:03] one\n[01:02:04] two\n");
}

// While the view holds its output, lines reach the stream only at its flush:
// the main loop flushes once a turn, not once a line.
TEST(HeadlessFrontend, HeldLinesGoOutTogetherAtTheViewsFlush) {
  PrintedView p;
  ASSERT_NE(p.out, nullptr);
  p.view.HoldOutput(true);
  p.view.AppendPaneLine({"[01:02:03] ", "one", kBlack});
  p.view.AppendPaneLine({"[01:02:04] ", "two", kBlack});
  EXPECT_EQ(p.Text(), "");
  p.view.FlushOutput();
  EXPECT_EQ(p.Text(), "[01:02:03] one\n[01:02:04] two\n");
  p.view.AppendPaneLine({"[01:02:05] ", "three", kBlack});
  p.view.HoldOutput(false);  // letting go flushes
  EXPECT_EQ(p.Text(), "[01:02:03] one\n[01:02:04] two\n[01:02:05] three\n");
}

}  // namespace
}  // namespace korvex
