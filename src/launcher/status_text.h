#pragma once
// How an attempt to run the Orvanta ended, as the text the error page shows.

#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/process/child.h"

namespace vq::launcher {

// " (SIGTERM)" for the signals 1 to 31 in the running platform's own
// numbering and names (they differ between Linux and macOS), "" otherwise.
std::string signal_name_suffix(int signal);

// "exit status: N", "signal: N (NAME)" or "signal: N (NAME) (core dumped)".
std::string exit_status_text(const process::WaitStatus& status);

// "could not start <node path>: <error>": for an error of the operating
// system its message and "(os error N)", for any other its own message.
std::string start_failure_text(std::string_view node_path, const Error& error);

}  // namespace vq::launcher
