// The terminal operator window (ncurses): caption line, menu bar with drop-down
// menus, the coloured log pane with scroll-back, the debug pane, the six status
// panels and the quit question. Runs the main loop's work between keystrokes.
// Main thread only.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "base/operator_view.h"
#include "platform/shell_open.h"
#include "ui/debug_lines.h"
#include "ui/terminal_layout.h"

namespace korvex {

// How the window shares the thread with the main loop: it waits on the
// loop's descriptors beside the terminal and hands them back after each wait.
struct LoopHooks {
  // Appends the loop's descriptors; the longest wait it allows (-1: none).
  std::function<int(std::vector<pollfd>&)> prepareWait;
  // Exactly the entries prepareWait appended, after the wait (the loop then
  // runs what is ready without waiting).
  std::function<void(std::span<const pollfd>)> serveWait;
};

class TerminalFrontend final : public OperatorViewObserver, public ShellOpener {
 public:
  enum class Exit { Confirmed, TerminalGone };

  TerminalFrontend(OperatorView& view, MenuCommands& commands);
  ~TerminalFrontend() override;  // the terminal is restored on every way out
  TerminalFrontend(const TerminalFrontend&) = delete;
  TerminalFrontend& operator=(const TerminalFrontend&) = delete;

  // Takes over the terminal until the operator confirms quitting or the
  // terminal goes away (nobody is left to ask).
  Exit Run(const LoopHooks& loop);

  // Ctrl+C from a signal, or the terminal closing: ask "Are you want quit?".
  void RequestQuit();
  // SIGTERM: the service manager's close needs no question.
  void CloseNow() { quit_ = true; }

  void OnPaneLine(const PaneLine& line) override;
  void OnPaneCleared() override;
  void OnStatusChanged(StatusPanel panel, const std::string& text) override;
  void OnCaptionChanged(const std::string& caption) override;
  void OnDebugText(const std::string& text) override;
  void OnMenuChanged() override;

  // Files go to the pager with the window suspended; the loop keeps running.
  void OpenFile(const std::string& path) override;
  void OpenFolder(const std::string& path) override;
  void OpenAddress(const std::string& address) override;

 private:
  enum class Modal { None, QuitQuestion, Message };

  void Draw();
  void DrawCaption(int cols);
  void DrawMenuBar(int cols);
  void DrawPane(const Rect& area);
  void DrawDebug(const Rect& area);
  void DrawStatus(int rows, int cols);
  void DrawDropDown();
  void DrawQuestion(int rows, int cols);
  void DrawMessage(int rows, int cols);
  int ColourPair(Rgb colour);

  void HandleKey(int key);
  void HandleMenuKey(int key);
  void HandleQuestionKey(int key);
  void HandlePaneKey(int key);
  std::vector<size_t> VisibleMenus() const;
  void OpenBarMenu(int position);
  void CloseMenus();
  const std::vector<MenuItem>* OpenItems() const;  // the list the highlight moves in
  void MoveSelection(int step);
  void Activate();
  void ChooseByAccelerator(char letter);
  void PumpLoop(int timeoutMs);
  void ShowMessage(std::string text);

  OperatorView& view_;
  MenuCommands& commands_;
  const LoopHooks* loop_ = nullptr;
  bool active_ = false;          // curses owns the terminal
  bool dirty_ = true;
  bool quit_ = false;
  bool terminalGone_ = false;
  bool inPager_ = false;
  Modal modal_ = Modal::None;
  int questionFocus_ = 0;  // 0 OK, 1 Cancel
  std::string message_;
  int scroll_ = 0;  // lines scrolled back from the newest
  DebugLines debugLines_{OperatorView::kDebugRetainBytes};
  // Menus: position among the visible bar menus (the last one past them is the
  // window's Quit); highlighted entry; an open submenu and its highlight.
  int barPosition_ = -1;
  int selected_ = -1;
  bool subOpen_ = false;
  int subSelected_ = -1;
  int colours_ = 0;
  std::map<int, int> pairs_;  // terminal colour -> colour pair
};

}  // namespace korvex
