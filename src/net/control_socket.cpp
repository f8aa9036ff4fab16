// The remote-control socket: accept, check the peer, read one command, run it
// on the main thread, answer; or keep the connection and stream the log pane.
#include "net/control_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "base/operator_view.h"

namespace korvex {
namespace {

constexpr size_t kMaxCommandLength = 512;
// A follower that stops reading loses its connection rather than holding lines forever.
constexpr size_t kMaxFollowerBacklog = 1 << 20;
constexpr int kIoTimeoutSeconds = 2;

void SetIoTimeouts(int fd) {
  const timeval timeout{kIoTimeoutSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

// One line, without its end; false on a timeout, an early close or an over-long line.
bool ReadLine(int fd, std::string& line) {
  char c = 0;
  while (line.size() <= kMaxCommandLength) {
    const ssize_t got = ::recv(fd, &c, 1, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    if (c == '\n') return true;
    if (c != '\r') line += c;
  }
  return false;
}

bool PeerOf(int fd, uid_t& uid) {
  ucred cred{};
  socklen_t length = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) return false;
  uid = cred.uid;
  return true;
}

}  // namespace

bool PeerAllowed(uid_t peer, uid_t self) { return peer == self || peer == 0; }

struct PendingReply {
  std::mutex mutex;
  std::condition_variable ready;
  bool done = false;
  ControlReply reply;

  // The first answer stands: one that comes after the wait gave up is dropped.
  void Finish(ControlReply value) {
    std::lock_guard lock(mutex);
    if (done) return;
    reply = std::move(value);
    done = true;
    ready.notify_all();
  }
};

// A `log --follow` connection. The main thread appends lines; the serving
// thread sends them, so a slow reader never holds up the main thread.
struct ControlSocket::Follower final : OperatorViewObserver {
  Follower(int fdIn, int wakeFdIn) : fd(fdIn), wakeFd(wakeFdIn) {}

  void OnPaneLine(const PaneLine& line) override {
    {
      std::lock_guard lock(mutex);
      if (backlog.size() > kMaxFollowerBacklog) {
        overflowed = true;
      } else {
        backlog += FormatPaneLine(line);
      }
    }
    const char wake = 'f';
    [[maybe_unused]] const ssize_t ignored = ::write(wakeFd, &wake, 1);  // a full pipe already wakes
  }

  const int fd;
  const int wakeFd;
  std::mutex mutex;
  std::string backlog;      // guarded by mutex
  bool overflowed = false;  // guarded by mutex
};

// What the main-thread tasks share with the socket; kept alive by the tasks.
struct ControlSocket::Core {
  Core(Execute executeIn, OperatorView& viewIn) : execute(std::move(executeIn)), view(viewIn) {}
  Execute execute;
  OperatorView& view;
  bool stopped = false;                              // main thread only
  std::vector<std::shared_ptr<Follower>> followers;  // main thread only: registered with the view
};

ControlSocket::ControlSocket(std::string path, Post post, Execute execute, OperatorView& view)
    : path_(std::move(path)), post_(std::move(post)), core_(std::make_shared<Core>(std::move(execute), view)) {}

ControlSocket::~ControlSocket() {
  if (thread_.joinable()) Stop();
}

bool ControlSocket::Start(std::string& error) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path_.size() >= sizeof address.sun_path) {
    error = "control socket path too long: " + path_;
    return false;
  }
  std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);

  struct stat st {};
  if (::lstat(path_.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      error = "control socket path exists and is not a socket: " + path_;
      return false;
    }
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool live = probe >= 0 && ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (probe >= 0) ::close(probe);
    if (live) {
      error = "another daemon already serves " + path_;
      return false;
    }
    ::unlink(path_.c_str());
  }

  listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) {
    error = std::string("control socket: ") + std::strerror(errno);
    return false;
  }
  // Owner-only from the moment it exists; the peer check still guards root-run daemons.
  const mode_t previous = ::umask(0177);
  const bool bound = ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::umask(previous);
  if (!bound || ::chmod(path_.c_str(), 0600) != 0 || ::listen(listenFd_, 8) != 0 ||
      ::pipe2(wakePipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
    error = "control socket " + path_ + ": " + std::strerror(errno);
    ::close(listenFd_);
    listenFd_ = -1;
    if (bound) ::unlink(path_.c_str());
    return false;
  }
  stopping_ = false;
  thread_ = std::thread([this] { Serve(); });
  return true;
}

void ControlSocket::Stop() {
  if (!thread_.joinable()) return;
  stopping_ = true;
  const char wake = 's';
  [[maybe_unused]] const ssize_t ignored = ::write(wakePipe_[1], &wake, 1);
  thread_.join();
  core_->stopped = true;
  for (const auto& follower : core_->followers) core_->view.RemoveObserver(follower.get());
  core_->followers.clear();
  ::close(listenFd_);
  ::close(wakePipe_[0]);
  ::close(wakePipe_[1]);
  listenFd_ = wakePipe_[0] = wakePipe_[1] = -1;
  ::unlink(path_.c_str());
}

bool ControlSocket::WaitForReply(const std::shared_ptr<PendingReply>& pending) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(kReplyWaitSeconds);
  std::unique_lock lock(pending->mutex);
  while (!pending->done) {
    if (stopping_) return false;
    if (std::chrono::steady_clock::now() >= giveUp) {
      // The command goes on in the daemon; its caller is not held for it.
      pending->reply = {false, "timed out waiting for the daemon; the command may still complete\n"};
      pending->done = true;
      break;
    }
    pending->ready.wait_for(lock, std::chrono::milliseconds(100));
  }
  return true;
}

void ControlSocket::Serve() {
  std::vector<std::shared_ptr<Follower>> followers;
  auto drop = [&](const std::shared_ptr<Follower>& follower) {
    ::close(follower->fd);
    std::erase(followers, follower);
    post_([core = core_, follower] {
      core->view.RemoveObserver(follower.get());
      std::erase(core->followers, follower);
    });
  };

  while (!stopping_) {
    std::vector<pollfd> fds{{listenFd_, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
    for (const auto& follower : followers) fds.push_back({follower->fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), 1000) < 0 && errno != EINTR) break;
    if (stopping_) break;

    if (fds[1].revents & POLLIN) {
      char drain[64];
      while (::read(wakePipe_[0], drain, sizeof drain) > 0) {
      }
      for (const auto& follower : std::vector(followers)) {
        std::string lines;
        bool overflowed = false;
        {
          std::lock_guard lock(follower->mutex);
          lines.swap(follower->backlog);
          overflowed = follower->overflowed;
        }
        if (overflowed || !WriteAll(follower->fd, lines)) drop(follower);
      }
    }
    // A follower sends nothing; readable means it hung up.
    for (size_t i = 2; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      char ignored[64];
      if (::recv(fds[i].fd, ignored, sizeof ignored, MSG_DONTWAIT) > 0) continue;
      auto it = std::find_if(followers.begin(), followers.end(), [&](auto& f) { return f->fd == fds[i].fd; });
      if (it != followers.end()) drop(*it);
    }
    if (fds[0].revents & POLLIN) {
      const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      SetIoTimeouts(fd);
      // The command line is read before any answer: closing with it unread
      // would reset the connection, and a refused peer would see no answer.
      std::string line;
      if (!ReadLine(fd, line)) {
        ::close(fd);
        continue;
      }
      uid_t peer = 0;
      if (!PeerOf(fd, peer) || !PeerAllowed(peer, ::geteuid())) {
        WriteAll(fd, "ERR\npermission denied\n");
        ::close(fd);
        continue;
      }
      const bool follow = line == "log --follow";
      if (follow && followers.size() >= kMaxFollowers) {
        WriteAll(fd, "ERR\ntoo many log followers (" + std::to_string(kMaxFollowers) + ")\n");
        ::close(fd);
        continue;
      }
      auto pending = std::make_shared<PendingReply>();
      auto follower = follow ? std::make_shared<Follower>(fd, wakePipe_[1]) : nullptr;
      post_([core = core_, line, pending, follower] {
        if (core->stopped) return pending->Finish({false, "daemon is stopping\n"});
        if (!follower) return core->execute(line, [pending](ControlReply reply) { pending->Finish(std::move(reply)); });
        std::string snapshot;
        for (const PaneLine& pane : core->view.Pane()) snapshot += FormatPaneLine(pane);
        core->view.AddObserver(follower.get());
        core->followers.push_back(follower);
        pending->Finish({true, std::move(snapshot)});
      });
      if (!WaitForReply(pending)) {
        ::close(fd);
        break;
      }
      const bool sent = WriteAll(fd, (pending->reply.ok ? "OK\n" : "ERR\n") + pending->reply.text);
      if (follower && pending->reply.ok) {
        followers.push_back(follower);
        if (!sent) drop(follower);
      } else {
        ::close(fd);
      }
    }
  }
  for (const auto& follower : followers) ::close(follower->fd);
}

}  // namespace korvex
