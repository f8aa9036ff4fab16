// The main window's menu tree as the operator sees it: captions with their "&"
// accelerators, component and handler names, and the visibility, enabled state
// and check marks that start-up and the commands change. Main thread only.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace korvex {

struct TSettings;

struct MenuItem {
  std::string component;    // e.g. "miServer"
  std::string caption;      // "&" marks the accelerator; empty for a separator
  std::string handler;      // run when chosen, e.g. "miServerClick"; empty for separators and submenus
  std::string openHandler;  // run each time this menu or submenu opens, e.g. "Options1Click"
  bool separator = false;
  bool visible = true;
  bool enabled = true;
  bool checked = false;
  std::vector<MenuItem> items;  // entries of a menu or submenu

  bool Selectable() const { return !separator && visible && enabled; }
};

// The letter after the first single "&", lower-cased; 0 when there is none.
char Accelerator(std::string_view caption);
// The caption as drawn: each "&" marker removed, "&&" shown as one "&".
std::string DisplayCaption(std::string_view caption);

class MenuModel {
 public:
  // The designed state: everything shown; the service entries disabled until
  // start-up succeeds, with miServer reading "Enable".
  MenuModel();

  const std::vector<MenuItem>& Bar() const { return bar_; }

  // Any item of the tree (menus, entries, separators) by component name.
  const MenuItem* Find(std::string_view component) const;
  // Whether the operator can choose it: it and every menu above it shown and
  // enabled, and not a separator.
  bool Reachable(std::string_view component) const;

  // Each change notifies the observer (a front end redraws).
  void SetVisible(std::string_view component, bool visible);
  void SetEnabled(std::string_view component, bool enabled);
  void SetChecked(std::string_view component, bool checked);
  void SetCaption(std::string_view component, std::string caption);

  void SetObserver(std::function<void()> onChange) { onChange_ = std::move(onChange); }

 private:
  MenuItem& Item(std::string_view component);  // throws std::out_of_range for an unknown name
  void Changed() const {
    if (onChange_) onChange_();
  }

  std::vector<MenuItem> bar_;
  std::function<void()> onChange_;
};

// What choosing an entry does. The front ends call it; the daemon's operator
// commands answer.
class MenuCommands {
 public:
  virtual ~MenuCommands() = default;
  // Chooses the entry as a click would: only when it is shown and enabled.
  virtual bool Choose(std::string_view component) = 0;
  // Runs the open handler of a menu or submenu, if it has one.
  virtual void Opening(std::string_view component) = 0;
};

// Start-up rules. The log-file entries are shown only for the categories that
// are written.
void ApplyLogMenuRules(MenuModel& menu, const TSettings& settings);
// Guard-related list entries hidden with the guard off; Hot hKeys only in guard
// mode 2; the Cheaters menu only with the guard on and a cheat threshold.
void ApplyGuardMenuRules(MenuModel& menu, const TSettings& settings);
// The end of a successful start-up: the service can be switched and the
// registry reloaded.
void MarkServiceStarted(MenuModel& menu);

}  // namespace korvex
