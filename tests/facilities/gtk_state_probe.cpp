// A stand-in application on the real GTK backend with the window-state
// facility, for the display tests: its setup step opens the window "main"
// (800 x 600, at least 400 x 300) titled with the first argument.
//
//   gtk_state_probe <title>
//
// Prints "ready" at the ready event. Reads commands from standard input, one
// per line, each carried out on the main thread:
//   report    prints "main X Y WIDTH HEIGHT MAXIMIZED VISIBLE" as the backend
//             reports the window ("main gone" once it is gone)
//   page      prints "page WIDTH HEIGHT": innerWidth and innerHeight as the
//             page in "main" sees them ("page none" when they cannot be read)
//   maximize  maximizes "main" through the window shell (where nothing
//             outside the program can: a Wayland compositor)
//   quit      destroys "main", the last window, which ends the application
// The configuration folder comes from XDG_CONFIG_HOME, as usual.

#include <unistd.h>

#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "platform/shell/facilities/window_state.h"
#include "platform/shell/gtk/gtk_backend.h"
#include "platform/shell/shell.h"
#include "tests/facilities/probe_io.h"
#include "tests/shell/test_context.h"

namespace {

using namespace vq::shell;
using vq::testing::say;

// Keeps the window shell's WindowHost for main-thread tasks of this probe.
class HostSpy final : public Facility {
 public:
  vq::Result<FacilityStart> on_build(const AppHandle&) override { return FacilityStart::Continue; }
  InitialVisibility on_window_created(WindowHost& host, const std::string&) override {
    host_ = &host;
    return InitialVisibility::Shown;
  }
  void maximize() const {
    WindowGeometry state;
    state.maximized = true;
    if (host_) host_->apply_geometry("main", state, StateKinds::Maximized);
  }
  void report() const {
    const auto g = host_ ? host_->geometry("main") : std::nullopt;
    if (!g) {
      say("main gone");
      return;
    }
    say("main " + std::to_string(g->x) + " " + std::to_string(g->y) + " " +
        std::to_string(g->width) + " " + std::to_string(g->height) + " " +
        std::to_string(g->maximized) + " " + std::to_string(g->visible));
  }

 private:
  WindowHost* host_ = nullptr;
};

void report_page_size(gtk::GtkBackend& backend) {
  WebKitWebView* view = backend.web_view_for_testing("main");
  if (!view) {
    say("page none");
    return;
  }
  webkit_web_view_call_async_javascript_function(
      view, "return innerWidth + ' ' + innerHeight", -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer) {
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        if (!value) {
          g_clear_error(&error);
          say("page none");
          return;
        }
        gchar* text = jsc_value_to_string(value);
        say(std::string("page ") + text);
        g_free(text);
        g_object_unref(value);
      },
      nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string title = argv[1];
  auto spy_owner = std::make_unique<HostSpy>();
  HostSpy* spy = spy_owner.get();

  auto backend = std::make_shared<gtk::GtkBackend>();
  Builder builder(backend);
  builder.add_facility(make_window_state_facility());
  builder.add_facility(std::move(spy_owner));
  builder.setup([title](const AppHandle& app) -> vq::Result<void> {
    WindowSpec spec;
    spec.label = "main";
    spec.title = title;
    spec.content = WindowContent::app_asset("index.html");
    spec.inner_size = {800, 600};
    spec.min_inner_size = LogicalSize{400, 300};
    auto window = app.build_window(std::move(spec));
    return window ? vq::success() : window.take_error();
  });
  auto app = builder.build(testing::make_context());
  if (!app) {
    say("build failed: " + app.error().message);
    return 101;
  }
  const AppHandle handle = app->handle();
  gtk::GtkBackend* gtk_backend = backend.get();
  std::thread commands([handle, spy, gtk_backend] {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line == "report") {
        if (!handle.post([spy] { spy->report(); })) say("main gone");
      } else if (line == "page") {
        if (!handle.post([gtk_backend] { report_page_size(*gtk_backend); })) say("page none");
      } else if (line == "maximize") {
        (void)handle.post([spy] { spy->maximize(); });
      } else if (line == "quit") {
        (void)handle.post([handle] {
          if (auto main = handle.window("main")) (void)main->destroy();
        });
      }
    }
  });
  commands.detach();  // blocked on standard input; ends with the process
  return app->run([](const AppHandle&, const RunEvent& event) {
    if (event.kind == RunEventKind::Ready) say("ready");
  });
}
