#include "src/launcher/launcher.h"

#include "src/launcher/error_cases.h"
#include "src/launcher/error_page.h"
#include "src/launcher/find_node.h"
#include "src/launcher/search_path.h"

namespace vq::launcher {

void report_launch_failure(const LaunchContext& launch, const AttemptOutcome& failed) {
  if (failed.log_text.find(kAlreadyRunningText) != std::string::npos) {
    show_error_page(launch.app, launch.base_url, already_running_page());
  } else if (failed.link_seen == LinkSeen::Yes) {
    show_error_page(launch.app, launch.base_url, stopped_page(failed.status_text, failed.log_text));
  } else {
    show_error_page(launch.app, launch.base_url,
                    could_not_start_page(failed.status_text, failed.log_text));
  }
}

void run_launcher(shell::AppHandle app, url::Url base_url, std::string program_path,
                  std::shared_ptr<LauncherState> state, std::shared_ptr<const System> system,
                  std::shared_ptr<windows::OpenerQueue> openers) {
  // These steps never look at quitting: a quit meanwhile is noticed by the
  // first start (and the error pages of cases 1 and 2 are shown regardless).
  // The quit does end a login-shell probe that runs (through its slot).
  std::string search_path = build_search_path(*system, state->probe_slot());
  std::optional<std::string> node_path = find_node(*system, search_path);
  if (!node_path) {
    show_error_page(app, base_url, node_not_found_page());
    return;
  }
  if (!system->is_regular_file(program_path)) {
    show_error_page(app, base_url, program_missing_page(program_path));
    return;
  }

  const LaunchContext launch{std::move(app),        std::move(base_url),   std::move(program_path),
                             std::move(state),      std::move(system),     std::move(openers),
                             std::move(*node_path), std::move(search_path)};
  unsigned retry_count = 0;
  AttemptOrder order = AttemptOrder::First;
  for (;;) {
    const AttemptOutcome outcome = run_orvanta_attempt(launch, order);
    switch (outcome.kind) {
      case AttemptOutcome::Kind::Retry:
        ++retry_count;
        launch.system->sleep_for(kRetryPause);
        order = AttemptOrder::Later;
        if (retry_count == kMaxHandoversInARow) {
          show_error_page(launch.app, launch.base_url, kept_handing_over_page());
          return;
        }
        continue;
      case AttemptOutcome::Kind::Done:
      case AttemptOutcome::Kind::Quit:
        return;
      case AttemptOutcome::Kind::Failed:
        report_launch_failure(launch, outcome);
        return;
    }
  }
}

}  // namespace vq::launcher
