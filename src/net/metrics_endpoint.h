// The HTTP endpoint that serves the figures to a Prometheus scraper: GET (or
// HEAD) /metrics on its own thread, with libmicrohttpd doing the HTTP. It never
// touches the main thread's state: what it serves comes from the body source,
// which is called on this thread. Bounded in every direction: connections in
// all and per address, header memory, idle time and the whole life of a
// connection, so a hostile client costs its own connection only.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <thread>

struct MHD_Daemon;
struct MHD_Connection;

namespace korvex {

struct MetricsEndpointLimits {
  unsigned maxConnections = 32;
  unsigned perAddress = 8;
  unsigned idleSeconds = 10;        // no byte in either direction for this long closes
  uint64_t lifetimeMs = 10'000;     // a connection serves one request within this
  size_t headerMemory = 16 * 1024;  // request line and headers; beyond it the request fails
};

class MetricsEndpoint {
 public:
  // Called on the endpoint's thread for every GET /metrics.
  using BodySource = std::function<std::string()>;

  explicit MetricsEndpoint(BodySource body, MetricsEndpointLimits limits = {});
  ~MetricsEndpoint();
  MetricsEndpoint(const MetricsEndpoint&) = delete;
  MetricsEndpoint& operator=(const MetricsEndpoint&) = delete;

  // Listens on address:port (port 0 takes a free one) and starts the thread.
  // False, with the reason in `error`, when the address cannot be bound.
  bool Start(const std::string& address, int port, std::string& error);
  // Ends the thread and closes every connection; any thread but the endpoint's.
  void Stop();

  uint16_t Port() const { return port_; }

 private:
  struct Open {
    int fd = -1;
    uint64_t startMs = 0;
    bool cut = false;
  };

  friend struct MetricsEndpointCallbacks;  // libmicrohttpd's C callbacks

  void Run();
  void CutOverdue();
  bool Answer(MHD_Connection* connection, const char* url, const char* method);
  void Track(MHD_Connection* connection, bool started);

  BodySource body_;
  MetricsEndpointLimits limits_;
  MHD_Daemon* daemon_ = nullptr;
  int listenFd_ = -1;
  int wakeFd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::map<MHD_Connection*, Open> open_;  // the endpoint's thread only
  std::thread thread_;
};

}  // namespace korvex
