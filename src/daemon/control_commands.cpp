// Remote-control commands mapped onto the menu entries.
#include "daemon/control_commands.h"

#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <vector>

#include "base/operator_view.h"
#include "base/settings.h"
#include "daemon/operator_commands.h"

namespace korvex {
namespace {

// Opened files come back inside the reply; a log file can be large.
constexpr std::streamsize kMaxFileReply = 1 << 20;

// Splits on runs of whitespace, so "  debug   on " gives {"debug", "on"} and a blank line gives an
// empty vector, which Execute treats as an unknown command.
std::vector<std::string> Words(std::string_view line) {
  std::vector<std::string> words;
  std::istringstream in{std::string(line)};
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// The Files menu: opening it decides whether Test IDs is shown.
constexpr const char* kFilesMenu = "Options1";

// Commands that choose one menu entry, with the menu opened on the way there
// (nullptr: its opening changes nothing) and what to say when the entry itself
// logs nothing.
struct EntryCommand {
  // Matched against the line's words rejoined with single blanks, so "cheaters   show" still
  // matches "cheaters show".
  const char* command;
  // Menu entry name, checked with Reachable and then passed to Choose.
  const char* component;
  const char* menu;
  // Appended after the captured lines, and only when the click succeeds.
  const char* done;
};

// Execute searches this in order, only after enable/disable and test-mode/debug have failed to
// match.
constexpr EntryCommand kEntryCommands[] = {
    {"reload-worlds", "miReloadWorlds", nullptr, nullptr},
    {"reload-lists", "Reload", kFilesMenu, nullptr},
    {"working-directory", "Workingdirectory1", kFilesMenu, nullptr},
    {"black-ips", "opt_black_ips", kFilesMenu, nullptr},
    {"black-hkeys", "opt_black_hkeys", kFilesMenu, nullptr},
    {"white-ids", "opt_white_ids", kFilesMenu, nullptr},
    {"test-ids", "miTestIDs", kFilesMenu, nullptr},
    {"hot-hkeys", "mi_hot_hkeys", kFilesMenu, nullptr},
    {"hot-ids", "mi_hot_ids", kFilesMenu, nullptr},
    {"cheaters show", "miShow", nullptr, nullptr},
    {"cheaters block", "miBlock", nullptr, nullptr},
    {"cheaters forgive", "Forgiveall1", nullptr, nullptr},
    {"log-file auth", "mi_LAuth", nullptr, nullptr},
    {"log-file guard", "mi_LGuard", nullptr, nullptr},
    {"log-file all", "mi_LAll", nullptr, nullptr},
    {"clear", "Clear1", nullptr, "log pane cleared"},
    {"homepage", "Homepage2", nullptr, nullptr},
};

// What the command opened "with the shell", written into the reply instead.
class ReplyOpener final : public ShellOpener {
 public:
  // `out` is Running::text, which is declared before this opener, so the reference is already
  // valid here.
  explicit ReplyOpener(std::string& out) : out_(out) {}
  void OpenFile(const std::string& path) override {
    std::ifstream in(path, std::ios::binary);
    // Sizes the buffer to the 1 MiB cap and then trims it to what was read. If the file cannot be
    // opened, gcount is 0, so only the "--- path" header is written.
    std::string content(static_cast<size_t>(kMaxFileReply), '\0');
    in.read(content.data(), kMaxFileReply);
    content.resize(static_cast<size_t>(in.gcount()));
    out_ += "--- " + path + "\n" + content;
    // Ends a partial last line so that the next reply text starts on a line of its own.
    if (!content.empty() && content.back() != '\n') out_ += '\n';
  }
  void OpenFolder(const std::string& path) override { out_ += path + "\n"; }
  void OpenAddress(const std::string& address) override { out_ += address + "\n"; }

 private:
  std::string& out_;
};

// Collects the pane lines a command writes so the caller sees them.
class PaneCapture final : public OperatorViewObserver {
 public:
  // Captures only while the object exists: it registers itself here and unregisters in the
  // destructor.
  PaneCapture(OperatorView& view, std::string& out) : view_(view), out_(out) { view_.AddObserver(this); }
  ~PaneCapture() override { view_.RemoveObserver(this); }
  void OnPaneLine(const PaneLine& line) override { out_ += FormatPaneLine(line); }

 private:
  OperatorView& view_;
  std::string& out_;
};

}  // namespace

// A click on its way: what it logs and opens is collected until its work is done.
struct ControlCommands::Running {
  // The members are built in declaration order, so `text` exists before `opener` and `capture`
  // bind references to it.
  Running(OperatorView& view, ShellOpener& previousOpener)
      : opener(text), capture(std::in_place, view, text), previous(previousOpener) {}
  std::string text;
  ReplyOpener opener;
  std::optional<PaneCapture> capture;
  // The opener that was in place before the click; finish restores it.
  ShellOpener& previous;
};

void ControlCommands::Click(const char* component, const char* done, const char* menu, Reply reply) {
  // Opening the menu can change what is reachable (the Files menu decides whether Test IDs is
  // shown), so it comes before the check.
  if (menu) commands_.Opening(menu);
  if (!view_.Menu().Reachable(component)) {
    return reply({false, "not available now (the menu entry is hidden or disabled)\n"});
  }
  // Shared because finish may run after Click returns, through afterWork_; the lambda's copy keeps
  // the buffer, opener and capture alive.
  auto running = std::make_shared<Running>(view_, commands_.Opener());
  commands_.SetShellOpener(&running->opener);
  commands_.Choose(component);
  // Restores the opener and stops the capture before adding `done`, so pane lines from later,
  // unrelated events stay out of this reply.
  const auto finish = [this, running, done, reply = std::move(reply)] {
    commands_.SetShellOpener(&running->previous);
    running->capture.reset();
    if (done) running->text += std::string(done) + "\n";
    reply({true, std::move(running->text)});
  };
  // Defers the answer until the database work started by Choose is done, so its log lines land in
  // `text`.
  if (afterWork_) {
    afterWork_(finish);
  } else {
    finish();
  }
}

void ControlCommands::Execute(std::string_view line, Reply reply) {
  const std::vector<std::string> w = Words(line);
  const std::string verb = w.empty() ? "" : w[0];
  const std::string arg = w.size() > 1 ? w[1] : "";
  const size_t n = w.size();

  // An unreachable miServer is never answered "already ..."; the request goes to Click, which
  // reports it as not available.
  if ((verb == "enable" || verb == "disable") && n == 1) {
    const bool want = verb == "enable";
    if (settings_.ServerEnabled == want && view_.Menu().Reachable("miServer")) {
      return reply({true, want ? "already enabled\n" : "already disabled\n"});
    }
    return Click("miServer", nullptr, nullptr, std::move(reply));
  }
  if ((verb == "test-mode" || verb == "debug") && n == 2 && (arg == "on" || arg == "off")) {
    const bool want = arg == "on";
    // DebugMode is read with load(), so it is atomic; Test is a plain field.
    const bool now = verb == "debug" ? settings_.DebugMode.load() : settings_.Test;
    const std::string done = verb + " " + arg + "\n";
    // Already in the wanted state: the reply is just the echo, for example "debug on\n", with no
    // click.
    if (now == want) return reply({true, done});
    // The wrapper appends the echo only when the click went through, after the click's captured
    // lines.
    return Click(verb == "debug" ? "mi_Debug" : "miTestMode", nullptr, nullptr,
                 [done, reply = std::move(reply)](ControlReply clicked) {
                   if (clicked.ok) clicked.text += done;
                   reply(std::move(clicked));
                 });
  }
  std::string command;  // the words joined by single blanks
  for (const std::string& word : w) command += (command.empty() ? "" : " ") + word;
  for (const EntryCommand& entry : kEntryCommands) {
    if (command == entry.command) return Click(entry.component, entry.done, entry.menu, std::move(reply));
  }
  if (verb == "status" && n == 1) {
    ControlReply status;
    for (size_t i = 0; i < kStatusPanelCount; ++i) {
      const auto panel = static_cast<StatusPanel>(i);
      const std::string text = panel == StatusPanel::Uptime && uptime_ ? uptime_() : view_.Status(panel);
      if (!text.empty()) status.text += text + "\n";  // the role's panel is empty outside standby mode
    }
    if (standby_) status.text += standby_();
    return reply(std::move(status));
  }
  // stats, step-down and reload fall through to "unknown command" when their callback was not
  // given.
  if (verb == "stats" && n == 1 && stats_) return reply({true, stats_()});
  if (verb == "step-down" && n == 1 && stepDown_) return stepDown_(std::move(reply));
  if (verb == "reload" && n == 1 && reload_) {
    ControlReply reloaded;
    {
      // Scoped so that the capture detaches before the reply is sent.
      PaneCapture capture(view_, reloaded.text);
      reload_();
    }
    return reply(std::move(reloaded));
  }
  if (verb == "log" && n == 1) {
    ControlReply pane;
    // Returns every line currently held by the pane, not only the newest ones.
    for (const PaneLine& line : view_.Pane()) pane.text += FormatPaneLine(line);
    return reply(std::move(pane));
  }
  reply({false, "unknown command\n" + ControlUsage()});
}

}  // namespace korvex
