// fork + execvp with a clean signal state for the child.
#include "platform/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

namespace korvex {
namespace {

[[noreturn]] void ExecChild(const std::vector<std::string>& argv) {
  // The daemon blocks its signals for the main loop and ignores SIGPIPE; the
  // child must not inherit either.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int signo : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGWINCH, SIGCHLD}) ::signal(signo, SIG_DFL);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  ::execvp(args[0], args.data());
  ::_exit(127);
}

}  // namespace

std::vector<std::string> PagerCommand(const char* pagerEnv, const std::string& path) {
  std::vector<std::string> argv;
  std::istringstream words(pagerEnv ? pagerEnv : "");
  for (std::string word; words >> word;) argv.push_back(word);
  if (argv.empty()) argv.push_back("less");
  argv.push_back(path);
  return argv;
}

pid_t Spawn(const std::vector<std::string>& argv) {
  if (argv.empty()) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) ExecChild(argv);
  return pid;
}

void SpawnDetached(const std::vector<std::string>& argv) {
  if (argv.empty()) return;
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The grandchild is adopted by init, so nothing is left to reap here.
    ::setsid();
    if (::fork() == 0) {
      // Whatever it prints must not land in the operator's window.
      const int devNull = ::open("/dev/null", O_RDWR);
      if (devNull >= 0) {
        for (int fd : {0, 1, 2}) ::dup2(devNull, fd);
      }
      ExecChild(argv);
    }
    ::_exit(0);
  }
  if (pid > 0) ::waitpid(pid, nullptr, 0);
}

}  // namespace korvex
