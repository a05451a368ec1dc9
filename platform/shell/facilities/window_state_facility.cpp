// The window-state keeper adapted to the window shell's builder.
#include "platform/shell/facilities/window_state.h"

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
      // A save cut short by a kill leaves its temporary file; none is
      // being written now.
      vq::fs::remove_leftover_temporary_files((*folder / settings_.file_name).string());
      keeper_.load(*folder / settings_.file_name);
    }
    return FacilityStart::Continue;
  }

  InitialVisibility on_window_created(WindowHost& host, const std::string& label) override {
    return keeper_.apply_saved(host, label);
  }

  void on_run_event(WindowHost& host, const AppHandle& app, const RunEvent& event) override {
    (void)app;
    switch (event.kind) {
      case RunEventKind::WindowCreated:
        keeper_.note_created(host, event.window_label);
        break;
      case RunEventKind::WindowCloseRequested:
      case RunEventKind::WindowDestroyed:
        keeper_.remember(host, event.window_label);
        break;
      case RunEventKind::Exit:
        // A failed save leaves the previous file; nothing more can be done
        // on the way out.
        (void)keeper_.save(host);
        break;
      default:
        break;
    }
  }

 private:
  WindowStateSettings settings_;
  WindowStateKeeper keeper_;
};

}  // namespace

std::unique_ptr<Facility> make_window_state_facility(WindowStateSettings settings) {
  return std::make_unique<WindowStateFacility>(std::move(settings));
}

}  // namespace vq::shell
