// A TCP relay on loopback for tests of a link that stops: every connection to
// its port goes on to the target port, until Stop() makes the connections
// open at that moment swallow what either side sends (the sockets stay open,
// as on a link that silently drops packets). Connections made later pass.
// Freeze() instead holds everything, as a relay process that was stopped:
// nothing is read or accepted (the kernel keeps the bytes and the new
// connections waiting) until Resume() passes them on.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace korvex::test {

class TcpRelay {
 public:
  explicit TcpRelay(uint16_t targetPort);
  ~TcpRelay();
  TcpRelay(const TcpRelay&) = delete;
  TcpRelay& operator=(const TcpRelay&) = delete;

  uint16_t Port() const { return port_; }
  void Stop();
  void Freeze() { frozen_ = true; }
  void Resume();

 private:
  struct Pair {
    int client = -1;
    int server = -1;
    bool stopped = false;
  };
  void Run();

  int listener_ = -1;
  uint16_t port_ = 0;
  uint16_t target_;
  int wake_[2] = {-1, -1};
  std::mutex mutex_;
  std::vector<Pair> pairs_;
  std::atomic<bool> quit_{false};
  std::atomic<bool> frozen_{false};
  std::thread thread_;
};

}  // namespace korvex::test
