// The window-state keeper adapted to the window shell's builder.
#include "platform/shell/facilities/window_state.h"

#include <cstdio>

#include "platform/fs/atomic_file.h"

namespace vq::shell {
namespace {

class WindowStateFacility final : public Facility {
 public:
  explicit WindowStateFacility(WindowStateSettings settings)
      : settings_(std::move(settings)), keeper_(settings_.kinds) {}

  Result<FacilityStart> on_build(const AppHandle& app) override {
    // Without a configuration folder nothing is loaded or saved.
    if (auto folder = app.config_dir()) {
      file_ = *folder / settings_.file_name;
      // A save cut short by a kill leaves its temporary file; none is
      // being written now.
      vq::fs::remove_leftover_temporary_files(file_->string());
      keeper_.load(*file_);
    }
    return FacilityStart::Continue;
  }

  InitialVisibility on_window_created(WindowHost& host, const std::string& label) override {
    return keeper_.apply_saved(host, label);
  }

  void on_run_event(WindowHost& host, const AppHandle& app, const RunEvent& event) override {
    switch (event.kind) {
      case RunEventKind::WindowCreated:
        keeper_.note_created(host, event.window_label);
        break;
      case RunEventKind::WindowCloseRequested:
      case RunEventKind::WindowDestroyed:
        keeper_.remember(host, event.window_label);
        break;
      case RunEventKind::Exit:
        // A failed save leaves the previous file. Nothing more can be done
        // on the way out, but the user hears why the windows will not come
        // back as they were (a read-only or full configuration folder).
        if (!file_) break;
        if (auto saved = keeper_.save(host); !saved) {
          const Error& error = saved.error();
          const std::string reason =
              error.os_error != 0 ? Error::describe_errno(error.os_error) : error.message;
          std::fprintf(stderr, "%s: the window state could not be saved to %s: %s\n",
                       app.context().identity.product_name.c_str(), file_->c_str(), reason.c_str());
        }
        break;
      default:
        break;
    }
  }

 private:
  WindowStateSettings settings_;
  WindowStateKeeper keeper_;
  // None without a configuration folder: then nothing is loaded or saved.
  std::optional<std::filesystem::path> file_;
};

}  // namespace

std::unique_ptr<Facility> make_window_state_facility(WindowStateSettings settings) {
  return std::make_unique<WindowStateFacility>(std::move(settings));
}

}  // namespace vq::shell
