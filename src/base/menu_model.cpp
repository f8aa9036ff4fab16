// The menu tree in its designed state and the rules that start-up applies.
#include "base/menu_model.h"

#include <cctype>
#include <stdexcept>

#include "base/settings.h"

namespace korvex {
namespace {

MenuItem Entry(std::string component, std::string caption, std::string handler) {
  MenuItem item;
  item.component = std::move(component);
  item.caption = std::move(caption);
  item.handler = std::move(handler);
  return item;
}

MenuItem Separator(std::string component) {
  MenuItem item;
  item.component = std::move(component);
  item.separator = true;
  return item;
}

MenuItem Menu(std::string component, std::string caption, std::string openHandler, std::vector<MenuItem> items) {
  MenuItem item;
  item.component = std::move(component);
  item.caption = std::move(caption);
  item.openHandler = std::move(openHandler);
  item.items = std::move(items);
  return item;
}

// Depth-first, each item before its children, so with a repeated component the first in menu order
// wins; the template serves the const and the mutable tree alike, returning nullptr when no item
// has the name.
template <typename Items>
auto FindIn(Items& items, std::string_view component) -> decltype(&items.front()) {
  for (auto& item : items) {
    if (item.component == component) return &item;
    if (auto* inner = FindIn(item.items, component)) return inner;
  }
  return nullptr;
}

}  // namespace

char Accelerator(std::string_view caption) {
  for (size_t i = 0; i + 1 < caption.size(); ++i) {
    if (caption[i] != '&') continue;
    // A doubled '&' is a literal ampersand and never an accelerator, so both characters are
    // skipped.
    if (caption[i + 1] == '&') {
      ++i;
      continue;
    }
    // The first single '&' followed by a character decides: "&Open '&Auth'" gives 'o'; a trailing
    // '&' or a caption without one gives 0.
    return static_cast<char>(std::tolower(static_cast<unsigned char>(caption[i + 1])));
  }
  return 0;
}

std::string DisplayCaption(std::string_view caption) {
  std::string out;
  for (size_t i = 0; i < caption.size(); ++i) {
    if (caption[i] == '&') {
      // "&&" keeps one '&' while any other '&', including a trailing one, is dropped: "&Open
      // '&Auth'" shows as "Open 'Auth'".
      if (i + 1 < caption.size() && caption[i + 1] == '&') out += '&', ++i;
      continue;
    }
    out += caption[i];
  }
  return out;
}

MenuModel::MenuModel() {
  // Enable and Reload worlds start disabled; MarkServiceStarted enables them.
  MenuItem server = Entry("miServer", "Enable", "miServerClick");
  server.enabled = false;
  MenuItem reloadWorlds = Entry("miReloadWorlds", "Reload worlds", "miReloadWorldsClick");
  reloadWorlds.enabled = false;
  bar_ = {
      Menu("miServerGroup", "&Server", "",
           {server, reloadWorlds, Separator("N5"),
            Menu("miOptions", "Options", "miOptionsClick", {Entry("miTestMode", "Test Mode", "miTestModeClick")})}),
      Menu("Options1", "&Files", "Options1Click",
           {Entry("Reload", "&Reload", "ReloadClick"), Separator("N1"),
            Entry("Workingdirectory1", "Working directory", "Workingdirectory1Click"), Separator("N6"),
            Entry("opt_black_ips", "Black IPs", "opt_black_ipsClick"),
            Entry("opt_black_hkeys", "Black hKeys", "opt_black_hkeysClick"),
            Entry("opt_white_ids", "White IDs", "opt_white_idsClick"), Entry("miTestIDs", "Test IDs", "miTestIDsClick"),
            Separator("mi_Hot"), Entry("mi_hot_hkeys", "Hot hKeys", "mi_hot_hkeysClick"),
            Entry("mi_hot_ids", "Hot IDs", "mi_hot_idsClick")}),
      Menu("miCheaters", "Cheaters", "",
           {Entry("miShow", "Show list", "miShowClick"), Entry("miBlock", "Block all", "miBlockClick"), Separator("N3"),
            Entry("Forgiveall1", "Forgive all", "Forgiveall1Click")}),
      Menu("Log1", "&Log", "",
           {Entry("mi_LAuth", "&Open '&Auth'", "mi_LAuthClick"), Entry("mi_LGuard", "Open '&Guard'", "mi_LGuardClick"),
            Entry("mi_LAll", "Open 'All'", "mi_LAllClick"), Separator("N2"),
            Entry("mi_Debug", "Debug", "mi_DebugClick"), Separator("N4"), Entry("Clear1", "&Clear", "Clear1Click")}),
      Menu("Homepage1", "Help", "", {Entry("Homepage2", "Homepage", "Homepage2Click")}),
  };
}

const MenuItem* MenuModel::Find(std::string_view component) const { return FindIn(bar_, component); }

bool MenuModel::Reachable(std::string_view component) const {
  const std::vector<MenuItem>* level = &bar_;
  for (;;) {
    const MenuItem* step = nullptr;
    for (const MenuItem& item : *level) {
      // At each level the first item that is, or holds somewhere below it, the component is the
      // step to take.
      if (item.component == component || FindIn(item.items, component)) {
        step = &item;
        break;
      }
    }
    // Every item on the way down must be Selectable, so one item on the path that is not makes
    // everything below it unreachable; an unknown component gives false too.
    if (!step || !step->Selectable()) return false;
    if (step->component == component) return true;
    level = &step->items;
  }
}

MenuItem& MenuModel::Item(std::string_view component) {
  MenuItem* item = FindIn(bar_, component);
  // A misspelt component throws std::out_of_range instead of being ignored, so every setter below
  // fails on an unknown name.
  if (!item) throw std::out_of_range("no menu item " + std::string(component));
  return *item;
}

void MenuModel::SetVisible(std::string_view component, bool visible) {
  Item(component).visible = visible;
  // Changed runs after every single change, so a rule that sets several items calls it once per
  // item.
  Changed();
}

void MenuModel::SetEnabled(std::string_view component, bool enabled) {
  Item(component).enabled = enabled;
  Changed();
}

void MenuModel::SetChecked(std::string_view component, bool checked) {
  Item(component).checked = checked;
  Changed();
}

void MenuModel::SetCaption(std::string_view component, std::string caption) {
  Item(component).caption = std::move(caption);
  Changed();
}

void ApplyLogMenuRules(MenuModel& menu, const TSettings& settings) {
  // Each item's visibility follows its setting both ways, so a category switched back on shows its
  // entry again.
  menu.SetVisible("mi_LAuth", settings.LogAuth);
  menu.SetVisible("mi_LGuard", settings.LogGuard);
  menu.SetVisible("mi_LAll", settings.LogAll);
}

void ApplyGuardMenuRules(MenuModel& menu, const TSettings& settings) {
  // The first two rules only hide, so an item already hidden stays hidden; without ExtGuard the
  // whole hot group and its separator go.
  if (!settings.ExtGuard) {
    for (const char* component : {"opt_black_hkeys", "opt_white_ids", "mi_hot_hkeys", "mi_hot_ids", "mi_Hot"}) {
      menu.SetVisible(component, false);
    }
  }
  // Hot hKeys also needs GuardMode 2, even with ExtGuard on.
  if (settings.GuardMode != 2) menu.SetVisible("mi_hot_hkeys", false);
  // Unlike the rules above, this one also shows the Cheaters menu again when both conditions hold.
  menu.SetVisible("miCheaters", settings.Cheaters > 0 && settings.ExtGuard);
}

void MarkServiceStarted(MenuModel& menu) {
  menu.SetEnabled("miServer", true);
  // The caption changes, but the item is still found by its component, which stays miServer.
  menu.SetCaption("miServer", "Disable");
  menu.SetEnabled("miReloadWorlds", true);
}

}  // namespace korvex
