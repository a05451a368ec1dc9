#pragma once
// Reading a pipe to its end within a deadline.

#include <string>

#include "platform/base/result.h"
#include "platform/base/unique_fd.h"
#include "platform/process/clock.h"

namespace vq::process {

// Reads fd until every writer has closed it. Fails with os_error ETIMEDOUT
// when the deadline passes first, or with the read's own error; what was
// read so far is then discarded. Interrupted waits and reads are repeated.
Result<std::string> read_to_end_within(const UniqueFd& fd, Deadline deadline);

}  // namespace vq::process
