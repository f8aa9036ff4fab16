// A bare HTTP/1.1 client for the metrics endpoint's tests: raw requests, so
// tests can send what no well-behaved client would. Every wait is bounded.
#pragma once

#include <chrono>
#include <string>

namespace korvex::test {

struct HttpReply {
  int status = 0;  // 0: no status line came
  std::string head;
  std::string body;
};

// A connection to 127.0.0.1:port from `source` (a loopback address; empty:
// the kernel's choice), or -1.
int ConnectLoopback(int port, const std::string& source = "");

// True when the peer closed the connection (or reset it) within `timeout`;
// anything it sent first is read and dropped.
bool WaitForClose(int fd, std::chrono::milliseconds timeout);

// Sends `request` as it is and reads until the peer closes or the time is up.
HttpReply HttpExchange(int port, const std::string& request,
                       std::chrono::milliseconds timeout = std::chrono::seconds(5), const std::string& source = "");

HttpReply HttpGet(int port, const std::string& path);

// The value of the first sample line that starts with `series` followed by a
// blank, e.g. `korvex_logins_total{outcome="success"}`; -1 when there is none.
double SampleValue(const std::string& exposition, const std::string& series);

}  // namespace korvex::test
