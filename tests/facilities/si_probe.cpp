// A stand-in application for the single-instance tests: runs the
// single-instance core on a given socket path and reports what happened.
//
//   si_probe <socket-path> <record-file> [--peer-timeout-ms N] [--ending-stop-ms N]
//            [--linger] [-- args...]
//
// Prints one line on standard output: "first", "handed-over",
// "unguarded <reason>" or "error <description>". A first copy appends one
// line per message it receives to the record file (the working directory and
// then each argument, hex-encoded, separated by spaces) and runs until
// SIGTERM or SIGINT, after which it stops listening and ends with status 0.
// With --linger it is a copy that takes its time to end: on the first signal
// it stops listening, prints "ending", and ends only on a second one.
// A handed-over copy ends with 0, an unguarded one with 3, an error with 4.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/shell/facilities/single_instance.h"
#include "tests/facilities/probe_io.h"

namespace {

using vq::testing::hex;
using vq::testing::say;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    say("error usage");
    return 4;
  }
  const std::string socket_path = argv[1];
  const std::string record_path = argv[2];
  vq::shell::SingleInstanceOptions options;
  vq::shell::InstanceMessage own;
  bool linger = false;
  int i = 3;
  for (; i < argc; ++i) {
    if (std::strcmp(argv[i], "--peer-timeout-ms") == 0 && i + 1 < argc) {
      options.peer_timeout = std::chrono::milliseconds(std::stol(argv[++i]));
    } else if (std::strcmp(argv[i], "--ending-stop-ms") == 0 && i + 1 < argc) {
      options.ending_copy_stop = std::chrono::milliseconds(std::stol(argv[++i]));
    } else if (std::strcmp(argv[i], "--linger") == 0) {
      linger = true;
    } else if (std::strcmp(argv[i], "--") == 0) {
      ++i;
      break;
    }
  }
  for (; i < argc; ++i) own.arguments.emplace_back(argv[i]);
  char cwd[4096];
  if (::getcwd(cwd, sizeof cwd) != nullptr) own.working_directory = cwd;

  // Block the ending signals before the listener's thread exists, so only
  // sigwait below sees them.
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGTERM);
  sigaddset(&ending, SIGINT);
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);

  auto record = [record_path](vq::shell::InstanceMessage message) {
    std::string line = hex(message.working_directory);
    for (const auto& argument : message.arguments) line += " " + hex(argument);
    line += "\n";
    const int fd = ::open(record_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
      (void)!::write(fd, line.data(), line.size());
      ::close(fd);
    }
  };
  auto started = vq::shell::start_single_instance(socket_path, own, record, options);
  if (!started) {
    say("error " + started.error().message);
    return 4;
  }
  switch (started->role) {
    case vq::shell::InstanceRole::HandedOver:
      say("handed-over");
      return 0;
    case vq::shell::InstanceRole::Unguarded:
      say("unguarded " + started->unguarded_reason);
      return 3;
    case vq::shell::InstanceRole::FirstCopy:
      break;
  }
  say("first");
  int signal_number = 0;
  sigwait(&ending, &signal_number);
  started->listener.reset();
  if (linger) {
    say("ending");
    sigwait(&ending, &signal_number);
  }
  return 0;
}
