/*
 * Turns how an attempt to run the Orvanta ended into the text the error page shows. A wait status
 * becomes either an exit code or a signal number; signal_name_suffix adds the signal's name from a
 * table built from this platform's own macros, which exit_status_text uses. A start failure
 * becomes the node path plus either the operating system's description of the error or the error's
 * own message.
 */
#include "src/launcher/status_text.h"

#include <signal.h>

#include "platform/base/utf8.h"

namespace vq::launcher {
namespace {

struct SignalName {
  int number;
  const char* name;
};

// Listed by macro, so each platform gets its own numbers.
constexpr SignalName kSignalNames[] = {
    {SIGHUP, "SIGHUP"},       {SIGINT, "SIGINT"},   {SIGQUIT, "SIGQUIT"},   {SIGILL, "SIGILL"},
    {SIGTRAP, "SIGTRAP"},     {SIGABRT, "SIGABRT"}, {SIGBUS, "SIGBUS"},     {SIGFPE, "SIGFPE"},
    {SIGKILL, "SIGKILL"},     {SIGUSR1, "SIGUSR1"}, {SIGSEGV, "SIGSEGV"},   {SIGUSR2, "SIGUSR2"},
    {SIGPIPE, "SIGPIPE"},     {SIGALRM, "SIGALRM"}, {SIGTERM, "SIGTERM"},   {SIGCHLD, "SIGCHLD"},
    {SIGCONT, "SIGCONT"},     {SIGSTOP, "SIGSTOP"}, {SIGTSTP, "SIGTSTP"},   {SIGTTIN, "SIGTTIN"},
    {SIGTTOU, "SIGTTOU"},     {SIGURG, "SIGURG"},   {SIGXCPU, "SIGXCPU"},   {SIGXFSZ, "SIGXFSZ"},
    {SIGVTALRM, "SIGVTALRM"}, {SIGPROF, "SIGPROF"}, {SIGWINCH, "SIGWINCH"}, {SIGIO, "SIGIO"},
    {SIGSYS, "SIGSYS"},
#if defined(__APPLE__)
    {SIGEMT, "SIGEMT"},       {SIGINFO, "SIGINFO"},
#else
    {SIGSTKFLT, "SIGSTKFLT"}, {SIGPWR, "SIGPWR"},
#endif
};

}  // namespace

// The range check runs before the table scan. A number outside 1 to 31, or one missing from the
// table, gives "": for example, 15 gives " (SIGTERM)".
std::string signal_name_suffix(int signal) {
  if (signal < 1 || signal > 31) return {};
  for (const auto& entry : kSignalNames)
    if (entry.number == signal) return std::string(" (") + entry.name + ")";
  return {};
}

std::string exit_status_text(const process::WaitStatus& status) {
  // A signaled status is checked first. For example, signal 11 with a core gives "signal: 11
  // (SIGSEGV) (core dumped)".
  if (status.signaled()) {
    std::string text =
        "signal: " + std::to_string(status.signal()) + signal_name_suffix(status.signal());
    if (status.core_dumped()) text += " (core dumped)";
    return text;
  }
  return "exit status: " + std::to_string(status.exit_code());
}

std::string start_failure_text(std::string_view node_path, const Error& error) {
  // An os_error of 0 means the error did not come from the operating system, so its own message is
  // used. The node path may not be valid UTF-8, so it is converted lossily.
  const std::string reason =
      error.os_error != 0 ? Error::describe_errno(error.os_error) : error.message;
  return "could not start " + utf8::to_text_lossy(node_path) + ": " + reason;
}

}  // namespace vq::launcher
