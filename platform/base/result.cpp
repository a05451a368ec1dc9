#include "platform/base/result.h"

#include <cstring>
#include <string>

namespace vq {

std::string Error::describe_errno(int errnum) {
  char buffer[256];
  // GNU strerror_r may return a static string instead of filling the buffer.
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
  const char* text = strerror_r(errnum, buffer, sizeof buffer);
#else
  const char* text = strerror_r(errnum, buffer, sizeof buffer) == 0 ? buffer : "Unknown error";
#endif
  return std::string(text) + " (os error " + std::to_string(errnum) + ")";
}

Error Error::from_errno(std::string_view what, int errnum) {
  return Error{std::string(what) + ": " + describe_errno(errnum), errnum};
}

}  // namespace vq
