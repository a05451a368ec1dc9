/*
 * Sleeps through nanosleep, going on with the time left each time a signal cuts the sleep short.
 */
#include "platform/process/clock.h"

#include <cerrno>
#include <ctime>

namespace vq::process {

void sleep_for(std::chrono::nanoseconds span) {
  if (span <= std::chrono::nanoseconds::zero()) return;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(span);
  timespec request{};
  request.tv_sec = static_cast<time_t>(seconds.count());
  // For example, 1.25 s splits into tv_sec 1 and tv_nsec 250000000.
  request.tv_nsec = static_cast<long>((span - seconds).count());
  timespec left{};
  while (::nanosleep(&request, &left) != 0 && errno == EINTR) request = left;
}

}  // namespace vq::process
