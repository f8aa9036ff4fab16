// Puts the terminal back into the operator's own modes when a fatal signal
// (SIGSEGV, SIGBUS, SIGFPE, SIGABRT) ends the process while the window owns it.
#pragma once

#include <termios.h>

namespace korvex {

// Call once curses has taken the terminal, with the modes the terminal had
// before. The handler writes the sequences that leave the window's screen,
// restores `modes` on stdin (both async-signal-safe), then re-raises the
// signal with its default action.
void ArmTerminalRescue(const termios& modes);
// Call once the window has given the terminal back: the previous handlers return.
void DisarmTerminalRescue();

}  // namespace korvex
