// Raw HTTP exchanges over loopback.
#include "support/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

namespace korvex::test {

// Returns -1 on any failure, closing the socket it made; the caller owns the returned descriptor
// and must close it.
int ConnectLoopback(int port, const std::string& source) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (!source.empty()) {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    // The bind comes before connect so the connection leaves from the given address; sin_port
    // stays zero from the value initialisation, so the kernel picks the source port.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0) {
      ::close(fd);
      return -1;
    }
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

namespace {

// Reads until the peer closes (true) or the time is up (false).
bool ReadToClose(int fd, std::chrono::milliseconds timeout, std::string* into) {
  // The deadline is fixed once, so the whole wait stays within `timeout` however many reads it
  // takes.
  const auto end = std::chrono::steady_clock::now() + timeout;
  char buffer[8192];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    // A poll timeout or error goes round again; only the deadline check above ends the loop then.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    // 0 is an orderly close and a negative result a reset or error; both count as closed, which is
    // what WaitForClose reports.
    if (got <= 0) return true;
    if (into) into->append(buffer, static_cast<size_t>(got));
  }
}

}  // namespace

bool WaitForClose(int fd, std::chrono::milliseconds timeout) { return ReadToClose(fd, timeout, nullptr); }

HttpReply HttpExchange(int port, const std::string& request, std::chrono::milliseconds timeout,
                       const std::string& source) {
  HttpReply reply;
  const int fd = ConnectLoopback(port, source);
  // When the connection cannot be made, the reply keeps status 0 and an empty head and body.
  if (fd < 0) return reply;
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string raw;
  ReadToClose(fd, timeout, &raw);
  ::close(fd);
  // Without a blank line, split is npos: the head takes everything and the body stays empty.
  const size_t split = raw.find("\r\n\r\n");
  reply.head = raw.substr(0, split);
  if (split != std::string::npos) reply.body = raw.substr(split + 4);
  // The code starts at offset 9, after "HTTP/1.x "; e.g. "HTTP/1.1 404 Not Found" gives 404, and
  // atoi stops at the blank after it.
  if (reply.head.rfind("HTTP/1.", 0) == 0 && reply.head.size() >= 12) reply.status = std::atoi(reply.head.c_str() + 9);
  return reply;
}

HttpReply HttpGet(int port, const std::string& path) {
  // The request asks for no close, so the reply ends only when the server closes or the default 5
  // s run out.
  return HttpExchange(port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

double SampleValue(const std::string& exposition, const std::string& series) {
  std::istringstream lines(exposition);
  for (std::string line; std::getline(lines, line);) {
    // Requiring a blank right after the series keeps `korvex_x` from matching `korvex_x_total` or
    // `korvex_x{...}`; the length check makes the index valid.
    if (line.size() > series.size() && line.compare(0, series.size(), series) == 0 && line[series.size()] == ' ') {
      return std::strtod(line.c_str() + series.size() + 1, nullptr);
    }
  }
  return -1;
}

}  // namespace korvex::test
