// The metrics endpoint: a listening socket of our own handed to libmicrohttpd,
// whose epoll set this thread waits on, and the cut of connections that
// outstay their life.
#include "net/metrics_endpoint.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace korvex {
namespace {

// Pending connections the kernel keeps completed for the library before it refuses further ones.
constexpr int kListenBacklog = 16;
constexpr int kMaxWaitMs = 250;  // the cut of overdue connections runs at least this often

// Monotonic milliseconds, so a step of the wall clock cannot cut a connection early or spare it.
// For example, 5 s and 250000000 ns give 5250.
uint64_t NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

// The body is copied into the response, so the caller's string may go away at once, and destroying
// the response after queuing drops only this reference. False means the response could not be made
// or queued.
bool Queue(MHD_Connection* connection, unsigned status, const std::string& body, const char* contentType,
           const char* allow = nullptr) {
  MHD_Response* response =
      MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
  if (response == nullptr) return false;
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, contentType);
  // One request per connection keeps the life limit simple for scrapers too.
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
  if (allow) MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, allow);
  const MHD_Result queued = MHD_queue_response(connection, status, response);
  MHD_destroy_response(response);
  return queued == MHD_YES;
}

}  // namespace

struct MetricsEndpointCallbacks {
  static MHD_Result OnRequest(void* self, MHD_Connection* connection, const char* url, const char* method,
                              const char* /*version*/, const char* /*uploadData*/, size_t* /*uploadSize*/,
                              void** /*requestState*/) {
    // Answered on the first call, before any body: nothing here takes one.
    return static_cast<MetricsEndpoint*>(self)->Answer(connection, url, method) ? MHD_YES : MHD_NO;
  }
  // Every notification other than a start is taken as the connection's end.
  static void OnConnection(void* self, MHD_Connection* connection, void** /*socketState*/,
                           MHD_ConnectionNotificationCode event) {
    static_cast<MetricsEndpoint*>(self)->Track(connection, event == MHD_CONNECTION_NOTIFY_STARTED);
  }
};

MetricsEndpoint::MetricsEndpoint(BodySource body, MetricsEndpointLimits limits)
    : body_(std::move(body)), limits_(limits) {}

// An endpoint that never started has no thread, daemon or descriptors, so Stop only sets the flag.
MetricsEndpoint::~MetricsEndpoint() { Stop(); }

bool MetricsEndpoint::Start(const std::string& address, int port, std::string& error) {
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(static_cast<uint16_t>(port));
  // Port 0 passes this check and lets the kernel choose; the port actually bound is read back
  // after listen.
  if (port < 0 || port > 65535 || ::inet_pton(AF_INET, address.c_str(), &where.sin_addr) != 1) {
    error = "not an IPv4 address and port: " + address + ":" + std::to_string(port);
    return false;
  }
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  const int one = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0 ||
      ::listen(listenFd_, kListenBacklog) != 0) {
    error = std::strerror(errno);
    if (listenFd_ >= 0) ::close(listenFd_);
    listenFd_ = -1;
    return false;
  }
  socklen_t size = sizeof where;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&where), &size);
  port_ = ntohs(where.sin_port);

  wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  // In epoll mode with no thread of its own, the library waits on nothing itself. Run polls its
  // epoll descriptor and drives it with MHD_run.
  daemon_ =
      MHD_start_daemon(MHD_USE_EPOLL, 0, nullptr, nullptr, &MetricsEndpointCallbacks::OnRequest, this,
                       MHD_OPTION_LISTEN_SOCKET, listenFd_, MHD_OPTION_CONNECTION_LIMIT, limits_.maxConnections,
                       MHD_OPTION_PER_IP_CONNECTION_LIMIT, limits_.perAddress, MHD_OPTION_CONNECTION_TIMEOUT,
                       limits_.idleSeconds, MHD_OPTION_CONNECTION_MEMORY_LIMIT, limits_.headerMemory,
                       MHD_OPTION_NOTIFY_CONNECTION, &MetricsEndpointCallbacks::OnConnection, this, MHD_OPTION_END);
  // Stop closes whatever did open: the listening socket, the eventfd and a daemon that started.
  if (daemon_ == nullptr || wakeFd_ < 0) {
    error = "the HTTP library did not start";
    Stop();
    return false;
  }
  thread_ = std::thread([this] { Run(); });
  return true;
}

// The thread is woken and joined before the daemon stops. MHD_run therefore never runs beside
// MHD_stop_daemon, and the close notifications that stopping fires touch open_ with no other
// thread left.
void MetricsEndpoint::Stop() {
  stop_ = true;
  if (wakeFd_ >= 0) {
    const uint64_t one = 1;
    // Raising the eventfd counter makes it readable, which ends the poll in Run at once instead of
    // after up to 250 ms.
    [[maybe_unused]] ssize_t written = ::write(wakeFd_, &one, sizeof one);
  }
  if (thread_.joinable()) thread_.join();
  if (daemon_) {
    // Takes the listening socket back first: it is ours to close, below.
    MHD_quiesce_daemon(daemon_);
    MHD_stop_daemon(daemon_);  // closes its connections
  }
  daemon_ = nullptr;
  if (listenFd_ >= 0) ::close(listenFd_);
  if (wakeFd_ >= 0) ::close(wakeFd_);
  // Reset, so a second Stop (the destructor's, after an explicit one) closes nothing twice.
  listenFd_ = wakeFd_ = -1;
}

void MetricsEndpoint::Run() {
  const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_EPOLL_FD);
  const int epollFd = info ? info->epoll_fd : -1;
  while (!stop_.load()) {
    // The library's timeout, capped at kMaxWaitMs. A due of 5000 waits 250, a due of 40 waits 40,
    // and no timeout at all waits 250.
    int waitMs = kMaxWaitMs;
    MHD_UNSIGNED_LONG_LONG due = 0;
    if (MHD_get_timeout(daemon_, &due) == MHD_YES)
      waitMs = static_cast<int>(std::min<MHD_UNSIGNED_LONG_LONG>(due, kMaxWaitMs));
    // What poll reports is not read: MHD_run looks at whatever is ready itself, also after a plain
    // timeout.
    pollfd fds[2] = {{epollFd, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    ::poll(fds, 2, waitMs);
    if (stop_.load()) break;
    MHD_run(daemon_);
    CutOverdue();
  }
}

void MetricsEndpoint::Track(MHD_Connection* connection, bool started) {
  if (!started) {
    open_.erase(connection);
    return;
  }
  const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
  // Without a descriptor the entry holds -1, and CutOverdue never shuts it down.
  open_[connection] = Open{info ? info->connect_fd : -1, NowMs(), false};
}

// A connection that trickles its request keeps resetting the idle limit; its
// life limit ends it anyway. Shutting the socket down makes the library see
// the end on its next turn and close the connection itself.
void MetricsEndpoint::CutOverdue() {
  const uint64_t now = NowMs();
  for (auto& [connection, open] : open_) {
    // With lifetimeMs 10000, a connection started at 1000 is cut from now = 11001 on. The cut flag
    // prevents a second shutdown; the entry stays until the library reports the end.
    if (!open.cut && open.fd >= 0 && now - open.startMs > limits_.lifetimeMs) {
      ::shutdown(open.fd, SHUT_RDWR);
      open.cut = true;
    }
  }
}

bool MetricsEndpoint::Answer(MHD_Connection* connection, const char* url, const char* method) {
  // Method and path are compared exactly. Anything but GET or HEAD gets 405, and then any path but
  // /metrics gets 404.
  const bool get = std::strcmp(method, MHD_HTTP_METHOD_GET) == 0;
  const bool head = std::strcmp(method, MHD_HTTP_METHOD_HEAD) == 0;
  if (!get && !head) return Queue(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "only GET\n", "text/plain", "GET, HEAD");
  if (std::strcmp(url, "/metrics") != 0) return Queue(connection, MHD_HTTP_NOT_FOUND, "try /metrics\n", "text/plain");
  std::string body;
  // The body source runs on this thread, and any exception it throws becomes a 500 with a fixed
  // text.
  try {
    body = body_();
  } catch (...) {
    return Queue(connection, MHD_HTTP_INTERNAL_SERVER_ERROR, "figures unavailable\n", "text/plain");
  }
  return Queue(connection, MHD_HTTP_OK, body, "text/plain; version=0.0.4; charset=utf-8");
}

}  // namespace korvex
