// The operator's menu commands (miServerClick ... Homepage2Click) as operations
// on the daemon, and the dispatch of a chosen entry to its handler. Main thread
// only: the terminal window and the remote control both come here.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/menu_model.h"
#include "platform/shell_open.h"

namespace korvex {

class EventLog;
class OperatorView;
struct TSettings;

// The commands whose work belongs to other subsystems.
class OperatorActions {
 public:
  enum class HotList { HKeys, Ids };

  virtual ~OperatorActions() = default;
  virtual void LoadListFiles(bool quiet) = 0;
  virtual void LoadServers(bool quiet) = 0;
  // Writes cheaters.txt from the database, then runs `written`; neither
  // happens when the statement failed.
  virtual void WriteCheatersReport(std::function<void()> written) = 0;
  virtual void BlockAllCheaters() = 0;
  virtual void ForgiveAllCheaters() = 0;
  // Replaces Hot_hKeys.txt or Hot_IDs.txt with the list as it stands.
  virtual void WriteHotList(HotList list) = 0;
};

class OperatorCommands final : public MenuCommands {
 public:
  OperatorCommands(TSettings& settings, OperatorView& view, EventLog& log, OperatorActions& actions,
                   std::string programDir)
      : settings_(settings), view_(view), log_(log), actions_(actions), programDir_(std::move(programDir)) {}

  // Where "open with the shell" goes; the front end sets it (none: nothing opens).
  void SetShellOpener(ShellOpener* opener) { opener_ = opener ? opener : &nullOpener_; }
  ShellOpener& Opener() const { return *opener_; }

  // Runs the handler of that name (click or menu-open handler). An unexpected
  // failure is reported under the handler's name. False for an unknown name.
  bool Run(std::string_view handler);
  bool Choose(std::string_view component) override;
  void Opening(std::string_view component) override;

  void miServerClick();
  void miReloadWorldsClick();
  void miOptionsClick();
  void miTestModeClick();
  void Options1Click();
  void ReloadClick();
  void Workingdirectory1Click();
  void opt_black_ipsClick();
  void opt_black_hkeysClick();
  void opt_white_idsClick();
  void miTestIDsClick();
  void mi_hot_hkeysClick();
  void mi_hot_idsClick();
  void miShowClick();
  void miBlockClick();
  void Forgiveall1Click();
  void mi_LAuthClick();
  void mi_LGuardClick();
  void mi_LAllClick();
  void mi_DebugClick();
  void Clear1Click();
  void Homepage2Click();

 private:
  MenuModel& Menu() const;
  void OpenListFile(const char* name) const;
  void OpenLogFile(std::string_view category) const;

  TSettings& settings_;
  OperatorView& view_;
  EventLog& log_;
  OperatorActions& actions_;
  std::string programDir_;  // with a trailing '/'
  NullShellOpener nullOpener_;
  ShellOpener* opener_ = &nullOpener_;
};

}  // namespace korvex
