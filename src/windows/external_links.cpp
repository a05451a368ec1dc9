#include "src/windows/windows.h"

#include "platform/process/child.h"

// The system opener, set by the build (VQ_SYSTEM_OPENER).
#ifndef VQ_SYSTEM_OPENER
#error "VQ_SYSTEM_OPENER must name the system opener"
#endif

namespace vq::windows {

shell::NewWindowAnswer handle_new_window(const url::Url& target, const shell::WindowFeatures& features) {
  (void)features;
  open_external_url(target);
  return shell::NewWindowAnswer::Deny;
}

void open_external_url(const url::Url& url) {
  const std::string_view scheme = url.scheme();
  if (scheme != "http" && scheme != "https" && scheme != "mailto") return;
  process::SpawnOptions options;
  options.program = VQ_SYSTEM_OPENER;
#if defined(__APPLE__)
  options.arguments = {"--", url.href()};
#else
  // xdg-open refuses "--"; the written-out URL always begins with its
  // scheme, so it cannot be taken for an option.
  options.arguments = {url.href()};
#endif
  auto opener = process::spawn(options);
  if (!opener) return;
  (void)opener->wait();
}

}  // namespace vq::windows
