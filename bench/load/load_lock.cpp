// The lock phase: the client threads as any mixed phase, and one more thread
// that starts the command at its time and waits for it within the phase.
#include "load_lock.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

extern char** environ;

namespace korvex::load {
namespace {

using SteadyClock = std::chrono::steady_clock;

SteadyClock::duration Seconds(double s) {
  return std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(s));
}

struct CommandRun {
  SteadyClock::time_point started, ended;
  bool ran = false;
  int status = -1;
  bool overran = false;
};

// The command through /bin/sh in a new process group (psql and whatever else
// it starts go with it when it is killed), waited for until `deadline`.
// posix_spawn, not fork: the client threads are running meanwhile.
CommandRun RunCommand(const std::string& command, SteadyClock::time_point deadline) {
  CommandRun run;
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  std::string shell = "/bin/sh", flag = "-c", text = command;
  char* argv[] = {shell.data(), flag.data(), text.data(), nullptr};
  pid_t pid = -1;
  run.started = SteadyClock::now();
  const int error = posix_spawn(&pid, shell.c_str(), nullptr, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  if (error != 0) return run;
  run.ran = true;
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0) return run;
    if (SteadyClock::now() >= deadline) {
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      run.ended = SteadyClock::now();
      run.overran = true;
      return run;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  run.ended = SteadyClock::now();
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace

LockPhaseResult RunLockPhase(const LoadOptions& options) {
  const auto origin = SteadyClock::now();
  CommandRun command;
  std::thread runner([&] {
    std::this_thread::sleep_until(origin + Seconds(options.lockAfter));
    command = RunCommand(options.lockCommand, origin + Seconds(options.lockPhaseSeconds));
  });
  MixedResult mixed = RunMixedPhase(options, options.besideClients, options.lockPhaseSeconds);
  runner.join();
  LockPhaseResult result;
  result.handshake = std::move(mixed.handshake);
  result.full = std::move(mixed.full);
  // The tallies count from the clients' own start, a moment after the origin.
  const auto since = [&](SteadyClock::time_point t) {
    return std::chrono::duration<double>(t - result.handshake.start).count();
  };
  if (command.ran) {
    result.lockStartSeconds = since(command.started);
    result.lockEndSeconds = since(command.ended);
  }
  result.commandStatus = command.status;
  result.commandOverran = command.overran;
  return result;
}

}  // namespace korvex::load
