#pragma once
// Starting a thread of the launcher as a value: std::thread reports a failed
// start by throwing, and no exception crosses the launcher.

#include <system_error>
#include <thread>
#include <utility>

#include "platform/base/result.h"

namespace vq::launcher {

// The thread running body, or why it could not be started. Any thread.
template <class Body>
Result<std::thread> start_thread(Body&& body) {
  try {
    return std::thread(std::forward<Body>(body));
  } catch (const std::system_error& error) {
    return Error{error.what(), error.code().value()};
  }
}

}  // namespace vq::launcher
