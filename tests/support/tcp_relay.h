// A TCP relay on loopback for tests of a link that stops: every connection to
// its port goes on to the target port, until Stop() makes the connections
// open at that moment swallow what either side sends (the sockets stay open,
// as on a link that silently drops packets). Connections made later pass.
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
  std::thread thread_;
};

}  // namespace korvex::test
