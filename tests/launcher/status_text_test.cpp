/*
 * Tests the launcher's wording for how a child ended, for a failed start and for signal names.
 * ended_by runs a /bin/sh script as a real child and returns its wait status, so exit codes and
 * signals come from the system. Core dumps and unnamed signals are built directly as raw status
 * words.
 */
#include "src/launcher/status_text.h"

#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "platform/process/child.h"

namespace vq::launcher {
namespace {

process::WaitStatus ended_by(const std::string& script) {
  process::SpawnOptions options;
  options.program = "/bin/sh";
  options.arguments = {"-c", script};
  auto child = process::spawn(options);
  EXPECT_TRUE(child.ok());
  auto status = child->wait();
  EXPECT_TRUE(status.ok());
  return *status;
}

TEST(StatusText, TellsHowTheChildEnded) {
  EXPECT_EQ(exit_status_text(ended_by("exit 0")), "exit status: 0");
  EXPECT_EQ(exit_status_text(ended_by("exit 1")), "exit status: 1");
  EXPECT_EQ(exit_status_text(ended_by("exit 255")), "exit status: 255");
  // kill $$ signals the shell itself, so the status reports a signal rather than an exit code.
  EXPECT_EQ(exit_status_text(ended_by("kill -KILL $$")), "signal: 9 (SIGKILL)");
  EXPECT_EQ(exit_status_text(ended_by("kill -TERM $$")), "signal: 15 (SIGTERM)");
  // A core dump depends on the machine's limits; the status word does not.
  EXPECT_EQ(exit_status_text(process::WaitStatus(SIGSEGV | WCOREFLAG)),
            "signal: " + std::to_string(SIGSEGV) + " (SIGSEGV) (core dumped)");
  // A raw status of 40 is signal 40 with no core flag; the name table has no entry for it, so no
  // suffix follows.
  EXPECT_EQ(exit_status_text(process::WaitStatus(40)), "signal: 40");
}

#if defined(__linux__)
TEST(StatusText, NamesSignalsInLinuxNumbering) {
  // On Linux, 1 through 31 each have a name. 0, 32, 34 and -1 have none and give an empty suffix.
  const std::pair<int, const char*> cases[] = {
      {1, " (SIGHUP)"},   {2, " (SIGINT)"},
      {3, " (SIGQUIT)"},  {4, " (SIGILL)"},
      {5, " (SIGTRAP)"},  {6, " (SIGABRT)"},
      {7, " (SIGBUS)"},   {8, " (SIGFPE)"},
      {9, " (SIGKILL)"},  {10, " (SIGUSR1)"},
      {11, " (SIGSEGV)"}, {12, " (SIGUSR2)"},
      {13, " (SIGPIPE)"}, {14, " (SIGALRM)"},
      {15, " (SIGTERM)"}, {16, " (SIGSTKFLT)"},
      {17, " (SIGCHLD)"}, {18, " (SIGCONT)"},
      {19, " (SIGSTOP)"}, {20, " (SIGTSTP)"},
      {21, " (SIGTTIN)"}, {22, " (SIGTTOU)"},
      {23, " (SIGURG)"},  {24, " (SIGXCPU)"},
      {25, " (SIGXFSZ)"}, {26, " (SIGVTALRM)"},
      {27, " (SIGPROF)"}, {28, " (SIGWINCH)"},
      {29, " (SIGIO)"},   {30, " (SIGPWR)"},
      {31, " (SIGSYS)"},  {0, ""},
      {32, ""},           {34, ""},
      {-1, ""},
  };
  for (const auto& [signal, suffix] : cases)
    EXPECT_EQ(signal_name_suffix(signal), suffix) << signal;
}
#endif

TEST(StatusText, StartFailureNamesThePathAndTheSystemMessage) {
  // With a nonzero os error, the given message is ignored in favour of the system's description
  // and the number. With error 0 the message is used. A path that is not UTF-8 gets U+FFFD in
  // place of the bad byte.
  EXPECT_EQ(start_failure_text("/opt/n/node", Error{"ignored for os errors", EACCES}),
            "could not start /opt/n/node: Permission denied (os error 13)");
  EXPECT_EQ(start_failure_text("/n\xff/node", Error{"nul byte in argument", 0}),
            "could not start /n\xef\xbf\xbd/node: nul byte in argument");
}

}  // namespace
}  // namespace vq::launcher
