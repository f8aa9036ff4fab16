/*
 * Holds the settings a new site starts with where they differ from the compiled defaults, each as
 * section, key, value and a reason. The table is a constant array in this file. NewSiteChoices
 * hands out a view of it, and RenderNewSiteIni passes that view to RenderIniExample to produce the
 * whole settings file.
 */
#include "base/new_site_settings.h"

#include <array>

namespace korvex {

namespace {

// Class template argument deduction makes this a std::array of four SettingChoice entries, in the
// order they are handed out.
constexpr std::array kChoices{
    SettingChoice{"password", "Argon2id", "1",
                  "a copy of the account table (a backup, a lost disk) gives up unsalted digests within hours on one "
                  "graphics card; argon2id makes every guess cost memory and time"},
    SettingChoice{"adv", "AntiBrute", "1",
                  "an account guessed at from one address is locked for [AntiBrute] Penalty seconds after "
                  "MaxAttempts failures"},
    SettingChoice{"adv", "AntiBruteIP", "1",
                  "an address that keeps failing is locked, whichever accounts it tries"},
    SettingChoice{"AntiBruteIP", "MaxAttempts", "20",
                  "players behind one address (a home router, an internet cafe) add up their mistakes, and a "
                  "right password does not clear them: room for them, none for a guessing run"},
};

}  // namespace

// The span points into a static array, so it stays valid for the whole run.
std::span<const SettingChoice> NewSiteChoices() { return kChoices; }

std::string RenderNewSiteIni() { return RenderIniExample(NewSiteChoices()); }

}  // namespace korvex
