// Remote-control commands mapped onto the menu entries.
#include "daemon/control_commands.h"

#include <fstream>
#include <sstream>
#include <vector>

#include "base/operator_view.h"
#include "base/settings.h"
#include "daemon/operator_commands.h"

namespace korvex {
namespace {

// Opened files come back inside the reply; a log file can be large.
constexpr std::streamsize kMaxFileReply = 1 << 20;

std::vector<std::string> Words(std::string_view line) {
  std::vector<std::string> words;
  std::istringstream in{std::string(line)};
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// What the command opened "with the shell", written into the reply instead.
class ReplyOpener final : public ShellOpener {
 public:
  explicit ReplyOpener(std::string& out) : out_(out) {}
  void OpenFile(const std::string& path) override {
    std::ifstream in(path, std::ios::binary);
    std::string content(static_cast<size_t>(kMaxFileReply), '\0');
    in.read(content.data(), kMaxFileReply);
    content.resize(static_cast<size_t>(in.gcount()));
    out_ += "--- " + path + "\n" + content;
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
  PaneCapture(OperatorView& view, std::string& out) : view_(view), out_(out) { view_.AddObserver(this); }
  ~PaneCapture() override { view_.RemoveObserver(this); }
  void OnPaneLine(const PaneLine& line) override { out_ += FormatPaneLine(line); }

 private:
  OperatorView& view_;
  std::string& out_;
};

}  // namespace

ControlReply ControlCommands::Click(const char* component, const char* done) {
  ControlReply reply;
  if (!view_.Menu().Reachable(component)) {
    return {false, "not available now (the menu entry is hidden or disabled)\n"};
  }
  ReplyOpener opener(reply.text);
  ShellOpener& previous = commands_.Opener();
  commands_.SetShellOpener(&opener);
  {
    PaneCapture capture(view_, reply.text);
    commands_.Choose(component);
  }
  commands_.SetShellOpener(&previous);
  if (done) reply.text += std::string(done) + "\n";
  return reply;
}

ControlReply ControlCommands::Execute(std::string_view line) {
  const std::vector<std::string> w = Words(line);
  const std::string verb = w.empty() ? "" : w[0];
  const std::string arg = w.size() > 1 ? w[1] : "";
  const size_t n = w.size();

  if ((verb == "enable" || verb == "disable") && n == 1) {
    const bool want = verb == "enable";
    if (settings_.ServerEnabled == want && view_.Menu().Reachable("miServer")) {
      return {true, want ? "already enabled\n" : "already disabled\n"};
    }
    return Click("miServer", nullptr);
  }
  if (verb == "reload-worlds" && n == 1) return Click("miReloadWorlds", nullptr);
  if (verb == "reload-lists" && n == 1) return Click("Reload", nullptr);
  if ((verb == "test-mode" || verb == "debug") && n == 2 && (arg == "on" || arg == "off")) {
    const bool want = arg == "on";
    const bool now = verb == "debug" ? settings_.DebugMode.load() : settings_.Test;
    const std::string done = verb + " " + arg + "\n";
    if (now == want) return {true, done};
    ControlReply reply = Click(verb == "debug" ? "mi_Debug" : "miTestMode", nullptr);
    if (reply.ok) reply.text += done;
    return reply;
  }
  if (verb == "cheaters" && n == 2) {
    if (arg == "show") return Click("miShow", nullptr);
    if (arg == "block") return Click("miBlock", nullptr);
    if (arg == "forgive") return Click("Forgiveall1", nullptr);
  }
  if (verb == "hot-hkeys" && n == 1) return Click("mi_hot_hkeys", nullptr);
  if (verb == "hot-ids" && n == 1) return Click("mi_hot_ids", nullptr);
  if (verb == "status" && n == 1) {
    ControlReply reply;
    for (size_t i = 0; i < kStatusPanelCount; ++i) reply.text += view_.Status(static_cast<StatusPanel>(i)) + "\n";
    return reply;
  }
  if (verb == "stats" && n == 1 && stats_) return {true, stats_()};
  if (verb == "log" && n == 1) {
    ControlReply reply;
    for (const PaneLine& pane : view_.Pane()) reply.text += FormatPaneLine(pane);
    return reply;
  }
  return {false, "unknown command\n" + ControlUsage()};
}

}  // namespace korvex
