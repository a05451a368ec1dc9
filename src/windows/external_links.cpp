#include "src/windows/windows.h"

#include "src/windows/opener_queue.h"

// The system opener, set by the build (VQ_SYSTEM_OPENER).
#ifndef VQ_SYSTEM_OPENER
#error "VQ_SYSTEM_OPENER must name the system opener"
#endif

namespace vq::windows {
namespace {

// The one queue of the process; its worker starts with the first link.
OpenerQueue& system_opener() {
  static OpenerQueue queue(VQ_SYSTEM_OPENER);
  return queue;
}

}  // namespace

shell::NewWindowAnswer handle_new_window(const url::Url& target, const shell::WindowFeatures& features) {
  (void)features;
  open_external_url(target);
  return shell::NewWindowAnswer::Deny;
}

void open_external_url(const url::Url& url) {
  const std::string_view scheme = url.scheme();
  if (scheme != "http" && scheme != "https" && scheme != "mailto") return;
#if defined(__APPLE__)
  std::vector<std::string> arguments = {"--", url.href()};
#else
  // xdg-open refuses "--"; the written-out URL always begins with its
  // scheme, so it cannot be taken for an option.
  std::vector<std::string> arguments = {url.href()};
#endif
  // Queued, not waited for: a dropped link (queue full) is ignored like any
  // other failure of the opener.
  (void)system_opener().enqueue(std::move(arguments));
}

void stop_external_openers() { system_opener().stop(); }

}  // namespace vq::windows
