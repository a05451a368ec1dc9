#include "src/windows/windows.h"

namespace vq::windows {

shell::NewWindowAnswer handle_new_window(OpenerQueue& openers, const url::Url& target,
                                         const shell::WindowFeatures& features) {
  (void)features;
  open_external_url(openers, target);
  return shell::NewWindowAnswer::Deny;
}

shell::NewWindowHandler new_window_handler(std::shared_ptr<OpenerQueue> openers) {
  return [openers = std::move(openers)](const url::Url& target,
                                        const shell::WindowFeatures& features) {
    return handle_new_window(*openers, target, features);
  };
}

void open_external_url(OpenerQueue& openers, const url::Url& url) {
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
  (void)openers.enqueue(std::move(arguments));
}

}  // namespace vq::windows
