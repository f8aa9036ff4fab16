// Spawning test programs with captured output.
#include "support/child_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <random>
#include <set>
#include <stdexcept>

// Passed to posix_spawn so the child gets the test's own environment.
extern char** environ;

namespace korvex::test {

using Clock = std::chrono::steady_clock;

// Both stdout and stderr go to the write end of one pipe, so Output holds them interleaved in the
// order they were read. The pipe is close-on-exec, and the dup2 actions give the child copies on
// descriptors 1 and 2.
ChildProcess::ChildProcess(const std::string& path, const std::vector<std::string>& args) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  // argv points into path and args, which outlive the posix_spawn call.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const int rc = posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end is closed whether or not the spawn worked. Once the child closes its
  // copies, a read returns end of output.
  close(fds[1]);
  out_ = fds[0];
  if (rc != 0) {
    close(out_);
    throw std::runtime_error("cannot start " + path);
  }
}

ChildProcess::~ChildProcess() {
  if (!reaped_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  close(out_);
}

// A poll timeout or a poll error still returns true (open). Only a read of zero bytes or a failed
// read returns false.
bool ChildProcess::ReadSome(std::chrono::milliseconds timeout) {
  pollfd p{out_, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return true;
  char buffer[4096];
  const ssize_t n = read(out_, buffer, sizeof buffer);
  if (n <= 0) return false;
  output_.append(buffer, static_cast<size_t>(n));
  return true;
}

// Loops until the text appears. On timeout or end of output it checks once more, so text that came
// with the last read is still found.
bool ChildProcess::WaitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (output_.find(text) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0 || !ReadSome(left)) return output_.find(text) != std::string::npos;
  }
  return true;
}

std::optional<int> ChildProcess::WaitForExit(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  bool open = true;
  while (!reaped_) {
    if (waitpid(pid_, &status_, WNOHANG) == pid_) {
      reaped_ = true;
      break;
    }
    // Returns before reaping, so the destructor later kills and reaps the still-running child.
    if (Clock::now() >= deadline) return std::nullopt;
    // Keeps draining output so the program never blocks on a full pipe.
    if (open)
      open = ReadSome(std::chrono::milliseconds(20));
    else
      poll(nullptr, 0, 20);
  }
  // The program has ended: everything it wrote is already in the pipe.
  for (pollfd p{out_, POLLIN, 0}; open && poll(&p, 1, 0) > 0;) open = ReadSome(std::chrono::milliseconds(0));
  // A child ended by a signal gives no value, the same as a timeout.
  if (!WIFEXITED(status_)) return std::nullopt;
  return WEXITSTATUS(status_);
}

// A reaped pid may be reused by another process, so signals go out only before reaping.
void ChildProcess::Signal(int signal) {
  if (!reaped_) kill(pid_, signal);
}

int RunProgram(const std::string& path, const std::vector<std::string>& args, std::chrono::milliseconds timeout,
               std::string* output) {
  ChildProcess child(path, args);
  const std::optional<int> status = child.WaitForExit(timeout);
  if (output) *output = child.Output();
  // Both a timeout and a death by signal become -1.
  return status.value_or(-1);
}

namespace {

bool CanBindLoopback(int port) {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(s);
  return ok;
}

}  // namespace

int FreeLoopbackPort() {
  // Below the kernel's ephemeral range: a port handed out there can be taken
  // as the source port of any outgoing connection (our own test clients')
  // before the daemon binds it. Each process draws its own sequence and never
  // hands out a port twice.
  constexpr int kFirst = 20000, kLast = 32000;
  // The static generator and the set of given ports are shared by every caller in the process, and
  // the mutex serialises them.
  static std::mutex mutex;
  static std::mt19937 draw{std::random_device{}()};
  static std::set<int> given;
  std::lock_guard<std::mutex> lock(mutex);
  // Makes up to 1000 draws in [20000, 32000], skipping ports already given or not bindable.
  for (int tries = 0; tries < 1000; ++tries) {
    const int port = std::uniform_int_distribution<int>(kFirst, kLast)(draw);
    if (given.count(port) == 0 && CanBindLoopback(port)) {
      given.insert(port);
      return port;
    }
  }
  throw std::runtime_error("no free port");
}

}  // namespace korvex::test
