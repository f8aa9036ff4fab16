// The menu tree, accelerators and the start-up visibility rules.
#include "base/menu_model.h"

#include <gtest/gtest.h>

#include "base/settings.h"

namespace korvex {
namespace {

// Reads the visible flag of a named item; the tests pass it only components that the designed menu
// contains, because Find's result is used directly.
bool Visible(const MenuModel& menu, const char* component) { return menu.Find(component)->visible; }

// A freshly built MenuModel must already hold the designed tree. Every listed component carries
// its click handler name, and the two submenus answer through openHandler instead. mi_Hot is a
// separator, and the entries that need a running service start unselectable.
TEST(MenuModelTest, DesignedStateHasEveryHandlerAndServiceEntriesDisabled) {
  MenuModel menu;
  // Each row pairs a component name with the handler name it must report. ASSERT_NE inside the
  // loop ends the test at the first missing component, so the handler comparison never reads
  // through a null item.
  const char* handlers[][2] = {
      {"miServer", "miServerClick"},
      {"miReloadWorlds", "miReloadWorldsClick"},
      {"miTestMode", "miTestModeClick"},
      {"Reload", "ReloadClick"},
      {"Workingdirectory1", "Workingdirectory1Click"},
      {"opt_black_ips", "opt_black_ipsClick"},
      {"opt_black_hkeys", "opt_black_hkeysClick"},
      {"opt_white_ids", "opt_white_idsClick"},
      {"miTestIDs", "miTestIDsClick"},
      {"mi_hot_hkeys", "mi_hot_hkeysClick"},
      {"mi_hot_ids", "mi_hot_idsClick"},
      {"miShow", "miShowClick"},
      {"miBlock", "miBlockClick"},
      {"Forgiveall1", "Forgiveall1Click"},
      {"mi_LAuth", "mi_LAuthClick"},
      {"mi_LGuard", "mi_LGuardClick"},
      {"mi_LAll", "mi_LAllClick"},
      {"mi_Debug", "mi_DebugClick"},
      {"Clear1", "Clear1Click"},
      {"Homepage2", "Homepage2Click"},
  };
  for (const auto& [component, handler] : handlers) {
    const MenuItem* item = menu.Find(component);
    ASSERT_NE(item, nullptr) << component;
    EXPECT_EQ(item->handler, handler);
  }
  EXPECT_EQ(menu.Find("miOptions")->openHandler, "miOptionsClick");
  EXPECT_EQ(menu.Find("Options1")->openHandler, "Options1Click");
  EXPECT_TRUE(menu.Find("mi_Hot")->separator);

  // This is asserted rather than expected, so the indexed loop below never reads past the bar.
  ASSERT_EQ(menu.Bar().size(), 5u);
  const char* bar[] = {"&Server", "&Files", "Cheaters", "&Log", "Help"};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(menu.Bar()[i].caption, bar[i]);

  // miServer starts as "Enable" and unselectable; MarkServiceStarted flips both in a later test.
  EXPECT_EQ(menu.Find("miServer")->caption, "Enable");
  EXPECT_FALSE(menu.Find("miServer")->Selectable());
  EXPECT_FALSE(menu.Find("miReloadWorlds")->Selectable());
  EXPECT_TRUE(menu.Find("miOptions")->Selectable());
  EXPECT_FALSE(menu.Find("mi_Debug")->checked);
}

// Accelerator lowercases the letter after the first single '&', so "&Open '&Auth'" gives 'o'. A
// doubled "&&" is a literal ampersand and is skipped. A caption with no marker, or with a '&' at
// its end, gives 0. DisplayCaption drops each single marker and turns "&&" into one '&'.
TEST(MenuModelTest, AcceleratorsAndDisplayedCaptions) {
  EXPECT_EQ(Accelerator("&Server"), 's');
  EXPECT_EQ(Accelerator("&Open '&Auth'"), 'o');
  EXPECT_EQ(Accelerator("Open '&Guard'"), 'g');
  EXPECT_EQ(Accelerator("Fish && &Chips"), 'c');
  EXPECT_EQ(Accelerator("Help"), 0);
  EXPECT_EQ(Accelerator("trailing&"), 0);
  EXPECT_EQ(DisplayCaption("&Open '&Auth'"), "Open 'Auth'");
  EXPECT_EQ(DisplayCaption("Fish && &Chips"), "Fish & Chips");
}

// MarkServiceStarted renames miServer to "Disable", makes it and miReloadWorlds selectable, and
// reports through the observer at least once. SetVisible rejects an unknown component with
// std::out_of_range instead of ignoring it.
TEST(MenuModelTest, ServiceStartEnablesAndRenames) {
  MenuModel menu;
  int changes = 0;
  menu.SetObserver([&] { ++changes; });
  MarkServiceStarted(menu);
  EXPECT_EQ(menu.Find("miServer")->caption, "Disable");
  EXPECT_TRUE(menu.Find("miServer")->Selectable());
  EXPECT_TRUE(menu.Find("miReloadWorlds")->Selectable());
  EXPECT_GT(changes, 0);
  EXPECT_THROW(menu.SetVisible("noSuchItem", false), std::out_of_range);
}

// An item is reachable only when it exists, is not a separator, is selectable itself, and every
// menu above it is both visible and enabled. Hiding miCheaters cuts off miBlock, and disabling
// miOptions cuts off miTestMode.
TEST(MenuModelTest, ReachableNeedsEveryMenuOnThePathShownAndEnabled) {
  MenuModel menu;
  EXPECT_TRUE(menu.Reachable("miTestMode"));
  EXPECT_TRUE(menu.Reachable("miBlock"));
  EXPECT_FALSE(menu.Reachable("miServer"));  // disabled until start-up succeeds
  EXPECT_FALSE(menu.Reachable("N3"));        // separator
  EXPECT_FALSE(menu.Reachable("unknown"));
  menu.SetVisible("miCheaters", false);
  EXPECT_FALSE(menu.Reachable("miBlock"));
  menu.SetEnabled("miOptions", false);
  EXPECT_FALSE(menu.Reachable("miTestMode"));
}

TEST(MenuModelTest, LogEntriesFollowTheirCategories) {
  // Walks all eight combinations: bit 0 is LogAuth, bit 1 is LogGuard and bit 2 is LogAll. Mask 5
  // therefore turns Auth and All on and must leave mi_LGuard hidden; a new menu per mask keeps one
  // combination from carrying into the next.
  for (int mask = 0; mask < 8; ++mask) {
    TSettings settings;
    settings.LogAuth = mask & 1;
    settings.LogGuard = mask & 2;
    settings.LogAll = mask & 4;
    MenuModel menu;
    ApplyLogMenuRules(menu, settings);
    SCOPED_TRACE(mask);
    EXPECT_EQ(Visible(menu, "mi_LAuth"), settings.LogAuth);
    EXPECT_EQ(Visible(menu, "mi_LGuard"), settings.LogGuard);
    EXPECT_EQ(Visible(menu, "mi_LAll"), settings.LogAll);
  }
}

TEST(MenuModelTest, GuardRulesForEachCombinationThatMatters) {
  struct Case {
    bool guard;
    int mode;
    int cheaters;
    bool guardEntries, hotHKeys, cheatersMenu;
  };
  // The four guard entries follow the guard flag alone. mi_hot_hkeys shows only with the guard on
  // and mode 2. miCheaters shows only with the guard on and a positive cheater count: 0 and -1
  // hide it, and the guard off hides it even with 5. opt_black_ips and miTestIDs stay shown in
  // every case.
  const Case cases[] = {
      {false, 0, 0, false, false, false}, {false, 2, 5, false, false, false}, {true, 0, 0, true, false, false},
      {true, 1, 3, true, false, true},    {true, 2, 0, true, true, false},    {true, 2, 1, true, true, true},
      {true, 2, -1, true, true, false},
  };
  for (const Case& c : cases) {
    TSettings settings;
    settings.ExtGuard = c.guard;
    settings.GuardMode = c.mode;
    settings.Cheaters = c.cheaters;
    MenuModel menu;
    ApplyGuardMenuRules(menu, settings);
    SCOPED_TRACE(testing::Message() << c.guard << " " << c.mode << " " << c.cheaters);
    for (const char* component : {"opt_black_hkeys", "opt_white_ids", "mi_hot_ids", "mi_Hot"}) {
      EXPECT_EQ(Visible(menu, component), c.guardEntries) << component;
    }
    EXPECT_EQ(Visible(menu, "mi_hot_hkeys"), c.hotHKeys);
    EXPECT_EQ(Visible(menu, "miCheaters"), c.cheatersMenu);
    EXPECT_TRUE(Visible(menu, "opt_black_ips"));
    EXPECT_TRUE(Visible(menu, "miTestIDs"));
  }
}

}  // namespace
}  // namespace korvex
