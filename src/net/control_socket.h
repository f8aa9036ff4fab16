// The remote-control socket of a headless daemon: a Unix-domain socket in the
// program directory, owner-only, that accepts only peers running as the
// daemon's own user or root. One command line per connection; commands run on
// the main thread; "log --follow" keeps the connection and streams the pane.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "net/control_protocol.h"

namespace korvex {

class OperatorView;

// Whether a peer with this uid may control a daemon running as `self`.
bool PeerAllowed(uid_t peer, uid_t self);

class ControlSocket {
 public:
  // Queues work for the main thread (MainLoop::Post).
  using Post = std::function<void(std::function<void()>)>;
  // Runs one command line on the main thread; the reply function is called
  // once with the answer, there and then or when the command's work is done.
  using Execute = std::function<void(const std::string&, std::function<void(ControlReply)>)>;
  // How long a command may take before its caller is told it timed out.
  static constexpr int kReplyWaitSeconds = 30;
  // `log --follow` connections held at a time; each is an open file the
  // daemon's budget counts, so one more is refused.
  static constexpr size_t kMaxFollowers = 8;

  ControlSocket(std::string path, Post post, Execute execute, OperatorView& view);
  ~ControlSocket();
  ControlSocket(const ControlSocket&) = delete;
  ControlSocket& operator=(const ControlSocket&) = delete;

  // Creates the socket with mode 0600 and starts serving. A stale socket left
  // by a dead daemon is replaced; a live one, or any other file, is not.
  bool Start(std::string& error);
  // Main thread only: ends the followers and the serving thread, removes the socket.
  void Stop();

  const std::string& Path() const { return path_; }

 private:
  struct Core;
  struct Follower;
  void Serve();
  bool WaitForReply(const std::shared_ptr<struct PendingReply>& pending);  // false when stopping

  std::string path_;
  Post post_;
  std::shared_ptr<Core> core_;
  int listenFd_ = -1;
  int wakePipe_[2] = {-1, -1};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace korvex
