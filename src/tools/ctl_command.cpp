// The control-socket client behind `korvexctl ctl`.
#include "tools/ctl_command.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <vector>

#include "net/control_socket.h"
#include "tools/db_access.h"
#include "tools/tool_layout.h"

namespace korvex {

int RunCtl(const std::string& socketPath, const std::string& command, std::ostream& out, std::ostream& err) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path must also hold the terminating NUL copied below, so a path exactly as long as
  // sun_path is refused too.
  if (socketPath.size() >= sizeof address.sun_path) {
    err << "control socket path too long: " << socketPath << '\n';
    return 2;
  }
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // A failed socket() and a refused connect() both report as no daemon and return exit code 2. The
  // descriptor is closed only when socket() actually returned one.
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    err << "no daemon at " << socketPath << ": " << std::strerror(errno) << '\n';
    if (fd >= 0) ::close(fd);
    return 2;
  }
  const std::string line = command + "\n";
  // MSG_NOSIGNAL turns a write to a daemon that already hung up into an error return instead of
  // SIGPIPE. A short send is treated as failure.
  if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
    err << "cannot send to " << socketPath << '\n';
    ::close(fd);
    return 2;
  }
  // The first line says OK or ERR; the rest is streamed as it comes, which
  // keeps `log --follow` live.
  std::string status;
  bool statusDone = false;
  bool ok = false;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    // Zero means the daemon closed the stream, which ends the answer. Any error other than EINTR
    // ends it as well.
    if (got <= 0) break;
    std::string_view chunk(buffer, static_cast<size_t>(got));
    if (!statusDone) {
      const size_t end = chunk.find('\n');
      status.append(chunk.substr(0, end));
      // The status line may be split over several recv calls. Its pieces collect in status until a
      // newline arrives, and the rest of that chunk is the start of the body.
      if (end == std::string_view::npos) continue;
      statusDone = true;
      // Any status other than exactly OK sends the body to err and gives exit code 1.
      ok = status == "OK";
      chunk.remove_prefix(end + 1);
    }
    (ok ? out : err) << chunk;
    (ok ? out : err).flush();
  }
  ::close(fd);
  // An answer that ends before any newline never set statusDone, even if some text arrived.
  if (!statusDone) {
    err << "the daemon closed the connection without an answer\n";
    return 2;
  }
  return ok ? 0 : 1;
}

void RegisterCtlCommand(CLI::App& app, const std::string& dir, int& exitCode) {
  CLI::App* ctl = app.add_subcommand("ctl", "Run a menu command on the daemon serving the program directory");
  ctl->footer(ControlUsage());
  ctl->allow_extras();
  ctl->callback([ctl, &dir, &exitCode] {
    std::string command;
    // The words left over after ctl are joined with single spaces, so the words log and --follow
    // are sent as the line "log --follow".
    for (const std::string& word : ctl->remaining()) command += (command.empty() ? "" : " ") + word;
    if (command.empty()) throw CLI::CallForHelp();
    try {
      // A ToolError while resolving the layout also becomes exit code 2 here.
      exitCode = RunCtl(EnterLayout(dir).runtimeDir + kControlSocketName, command, std::cout, std::cerr);
    } catch (const ToolError& e) {
      std::cerr << "korvexctl: " << e.what() << '\n';
      exitCode = 2;
    }
  });
}

}  // namespace korvex
