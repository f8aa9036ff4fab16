// The cheat tools the guard module reports, by code (1..15), with the names
// the log shows. Agreed with the guard module.
#pragma once

#include <array>
#include <string_view>

namespace korvex {

inline constexpr int kCheatCodeCount = 15;
inline constexpr int kCheatWickedPatcher = 1;
inline constexpr int kCheatZarnWalker = 2;
inline constexpr int kCheatZarnWalkerIg = 3;
inline constexpr int kCheatBlockedExplorer = 8;
inline constexpr int kCheatWickedPatcherPorts = 11;

inline constexpr std::array<std::string_view, kCheatCodeCount + 1> kCheatNames{
    "",
    "Wicked Patcher",
    "ZarnWalker",
    "ZarnWalker IG",
    "Zarn.net",
    "Dead thread",
    "MiniProxer",
    "ZarnControl",
    "Blocked explorer",
    "ZarnPacketHack",
    "WinAPI Hack",
    "Wicked Patcher Ports",
    "ZarnWalker VerifyServer Ports",
    "Fake Login Server Ports",
    "Hooked Game",
    "ZRanger",
};

}  // namespace korvex
