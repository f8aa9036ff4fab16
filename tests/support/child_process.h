// A spawned program (korvexd, korvexctl) whose stdout and stderr the test
// reads. Every wait is bounded; the destructor kills what is still running.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace korvex::test {

class ChildProcess {
 public:
  ChildProcess(const std::string& path, const std::vector<std::string>& args);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Reads output until it contains `text`, the program ends its output or the time is up.
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout);
  // The exit status, or nothing when the program is still running at the time limit
  // (or was ended by a signal).
  std::optional<int> WaitForExit(std::chrono::milliseconds timeout);
  void Signal(int signal);
  pid_t Pid() const { return pid_; }
  const std::string& Output() const { return output_; }

 private:
  // Reads what is available within `timeout`; false at end of output.
  bool ReadSome(std::chrono::milliseconds timeout);

  pid_t pid_ = -1;
  int out_ = -1;
  bool reaped_ = false;
  int status_ = 0;
  std::string output_;
};

// Runs a program to its end (bounded) and returns its exit status, or -1.
int RunProgram(const std::string& path, const std::vector<std::string>& args, std::chrono::milliseconds timeout,
               std::string* output = nullptr);

// A TCP port on 127.0.0.1 that was free a moment ago, outside the ephemeral
// range and never handed out twice by this process.
int FreeLoopbackPort();

}  // namespace korvex::test
