// The ncurses operator window.
#include "ui/terminal_frontend.h"

#include <curses.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "base/menu_model.h"
#include "platform/spawn.h"
#include "ui/terminal_rescue.h"

namespace korvex {
namespace {

// In raw mode Ctrl+C reaches getch as byte 3 instead of raising SIGINT.
constexpr int kCtrlC = 3;
// Escape alone, and also the first byte an Alt+key sends.
constexpr int kEscape = 27;
constexpr const char* kQuitCaption = "Quit";
constexpr const char* kQuestion = "Are you want quit?";

// nonl() leaves Enter as '\r'; '\n' and the keypad's KEY_ENTER are accepted too.
bool IsEnter(int key) { return key == '\n' || key == '\r' || key == KEY_ENTER; }

// The displayed caption with its accelerator letter underlined.
void PutCaption(int y, int x, const std::string& caption, attr_t base) {
  // "&&" prints one '&'; a single '&' underlines the next character only, and only when
  // Accelerator finds one. "E&xit" shows "Exit" with x underlined.
  const char accel = Accelerator(caption);
  bool marked = false;
  move(y, x);
  for (size_t i = 0; i < caption.size(); ++i) {
    if (caption[i] == '&') {
      if (i + 1 < caption.size() && caption[i + 1] == '&') {
        attrset(base);
        addch('&');
        ++i;
        continue;
      }
      marked = !marked && accel != 0;
      continue;
    }
    attrset(base | (marked ? A_UNDERLINE : A_NORMAL));
    addch(static_cast<unsigned char>(caption[i]));
    marked = false;
  }
  attrset(A_NORMAL);
}

// Plain ASCII lines: they look the same on every terminal and in every locale.
void DrawFrame(int top, int left, int height, int width) {
  // The interior is filled with spaces, so whatever was drawn beneath the box is blanked.
  mvaddch(top, left, '+');
  mvhline(top, left + 1, '-', width - 2);
  mvaddch(top, left + width - 1, '+');
  for (int y = top + 1; y < top + height - 1; ++y) {
    mvaddch(y, left, '|');
    mvhline(y, left + 1, ' ', width - 2);
    mvaddch(y, left + width - 1, '|');
  }
  mvaddch(top + height - 1, left, '+');
  mvhline(top + height - 1, left + 1, '-', width - 2);
  mvaddch(top + height - 1, left + width - 1, '+');
}

// Walks at most n entries from `from` in direction `step`, wrapping both ways, and returns the
// first visible non-separator, or -1 when none is (also for an empty list). Disabled entries can
// be returned. With n = 5, from = -1 and step = -1, the first index tried is 4.
int FirstSelectable(const std::vector<MenuItem>& items, int from, int step) {
  const int n = static_cast<int>(items.size());
  for (int k = 0, i = from; k < n; ++k, i += step) {
    i = (i % n + n) % n;
    if (items[i].visible && !items[i].separator) return i;
  }
  return -1;
}

}  // namespace

TerminalFrontend::TerminalFrontend(OperatorView& view, MenuCommands& commands) : view_(view), commands_(commands) {}

// Only acts when Run did not restore the terminal itself, for instance when something thrown
// leaves its loop.
TerminalFrontend::~TerminalFrontend() {
  if (!active_) return;
  endwin();
  DisarmTerminalRescue();
}

TerminalFrontend::Exit TerminalFrontend::Run(const LoopHooks& loop) {
  loop_ = &loop;
  // Curses waits this many milliseconds to tell a lone Escape from a key sequence; an ESCDELAY set
  // in the environment wins.
  if (!std::getenv("ESCDELAY")) set_escdelay(25);
  termios shellModes{};
  // The shell's modes are read before initscr changes them, so the rescue can restore them;
  // without a readable terminal no rescue is armed.
  const bool haveModes = ::tcgetattr(STDIN_FILENO, &shellModes) == 0;
  initscr();
  active_ = true;
  // A crash must not leave the operator's terminal raw and on the window's screen.
  if (haveModes) ArmTerminalRescue(shellModes);
  raw();  // Ctrl+C arrives as a key, not as a signal
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  // getch returns ERR at once when no key is waiting, so PumpLoop drains keys without blocking and
  // all waiting happens in poll.
  nodelay(stdscr, TRUE);
  curs_set(0);
  if (has_colors()) {
    start_color();
    // Lets colour pairs use -1, the terminal's own background, as ColourPair does.
    use_default_colors();
    colours_ = COLORS;
  }
  // Forces the first frame before any input arrives.
  dirty_ = true;
  while (!quit_ && !terminalGone_) {
    if (dirty_) Draw();
    // The wait is capped at 250 ms even when the loop asks for none.
    PumpLoop(250);
  }
  endwin();
  DisarmTerminalRescue();
  active_ = false;
  loop_ = nullptr;
  return terminalGone_ ? Exit::TerminalGone : Exit::Confirmed;
}

// Waits for the terminal or the loop, then serves whichever is ready.
void TerminalFrontend::PumpLoop(int timeoutMs) {
  // Each call waits on its own list: a key may open the pager, which pumps
  // the loop from inside this call.
  std::vector<pollfd> waitFds;
  // While the pager runs it owns standard input, so the terminal is neither polled nor read.
  const bool readTerminal = !inPager_;
  if (readTerminal) waitFds.push_back({STDIN_FILENO, POLLIN, 0});
  const size_t loopFrom = waitFds.size();
  // The loop's descriptors come after stdin; loopFrom marks where they start so serveWait gets
  // only them. A shorter loop deadline wins: timeoutMs 250 and loopMs 40 wait 40 ms; -1 keeps 250.
  const int loopMs = loop_->prepareWait ? loop_->prepareWait(waitFds) : -1;
  if (loopMs >= 0 && loopMs < timeoutMs) timeoutMs = loopMs;
  const int ready = ::poll(waitFds.data(), waitFds.size(), timeoutMs);
  if (ready < 0) {
    // A failed poll, such as one cut short by a signal, leaves revents undefined, so they are
    // cleared before anyone reads them.
    for (pollfd& fd : waitFds) fd.revents = 0;  // an interrupted wait has nothing ready
  }
  if (readTerminal) {
    // Nothing to read and no key means the terminal is gone (closed window, hang-up).
    if (ready > 0 && (waitFds[0].revents & (POLLHUP | POLLERR | POLLNVAL))) terminalGone_ = true;
    // Also after EINTR: a resize arrives as KEY_RESIZE.
    for (int key; !terminalGone_ && (key = getch()) != ERR;) HandleKey(key);
  }
  // Called after every wait, including timeouts and failed polls, so the loop's own timers still
  // run.
  if (loop_->serveWait) loop_->serveWait(std::span<const pollfd>(waitFds).subspan(loopFrom));
}

void TerminalFrontend::RequestQuit() {
  // Also keeps the quit question from opening while curses is suspended for the pager.
  if (inPager_) return;  // that Ctrl+C was meant for the pager
  // Closes any menu so the question alone takes the keys.
  CloseMenus();
  modal_ = Modal::QuitQuestion;
  questionFocus_ = 0;
  dirty_ = true;
}

// --- view observer: remember that the screen is stale; drawing happens in the loop

void TerminalFrontend::OnPaneLine(const PaneLine&) {
  // scroll_ counts back from the newest line, so a new line must add one to keep the same text on
  // screen: at 3 lines back, one new line makes it 4.
  if (scroll_ > 0) ++scroll_;  // keep the scrolled-back text where it is
  dirty_ = true;
}
void TerminalFrontend::OnPaneCleared() {
  // An emptied pane has nothing to scroll back to.
  scroll_ = 0;
  dirty_ = true;
}
void TerminalFrontend::OnStatusChanged(StatusPanel, const std::string&) { dirty_ = true; }
void TerminalFrontend::OnCaptionChanged(const std::string&) { dirty_ = true; }
void TerminalFrontend::OnMenuChanged() { dirty_ = true; }

void TerminalFrontend::OnDebugText(const std::string& text) {
  debugLines_.Append(text);
  dirty_ = true;
}

// --- shell openers

void TerminalFrontend::OpenFile(const std::string& path) {
  if (!active_) return;
  // def_prog_mode saves the curses terminal modes and endwin hands the plain terminal to the
  // pager; reset_prog_mode below brings them back.
  def_prog_mode();
  endwin();
  const pid_t pid = Spawn(PagerCommand(std::getenv("PAGER"), path));
  if (pid > 0) {
    // The pager owns the terminal; the daemon's own work goes on meanwhile.
    inPager_ = true;
    while (::waitpid(pid, nullptr, WNOHANG) == 0) PumpLoop(100);
    inPager_ = false;
  }
  reset_prog_mode();
  // The pager has overwritten the screen, so the next refresh repaints every cell.
  clearok(stdscr, TRUE);
  dirty_ = true;
}

void TerminalFrontend::OpenFolder(const std::string& path) {
  // xdg-open is tried only with a graphical display; the path is shown in a message either way.
  if (std::getenv("DISPLAY")) SpawnDetached({"xdg-open", path});
  ShowMessage("Working directory: " + path);
}

void TerminalFrontend::OpenAddress(const std::string& address) {
  if (std::getenv("DISPLAY")) SpawnDetached({"xdg-open", address});
  ShowMessage("Homepage: " + address);
}

void TerminalFrontend::ShowMessage(std::string text) {
  message_ = std::move(text);
  modal_ = Modal::Message;
  dirty_ = true;
}

// --- drawing

int TerminalFrontend::ColourPair(Rgb colour) {
  // Without colour support every line uses pair 0, the default colours.
  if (colours_ == 0) return 0;
  const int terminalColour = TerminalColour(colour, colours_);
  if (terminalColour < 0) return 0;
  auto it = pairs_.find(terminalColour);
  if (it != pairs_.end()) return it->second;
  // Pairs are made lazily, one per terminal colour, numbered from 1 in order of first use: the
  // first colour seen gets pair 1, the next new one pair 2. Once COLOR_PAIRS is reached, new
  // colours fall back to pair 0.
  const int pair = static_cast<int>(pairs_.size()) + 1;
  if (pair >= COLOR_PAIRS) return 0;
  init_pair(static_cast<short>(pair), static_cast<short>(terminalColour), -1);
  pairs_[terminalColour] = pair;
  return pair;
}

void TerminalFrontend::Draw() {
  // Cleared first, so any change arriving after this frame asks for another.
  dirty_ = false;
  int rows = 0, cols = 0;
  getmaxyx(stdscr, rows, cols);
  erase();
  // Below 4 rows or 20 columns only this notice is drawn.
  if (rows < 4 || cols < 20) {
    mvaddnstr(0, 0, "Korvex: window too small", cols);
    refresh();
    return;
  }
  DrawCaption(cols);
  DrawMenuBar(cols);
  // Later calls paint over earlier ones, so the drop-down and the modal boxes come last and sit on
  // top of the panes.
  const PaneLayout panes = SplitPanes(rows, cols, view_.DebugVisible());
  DrawPane(panes.log);
  if (panes.debug.width > 0) DrawDebug(panes.debug);
  DrawStatus(rows, cols);
  if (barPosition_ >= 0) DrawDropDown();
  if (modal_ == Modal::QuitQuestion) DrawQuestion(rows, cols);
  if (modal_ == Modal::Message) DrawMessage(rows, cols);
  refresh();
}

void TerminalFrontend::DrawCaption(int cols) {
  attrset(A_REVERSE | A_BOLD);
  const std::string hint = " F10 Menu  Ctrl+C Quit ";
  mvaddstr(0, 0, Fit(" " + view_.Caption(), cols).c_str());
  // The 23-character hint is drawn only when more than 20 columns stay for the caption, that is
  // from 44 columns up.
  if (cols > static_cast<int>(hint.size()) + 20) mvaddstr(0, cols - static_cast<int>(hint.size()), hint.c_str());
  attrset(A_NORMAL);
}

void TerminalFrontend::DrawMenuBar(int cols) {
  attrset(A_REVERSE);
  mvhline(1, 0, ' ', cols);
  const std::vector<size_t> menus = VisibleMenus();
  int x = 1;
  // Each menu takes its displayed width plus a space on either side; DrawDropDown repeats this sum
  // to find the column of the open menu, so the two must agree.
  for (size_t p = 0; p < menus.size(); ++p) {
    const MenuItem& menu = view_.Menu().Bar()[menus[p]];
    // The open menu is the one drawn un-reversed.
    const attr_t base = static_cast<int>(p) == barPosition_ ? A_NORMAL : A_REVERSE;
    attrset(base);
    mvaddch(1, x, ' ');
    PutCaption(1, x + 1, menu.caption, base);
    attrset(base);
    const int width = static_cast<int>(DisplayCaption(menu.caption).size());
    mvaddch(1, x + 1 + width, ' ');
    x += width + 2;
  }
  // Quit sits 3 columns from the right edge and is skipped when it would overlap the menus; the
  // bar position just past the visible menus stands for it.
  const int quitX = cols - static_cast<int>(std::string(kQuitCaption).size()) - 3;
  attrset(static_cast<int>(menus.size()) == barPosition_ ? A_NORMAL : A_REVERSE);
  if (quitX > x) mvaddstr(1, quitX, (std::string(" ") + kQuitCaption + " ").c_str());
  attrset(A_NORMAL);
}

void TerminalFrontend::DrawPane(const Rect& area) {
  const auto& pane = view_.Pane();
  const int total = static_cast<int>(pane.size());
  scroll_ = std::clamp(scroll_, 0, std::max(0, total - area.height));
  const int first = std::max(0, total - area.height - scroll_);
  for (int row = 0; row < area.height && first + row < total - scroll_ + 0; ++row) {
    const PaneLine& line = pane[static_cast<size_t>(first + row)];
    const int y = area.top + row;
    mvaddnstr(y, area.left, line.time.c_str(), area.width);
    const int used = std::min(area.width, static_cast<int>(line.time.size()));
    const int pair = ColourPair(line.colour);
    // Without a colour pair, coloured lines are set apart by bold.
    attrset(COLOR_PAIR(pair) | (pair == 0 && line.colour != kBlack ? A_BOLD : A_NORMAL));
    mvaddnstr(y, area.left + used, line.text.c_str(), area.width - used);
    attrset(A_NORMAL);
  }
  if (scroll_ > 0 && area.width > 20) {
    attrset(A_REVERSE);
    // The marker sits at the pane's bottom right and is drawn only in panes wider than 20 columns.
    mvaddstr(area.top + area.height - 1, area.left + area.width - 14, " -- more -- ");
    attrset(A_NORMAL);
  }
}

void TerminalFrontend::DrawDebug(const Rect& area) {
  // A pane beside the log (left > 0) gets a vertical rule to its left; a pane below it gets a
  // horizontal rule above its top row.
  if (area.left > 0) {
    mvvline(area.top, area.left - 1, '|', area.height);
  } else {
    mvhline(area.top - 1, 0, '-', area.width);
  }
  attrset(A_BOLD);
  mvaddnstr(area.top, area.left, " Debug", area.width);
  attrset(A_NORMAL);
  // The title uses the first row; the rest shows the newest lines, the latest at the bottom.
  const int height = area.height - 1;
  const auto& lines = debugLines_.Lines();
  const int total = static_cast<int>(lines.size());
  const int first = std::max(0, total - height);
  for (int row = 0; row < height && first + row < total; ++row) {
    mvaddnstr(area.top + 1 + row, area.left, lines[static_cast<size_t>(first + row)].c_str(), area.width);
  }
}

void TerminalFrontend::DrawStatus(int rows, int cols) {
  // Each panel's text is fitted one column short of its width, leaving room for the '|' after
  // every panel but the last; zero-width panels are skipped.
  const auto widths = StatusPanelWidths(cols);
  attrset(A_REVERSE);
  mvhline(rows - 1, 0, ' ', cols);
  int x = 0;
  for (size_t i = 0; i < kStatusPanelCount; ++i) {
    if (widths[i] <= 0) continue;
    mvaddstr(rows - 1, x, Fit(view_.Status(static_cast<StatusPanel>(i)), widths[i] - 1).c_str());
    if (i + 1 < kStatusPanelCount) mvaddch(rows - 1, x + widths[i] - 1, '|');
    x += widths[i];
  }
  attrset(A_NORMAL);
}

void TerminalFrontend::DrawDropDown() {
  const std::vector<size_t> menus = VisibleMenus();
  if (barPosition_ >= static_cast<int>(menus.size())) return;  // the window's Quit has no drop-down
  const MenuItem& menu = view_.Menu().Bar()[menus[static_cast<size_t>(barPosition_)]];
  int x = 1;
  for (int p = 0; p < barPosition_; ++p) {
    x += static_cast<int>(DisplayCaption(view_.Menu().Bar()[menus[static_cast<size_t>(p)]].caption).size()) + 2;
  }
  auto drawList = [&](const std::vector<MenuItem>& items, int top, int left, int highlight) {
    // The width is at least 8, and each caption adds 6 for the frame, the check mark column and
    // the '>' column; the height is 2 for the frame plus one row per visible entry, separators
    // included.
    int width = 8;
    int height = 2;
    for (const MenuItem& item : items) {
      if (!item.visible) continue;
      width = std::max(width, static_cast<int>(DisplayCaption(item.caption).size()) + 6);
      ++height;
    }
    DrawFrame(top, left, height, width);
    int y = top + 1;
    for (size_t i = 0; i < items.size(); ++i) {
      const MenuItem& item = items[i];
      if (!item.visible) continue;
      if (item.separator) {
        mvaddch(y, left, '|');
        mvhline(y, left + 1, '-', width - 2);
        mvaddch(y, left + width - 1, '|');
      } else {
        // The highlight is an index into the full item list, invisible entries included, the same
        // indexing selected_ uses.
        const attr_t base = (static_cast<int>(i) == highlight ? A_REVERSE : A_NORMAL) | (item.enabled ? 0 : A_DIM);
        attrset(base);
        mvhline(y, left + 1, ' ', width - 2);
        mvaddstr(y, left + 1, item.checked ? "*" : " ");
        PutCaption(y, left + 3, item.caption, base);
        attrset(base);
        if (!item.items.empty()) mvaddch(y, left + width - 2, '>');
        attrset(A_NORMAL);
      }
      ++y;
    }
    return width;
  };
  const int width = drawList(menu.items, 2, x, selected_);
  // The drop-down's first entry is on row 3 (bar on 1, frame top on 2); counting visible entries
  // above the selection gives its row, and the submenu's frame starts one row higher so its first
  // entry lines up with it, overlapping the parent's right border.
  if (subOpen_ && selected_ >= 0) {
    const MenuItem& parent = menu.items[static_cast<size_t>(selected_)];
    int row = 3;
    for (int i = 0; i < selected_; ++i) row += menu.items[static_cast<size_t>(i)].visible ? 1 : 0;
    drawList(parent.items, row - 1, x + width - 1, subSelected_);
  }
}

void TerminalFrontend::DrawQuestion(int rows, int cols) {
  // A fixed 34 by 7 box, centred, with its left and top kept at 0 or more.
  const int width = 34, height = 7;
  const int top = std::max(0, (rows - height) / 2), left = std::max(0, (cols - width) / 2);
  DrawFrame(top, left, height, width);
  attrset(A_BOLD);
  mvaddstr(top, left + 2, " Korvex ");
  attrset(A_NORMAL);
  mvaddstr(top + 2, left + (width - static_cast<int>(std::string(kQuestion).size())) / 2, kQuestion);
  attrset(questionFocus_ == 0 ? A_REVERSE : A_NORMAL);
  mvaddstr(top + 4, left + 6, "[  OK  ]");
  attrset(questionFocus_ == 1 ? A_REVERSE : A_NORMAL);
  mvaddstr(top + 4, left + 18, "[ Cancel ]");
  attrset(A_NORMAL);
}

void TerminalFrontend::DrawMessage(int rows, int cols) {
  // At least 30 columns wide, or the text plus 4, but never wider than the screen; longer text is
  // cut at width - 4.
  const int width = std::min(cols, std::max(30, static_cast<int>(message_.size()) + 4));
  const int height = 5;
  const int top = std::max(0, (rows - height) / 2), left = std::max(0, (cols - width) / 2);
  DrawFrame(top, left, height, width);
  mvaddnstr(top + 1, left + 2, message_.c_str(), width - 4);
  mvaddstr(top + 3, left + (width - 8) / 2, "[  OK  ]");
}

// --- keys

void TerminalFrontend::HandleKey(int key) {
  // Only a redraw is needed; Draw reads the new size itself.
  if (key == KEY_RESIZE) {
    dirty_ = true;
    return;
  }
  dirty_ = true;
  // An open question gets every key first; any key closes a message.
  if (modal_ == Modal::QuitQuestion) return HandleQuestionKey(key);
  if (modal_ == Modal::Message) {
    modal_ = Modal::None;
    return;
  }
  if (key == kCtrlC) return RequestQuit();
  int alt = 0;
  if (key == kEscape) {
    // Waits up to 50 ms for a second key: if one comes, the pair is read as Alt plus that key; if
    // not, a lone Escape closes the menus. nodelay is restored either way.
    wtimeout(stdscr, 50);
    alt = getch();
    nodelay(stdscr, TRUE);
    if (alt == ERR) {
      CloseMenus();
      return;
    }
  }
  if (alt != 0) {
    // Alt+letter opens the bar menu with that accelerator.
    const std::vector<size_t> menus = VisibleMenus();
    for (size_t p = 0; p < menus.size(); ++p) {
      // The key is lowercased before comparing; an Alt key matching no visible menu is dropped.
      if (Accelerator(view_.Menu().Bar()[menus[p]].caption) == std::tolower(alt))
        return OpenBarMenu(static_cast<int>(p));
    }
    return;
  }
  if (key == KEY_F(10)) {
    // F10 toggles: it closes an open menu, or opens the first bar menu.
    if (barPosition_ >= 0) return CloseMenus();
    return OpenBarMenu(0);
  }
  // With a menu open keys drive it; otherwise they scroll the log.
  if (barPosition_ >= 0) return HandleMenuKey(key);
  HandlePaneKey(key);
}

void TerminalFrontend::HandleQuestionKey(int key) {
  switch (key) {
    case KEY_LEFT:
    case KEY_RIGHT:
    case '\t':
      // Flips the focus between 0 and 1.
      questionFocus_ = 1 - questionFocus_;
      return;
    case kEscape:
    // Escape or C cancels and O quits whatever has focus; Enter acts on the focused button and
    // closes the question.
    case 'c':
    case 'C':
      modal_ = Modal::None;
      return;
    case 'o':
    case 'O':
      quit_ = true;
      return;
    default:
      if (IsEnter(key)) {
        if (questionFocus_ == 0) quit_ = true;
        modal_ = Modal::None;
      }
  }
}

void TerminalFrontend::HandlePaneKey(int key) {
  int rows = 0, cols = 0;
  getmaxyx(stdscr, rows, cols);
  // A page is the screen height less 4 rows, at least 1. Values past the oldest line are left for
  // DrawPane to clamp; Home sets the pane's size, which lands on the oldest page.
  const int page = std::max(1, rows - 4);
  switch (key) {
    case KEY_PPAGE:
      scroll_ += page;
      break;
    case KEY_NPAGE:
      scroll_ = std::max(0, scroll_ - page);
      break;
    case KEY_UP:
      ++scroll_;
      break;
    case KEY_DOWN:
      scroll_ = std::max(0, scroll_ - 1);
      break;
    case KEY_HOME:
      scroll_ = static_cast<int>(view_.Pane().size());
      break;
    case KEY_END:
      scroll_ = 0;
      break;
    default:
      break;
  }
  (void)cols;
}

void TerminalFrontend::HandleMenuKey(int key) {
  const int menuCount = static_cast<int>(VisibleMenus().size());
  // Left first closes an open submenu before moving along the bar.
  if (key == KEY_LEFT && subOpen_) {
    subOpen_ = false;
  } else if (key == KEY_LEFT || key == KEY_RIGHT) {
    const MenuItem* selected = nullptr;
    if (const auto* items = OpenItems(); items && !subOpen_ && selected_ >= 0) selected = &(*items)[selected_];
    // Right on an entry with a submenu opens that submenu instead of moving to the next menu.
    if (key == KEY_RIGHT && selected && !selected->items.empty() && selected->Selectable()) return Activate();
    const int step = key == KEY_LEFT ? -1 : 1;
    // Positions wrap over the visible menus plus Quit: with 3 menus, Left from 0 gives ((0 - 1) %
    // 4 + 4) % 4 = 3, the Quit position.
    OpenBarMenu(((barPosition_ + step) % (menuCount + 1) + menuCount + 1) % (menuCount + 1));
  } else if (key == KEY_UP) {
    MoveSelection(-1);
  } else if (key == KEY_DOWN) {
    MoveSelection(1);
  } else if (IsEnter(key)) {
    Activate();
  } else if (key > 0 && key < 128 && std::isalnum(key)) {
    ChooseByAccelerator(static_cast<char>(std::tolower(key)));
  }
}

// Bar positions index this list, not Bar() itself, so hiding a menu shifts the positions after it.
std::vector<size_t> TerminalFrontend::VisibleMenus() const {
  std::vector<size_t> menus;
  const auto& bar = view_.Menu().Bar();
  for (size_t i = 0; i < bar.size(); ++i) {
    if (bar[i].visible) menus.push_back(i);
  }
  return menus;
}

void TerminalFrontend::OpenBarMenu(int position) {
  const std::vector<size_t> menus = VisibleMenus();
  barPosition_ = position;
  subOpen_ = false;
  selected_ = -1;
  if (position >= static_cast<int>(menus.size())) return;  // the window's Quit
  const MenuItem& menu = view_.Menu().Bar()[menus[static_cast<size_t>(position)]];
  // Opening is told the menu's component before the first selectable entry is picked from its
  // items.
  commands_.Opening(menu.component);
  selected_ = FirstSelectable(menu.items, 0, 1);
}

void TerminalFrontend::CloseMenus() {
  barPosition_ = -1;
  selected_ = -1;
  subOpen_ = false;
}

const std::vector<MenuItem>* TerminalFrontend::OpenItems() const {
  const std::vector<size_t> menus = VisibleMenus();
  if (barPosition_ < 0 || barPosition_ >= static_cast<int>(menus.size())) return nullptr;
  const MenuItem& menu = view_.Menu().Bar()[menus[static_cast<size_t>(barPosition_)]];
  // With a submenu open, the highlight moves among the highlighted entry's children.
  if (subOpen_ && selected_ >= 0) return &menu.items[static_cast<size_t>(selected_)].items;
  return &menu.items;
}

void TerminalFrontend::MoveSelection(int step) {
  const std::vector<MenuItem>* items = OpenItems();
  if (!items || items->empty()) return;
  int& highlight = subOpen_ ? subSelected_ : selected_;
  // Without a highlight the search starts at entry 0; otherwise one step past it, wrapping: with 4
  // entries, highlight 3 and step 1, the search starts at 0.
  highlight = FirstSelectable(*items, highlight < 0 ? 0 : highlight + step, step);
}

void TerminalFrontend::Activate() {
  // The position just past the visible menus is Quit, which asks the question.
  if (barPosition_ == static_cast<int>(VisibleMenus().size())) {
    CloseMenus();
    return RequestQuit();
  }
  const std::vector<MenuItem>* items = OpenItems();
  const int highlight = subOpen_ ? subSelected_ : selected_;
  if (!items || highlight < 0) return;
  const MenuItem& item = (*items)[static_cast<size_t>(highlight)];
  if (!item.Selectable()) return;
  // An entry with children opens its submenu instead of running a command.
  if (!item.items.empty()) {
    commands_.Opening(item.component);
    subOpen_ = true;
    subSelected_ = FirstSelectable(item.items, 0, 1);
    return;
  }
  // `item` refers into the menu tree, so only a copy of the component is used once the menus
  // close.
  const std::string component = item.component;  // the command may change the tree
  CloseMenus();
  Draw();  // the menu is gone before a pager takes the screen
  commands_.Choose(component);
}

void TerminalFrontend::ChooseByAccelerator(char letter) {
  const std::vector<MenuItem>* items = OpenItems();
  if (!items) return;
  for (size_t i = 0; i < items->size(); ++i) {
    const MenuItem& item = (*items)[i];
    if (item.visible && !item.separator && Accelerator(item.caption) == letter) {
      (subOpen_ ? subSelected_ : selected_) = static_cast<int>(i);
      return Activate();
    }
  }
}

}  // namespace korvex
