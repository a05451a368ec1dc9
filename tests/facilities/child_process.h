#pragma once
// Child processes for tests: started with a command line and a working
// folder, their standard input and output on pipes, their exit awaited with
// a generous timeout.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/unique_fd.h"
#include "tests/support/wait.h"

extern char** environ;

namespace vq::testing {

// A child process started with posix_spawn, its standard input and output
// on pipes.
// Killed and reaped when destroyed if it is still running.
class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& command, const std::filesystem::path& cwd) {
    int out_fds[2];
    int in_fds[2];
    if (::pipe2(out_fds, O_CLOEXEC) != 0) return;
    out_.reset(out_fds[0]);
    UniqueFd out_write_end(out_fds[1]);
    if (::pipe2(in_fds, O_CLOEXEC) != 0) return;
    UniqueFd in_read_end(in_fds[0]);
    in_.reset(in_fds[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_write_end.get(), 1);
    posix_spawn_file_actions_adddup2(&actions, in_read_end.get(), 0);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    std::vector<char*> argv;
    for (const auto& part : command) argv.push_back(const_cast<char*>(part.c_str()));
    argv.push_back(nullptr);
    if (::posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~ChildProcess() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  // Writes one line to its standard input.
  void send_line(const std::string& line) {
    const std::string text = line + "\n";
    (void)!::write(in_.get(), text.data(), text.size());
  }

  // The next line of its standard output, "" at its end or after 30 s.
  std::string read_line() {
    using namespace std::chrono_literals;
    using Clock = std::chrono::steady_clock;
    std::string line;
    const auto deadline = Clock::now() + 30s;
    while (Clock::now() < deadline) {
      pollfd p{out_.get(), POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char c;
      const ssize_t n = ::read(out_.get(), &c, 1);
      if (n <= 0 || c == '\n') break;
      line.push_back(c);
    }
    return line;
  }

  // Whether it writes anything to its standard output within `time` (left
  // unread).
  bool writes_within(std::chrono::milliseconds time) {
    pollfd p{out_.get(), POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(time.count())) > 0;
  }

  // The exit status, or -1 if the process did not end normally in time.
  int wait_exit() {
    using namespace std::chrono_literals;
    if (pid_ <= 0) return -1;
    int status = 0;
    reaped_ = wait_until([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, 30s, 5ms);
    return reaped_ && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  void signal(int number) const {
    if (pid_ > 0) ::kill(pid_, number);
  }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  UniqueFd out_;
  UniqueFd in_;
};

}  // namespace vq::testing
