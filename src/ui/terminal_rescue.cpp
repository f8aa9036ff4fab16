// The fatal-signal handler of the terminal window. Everything it needs is
// prepared while arming; the handler itself only writes, sets the modes and
// re-raises.
#include "ui/terminal_rescue.h"

#include <curses.h>
#include <signal.h>
#include <term.h>
#include <unistd.h>

#include <cstring>
#include <initializer_list>

namespace korvex {
namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGABRT};
constexpr size_t kSignalCount = sizeof kFatalSignals / sizeof kFatalSignals[0];

volatile sig_atomic_t g_armed = 0;
termios g_modes{};
char g_leave[256];  // attributes off, cursor shown, keypad off, main screen back
size_t g_leaveLength = 0;
struct sigaction g_previous[kSignalCount];

void Append(const char* capability) {
  const char* sequence = tigetstr(const_cast<char*>(capability));
  if (sequence == nullptr || sequence == reinterpret_cast<const char*>(-1)) return;
  const size_t length = std::strlen(sequence);
  if (g_leaveLength + length > sizeof g_leave) return;
  std::memcpy(g_leave + g_leaveLength, sequence, length);
  g_leaveLength += length;
}

void Rescue(int signo) {
  if (g_armed) {
    g_armed = 0;
    for (size_t done = 0; done < g_leaveLength;) {
      const ssize_t written = ::write(STDOUT_FILENO, g_leave + done, g_leaveLength - done);
      if (written <= 0) break;
      done += static_cast<size_t>(written);
    }
    ::tcsetattr(STDIN_FILENO, TCSANOW, &g_modes);
  }
  // SA_RESETHAND has put the default action back and SA_NODEFER leaves the
  // signal unblocked: this ends the process as the signal would have.
  ::raise(signo);
}

}  // namespace

void ArmTerminalRescue(const termios& modes) {
  if (g_armed) return;
  g_modes = modes;
  g_leaveLength = 0;
  for (const char* capability : {"sgr0", "cnorm", "rmkx", "rmcup"}) Append(capability);
  struct sigaction action {};
  action.sa_handler = Rescue;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND | SA_NODEFER;
  g_armed = 1;
  for (size_t i = 0; i < kSignalCount; ++i) ::sigaction(kFatalSignals[i], &action, &g_previous[i]);
}

void DisarmTerminalRescue() {
  if (!g_armed) return;
  for (size_t i = 0; i < kSignalCount; ++i) ::sigaction(kFatalSignals[i], &g_previous[i], nullptr);
  g_armed = 0;
}

}  // namespace korvex
