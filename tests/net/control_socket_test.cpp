// The control socket: owner-only mode, the peer check, stale sockets, command
// round trips through a main-thread queue, and a live log follower.
#include "net/control_socket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "base/operator_view.h"
#include "support/temp_dir.h"
#include "tools/ctl_command.h"

namespace korvex {
namespace {

// A stand-in for the main loop: one thread that runs posted work in order.
class WorkThread {
 public:
  WorkThread() : thread_([this] { Run(); }) {}
  ~WorkThread() {
    Post({});
    thread_.join();
  }
  void Post(std::function<void()> fn) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(fn));
    wake_.notify_one();
  }
  // Runs fn there and waits for it.
  void Call(const std::function<void()>& fn) {
    std::promise<void> done;
    Post([&] {
      fn();
      done.set_value();
    });
    done.get_future().wait();
  }

 private:
  void Run() {
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return !queue_.empty(); });
        fn = std::move(queue_.front());
        queue_.pop_front();
      }
      if (!fn) return;
      fn();
    }
  }
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::thread thread_;
};

int Connect(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  const timeval timeout{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  return fd;
}

// Reads until `want` has arrived (or the time-out of the socket).
std::string ReadUntil(int fd, const std::string& want) {
  std::string got;
  char buffer[256];
  while (got.find(want) == std::string::npos) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  return got;
}

TEST(ControlPeerTest, OnlyOwnUidOrRootMayControl) {
  struct Case {
    uid_t peer, self;
    bool allowed;
  };
  const Case cases[] = {{1000, 1000, true}, {0, 1000, true}, {1001, 1000, false}, {0, 0, true}, {1000, 0, false}};
  for (const Case& c : cases) EXPECT_EQ(PeerAllowed(c.peer, c.self), c.allowed) << c.peer << " " << c.self;
}

struct ControlSocketFixture : ::testing::Test {
  test::TempDir dir;
  WorkThread main;
  OperatorView view;  // touched on the work thread only, once the socket serves
  std::vector<std::string> executed;
  std::function<void(ControlReply)> later;  // "later" is answered when the test says so
  ControlSocket socket{dir.File(kControlSocketName), [this](std::function<void()> fn) { main.Post(std::move(fn)); },
                       [this](const std::string& line, std::function<void(ControlReply)> reply) {
                         executed.push_back(line);
                         if (line == "later") {
                           later = std::move(reply);
                         } else {
                           reply(line == "bad" ? ControlReply{false, "no such thing\n"}
                                               : ControlReply{true, "did " + line + "\n"});
                         }
                       },
                       view};

  void TearDown() override {
    main.Call([this] { socket.Stop(); });
  }
};

TEST_F(ControlSocketFixture, SocketIsOwnerOnlyAndAnswersCommands) {
  std::string error;
  ASSERT_TRUE(socket.Start(error)) << error;
  struct stat st {};
  ASSERT_EQ(::stat(socket.Path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  std::ostringstream out, err;
  EXPECT_EQ(RunCtl(socket.Path(), "status", out, err), 0);
  EXPECT_EQ(out.str(), "did status\n");
  out.str("");
  EXPECT_EQ(RunCtl(socket.Path(), "bad", out, err), 1);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(), "no such thing\n");
  main.Call([this] { EXPECT_EQ(executed, (std::vector<std::string>{"status", "bad"})); });
}

// A command whose work goes on after it was chosen is answered when it ends.
TEST_F(ControlSocketFixture, ACommandMayAnswerWhenItsWorkIsDone) {
  std::string error;
  ASSERT_TRUE(socket.Start(error)) << error;
  std::ostringstream out, err;
  std::thread answer([this] {
    for (bool waiting = true; waiting;) {
      main.Call([&] { waiting = !later; });
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    main.Call([this] { later({true, "done at last\n"}); });
  });
  EXPECT_EQ(RunCtl(socket.Path(), "later", out, err), 0);
  answer.join();
  EXPECT_EQ(out.str(), "done at last\n");
}

TEST_F(ControlSocketFixture, StaleSocketIsReplacedOtherFilesAreNot) {
  {
    // A socket file nobody listens on, as a killed daemon leaves it.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket.Path().c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  }
  std::string error;
  ASSERT_TRUE(socket.Start(error)) << error;

  // A second daemon on the same directory must not steal the live socket.
  ControlSocket second{socket.Path(), [](std::function<void()>) {}, [](const std::string&, std::function<void(ControlReply)> reply) { reply({}); },
                       view};
  EXPECT_FALSE(second.Start(error));
  EXPECT_NE(error.find("another daemon"), std::string::npos);

  ControlSocket onFile{dir.File("plain.txt"), [](std::function<void()>) {},
                       [](const std::string&, std::function<void(ControlReply)> reply) { reply({}); }, view};
  dir.Write("plain.txt", "keep me");
  EXPECT_FALSE(onFile.Start(error));
  EXPECT_EQ(dir.Read("plain.txt"), "keep me");
}

TEST_F(ControlSocketFixture, OverlongCommandIsDroppedWithoutRunning) {
  std::string error;
  ASSERT_TRUE(socket.Start(error)) << error;
  const int fd = Connect(socket.Path());
  ASSERT_GE(fd, 0);
  const std::string junk(4096, 'x');
  ::send(fd, junk.data(), junk.size(), MSG_NOSIGNAL);
  EXPECT_EQ(ReadUntil(fd, "\n"), "");  // closed without an answer
  ::close(fd);
  main.Call([this] { EXPECT_TRUE(executed.empty()); });
}

TEST_F(ControlSocketFixture, FollowerGetsThePaneThenLiveLinesUntilItHangsUp) {
  main.Call([this] { view.AppendPaneLine({"[01:02:03] ", "before", kBlue}); });
  std::string error;
  ASSERT_TRUE(socket.Start(error)) << error;
  const int fd = Connect(socket.Path());
  ASSERT_GE(fd, 0);
  const std::string request = "log --follow\n";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  EXPECT_EQ(ReadUntil(fd, "before\n"), "OK\n[01:02:03] before\n");
  main.Call([this] { view.AppendPaneLine({"[01:02:04] ", "after", kRed}); });
  EXPECT_EQ(ReadUntil(fd, "after\n"), "[01:02:04] after\n");
  ::close(fd);
  // The follower is unregistered on the main thread once the hang-up is seen;
  // the pane keeps working meanwhile.
  for (int i = 0; i < 100; ++i) {
    main.Call([this] { view.AppendPaneLine({"[01:02:05] ", "later", kRed}); });
  }
  main.Call([this] { EXPECT_EQ(view.Pane().size(), 102u); });
}

// Each follower holds an open file the daemon's budget counts: one beyond
// the bound is refused, and once one leaves another may follow.
TEST_F(ControlSocketFixture, FollowersAreBounded) {
  std::string error;
  ASSERT_TRUE(socket.Start(error)) << error;
  const std::string request = "log --follow\n";
  std::vector<int> held;
  for (size_t i = 0; i < ControlSocket::kMaxFollowers; ++i) {
    const int fd = Connect(socket.Path());
    ASSERT_GE(fd, 0);
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    EXPECT_EQ(ReadUntil(fd, "\n"), "OK\n");
    held.push_back(fd);
  }
  int extra = Connect(socket.Path());
  ASSERT_GE(extra, 0);
  ::send(extra, request.data(), request.size(), MSG_NOSIGNAL);
  EXPECT_EQ(ReadUntil(extra, ")\n"), "ERR\ntoo many log followers (8)\n");
  ::close(extra);

  ::close(held.back());
  held.pop_back();
  std::string answer;
  for (int tries = 0; tries < 50 && answer != "OK\n"; ++tries) {  // until the hang-up has been seen
    extra = Connect(socket.Path());
    ASSERT_GE(extra, 0);
    ::send(extra, request.data(), request.size(), MSG_NOSIGNAL);
    answer = ReadUntil(extra, "\n");
    if (answer != "OK\n") {
      ::close(extra);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  EXPECT_EQ(answer, "OK\n");
  held.push_back(extra);
  for (const int fd : held) ::close(fd);
}

}  // namespace
}  // namespace korvex
