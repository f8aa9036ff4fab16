// The menu commands and their dispatch by handler name.
#include "daemon/operator_commands.h"

#include <sys/stat.h>

#include <array>
#include <utility>

#include "base/log.h"
#include "base/menu_model.h"
#include "base/operator_view.h"
#include "base/settings.h"

namespace korvex {
namespace {

using Handler = void (OperatorCommands::*)();

// Maps each handler name a menu item may carry to its member function; Run scans it in order, and
// a name missing here makes Run and Choose return false. The array size must equal the number of
// entries listed.
constexpr std::array<std::pair<std::string_view, Handler>, 22> kHandlers{{
    {"miServerClick", &OperatorCommands::miServerClick},
    {"miReloadWorldsClick", &OperatorCommands::miReloadWorldsClick},
    {"miOptionsClick", &OperatorCommands::miOptionsClick},
    {"miTestModeClick", &OperatorCommands::miTestModeClick},
    {"Options1Click", &OperatorCommands::Options1Click},
    {"ReloadClick", &OperatorCommands::ReloadClick},
    {"Workingdirectory1Click", &OperatorCommands::Workingdirectory1Click},
    {"opt_black_ipsClick", &OperatorCommands::opt_black_ipsClick},
    {"opt_black_hkeysClick", &OperatorCommands::opt_black_hkeysClick},
    {"opt_white_idsClick", &OperatorCommands::opt_white_idsClick},
    {"miTestIDsClick", &OperatorCommands::miTestIDsClick},
    {"mi_hot_hkeysClick", &OperatorCommands::mi_hot_hkeysClick},
    {"mi_hot_idsClick", &OperatorCommands::mi_hot_idsClick},
    {"miShowClick", &OperatorCommands::miShowClick},
    {"miBlockClick", &OperatorCommands::miBlockClick},
    {"Forgiveall1Click", &OperatorCommands::Forgiveall1Click},
    {"mi_LAuthClick", &OperatorCommands::mi_LAuthClick},
    {"mi_LGuardClick", &OperatorCommands::mi_LGuardClick},
    {"mi_LAllClick", &OperatorCommands::mi_LAllClick},
    {"mi_DebugClick", &OperatorCommands::mi_DebugClick},
    {"Clear1Click", &OperatorCommands::Clear1Click},
    {"Homepage2Click", &OperatorCommands::Homepage2Click},
}};

// True only for a regular file that stat can reach: a missing path, a directory or a failed stat
// gives false, so the callers open nothing and report nothing.
bool IsFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

MenuModel& OperatorCommands::Menu() const { return view_.Menu(); }

// An exact-name linear search. A handler that throws is caught and reported under its name, yet
// Run still returns true, since the name was known.
bool OperatorCommands::Run(std::string_view handler) {
  for (const auto& [name, method] : kHandlers) {
    if (name != handler) continue;
    try {
      (this->*method)();
    } catch (...) {
      log_.ReportError(name, 0);
    }
    return true;
  }
  return false;
}

// An unknown item, one the menu cannot reach, or one without a click handler gives false without
// running anything; otherwise the result is Run's.
bool OperatorCommands::Choose(std::string_view component) {
  const MenuItem* item = Menu().Find(component);
  if (!item || !Menu().Reachable(component) || item->handler.empty()) return false;
  return Run(std::string(item->handler));  // a copy: the handler may change the item
}

// Runs the item's menu-open handler, if it has one; an unknown component or an empty openHandler
// does nothing.
void OperatorCommands::Opening(std::string_view component) {
  const MenuItem* item = Menu().Find(component);
  if (item && !item->openHandler.empty()) Run(std::string(item->openHandler));
}

// The caption names the next action: after disabling, the item reads "Enable", and after enabling,
// "Disable".
void OperatorCommands::miServerClick() {
  const bool wasEnabled = settings_.ServerEnabled.load();
  settings_.ServerEnabled = !wasEnabled;
  if (wasEnabled) {
    log_.WriteLog("Attention! Now nobody can log in anymore!", kLogError);
    Menu().SetCaption("miServer", "Enable");
  } else {
    log_.WriteLog("Ready to serve!", kLogNotice);
    Menu().SetCaption("miServer", "Disable");
  }
}

void OperatorCommands::miReloadWorldsClick() { actions_.LoadServers(false); }

// Brings the miTestMode check mark in line with the current Test flag.
void OperatorCommands::miOptionsClick() { Menu().SetChecked("miTestMode", settings_.Test); }

void OperatorCommands::miTestModeClick() { settings_.Test = !settings_.Test; }

// The Test_IDs.txt entry is shown only while test mode is on.
void OperatorCommands::Options1Click() { Menu().SetVisible("miTestIDs", settings_.Test); }

void OperatorCommands::ReloadClick() { actions_.LoadListFiles(false); }

void OperatorCommands::Workingdirectory1Click() { opener_->OpenFolder(programDir_); }

// programDir_ ends in '/', so the name is appended directly. A missing file opens nothing,
// silently.
void OperatorCommands::OpenListFile(const char* name) const {
  const std::string path = programDir_ + name;
  if (IsFile(path)) opener_->OpenFile(path);
}

void OperatorCommands::opt_black_ipsClick() { OpenListFile("Black_IPs.txt"); }
void OperatorCommands::opt_black_hkeysClick() { OpenListFile("Black_hKeys.txt"); }
void OperatorCommands::opt_white_idsClick() { OpenListFile("White_IDs.txt"); }
void OperatorCommands::miTestIDsClick() { OpenListFile("Test_IDs.txt"); }

// The list file is rewritten before it is opened, so the operator sees the list as it stands now.
void OperatorCommands::mi_hot_hkeysClick() {
  actions_.WriteHotList(OperatorActions::HotList::HKeys);
  OpenListFile("Hot_hKeys.txt");
}

void OperatorCommands::mi_hot_idsClick() {
  actions_.WriteHotList(OperatorActions::HotList::Ids);
  OpenListFile("Hot_IDs.txt");
}

// Opening waits for the callback, so cheaters.txt opens only after it is written; when the
// statement fails, nothing opens.
void OperatorCommands::miShowClick() {
  actions_.WriteCheatersReport([this] { OpenListFile("cheaters.txt"); });
}

void OperatorCommands::miBlockClick() { actions_.BlockAllCheaters(); }

void OperatorCommands::Forgiveall1Click() { actions_.ForgiveAllCheaters(); }

// A category with no file name gives an empty path, which is skipped before the stat.
void OperatorCommands::OpenLogFile(std::string_view category) const {
  const std::string& path = log_.FileName(category);
  if (!path.empty() && IsFile(path)) opener_->OpenFile(path);
}

void OperatorCommands::mi_LAuthClick() { OpenLogFile("auth"); }
void OperatorCommands::mi_LGuardClick() { OpenLogFile("guard"); }
void OperatorCommands::mi_LAllClick() { OpenLogFile("all"); }

// The check mark is set from the flag after the toggle, so it shows the new state.
void OperatorCommands::mi_DebugClick() {
  settings_.DebugMode = !settings_.DebugMode.load();
  Menu().SetChecked("mi_Debug", settings_.DebugMode);
}

void OperatorCommands::Clear1Click() { view_.ClearPane(); }

// With no shell opener set, the null opener is used and nothing opens.
void OperatorCommands::Homepage2Click() { opener_->OpenAddress(KORVEX_HOMEPAGE); }

}  // namespace korvex
