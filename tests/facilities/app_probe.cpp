// A stand-in application on the in-memory backend with both facilities
// registered as the program registers them (single instance first, then
// window state) and a setup step that opens the window "loading".
//
//   app_probe <identifier> <record-file> [args...]
//
// Prints "window loading" once the setup step has opened its window. Each
// message of a later copy is appended to the record file as one line: the
// working directory, then each argument, hex-encoded, separated by spaces,
// and then "window" or "no-window" for whether "loading" was found from the
// callback's thread. Runs until SIGTERM or SIGINT, which quit the loop.

#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "platform/shell/facilities/single_instance.h"
#include "platform/shell/facilities/window_state.h"
#include "platform/shell/fake/fake_backend.h"
#include "platform/shell/shell.h"
#include "tests/facilities/probe_io.h"
#include "tests/shell/test_context.h"

namespace {

using vq::testing::hex;
using vq::testing::say;

}  // namespace

int main(int argc, char** argv) {
  using namespace vq::shell;
  if (argc < 3) return 2;
  const std::string identifier = argv[1];
  const std::string record_path = argv[2];

  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGTERM);
  sigaddset(&ending, SIGINT);
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);

  auto fake = std::make_shared<FakeBackend>();
  Builder builder(fake);
  builder.add_facility(make_single_instance_facility(
      [record_path](const AppHandle& app, std::vector<std::string> arguments, std::string cwd) {
        std::string line = hex(cwd);
        for (const auto& argument : arguments) line += " " + hex(argument);
        const auto window = app.window("loading");
        line += window ? " window" : " no-window";
        if (window) (void)window->set_focus();
        std::ofstream(record_path, std::ios::app) << line << "\n";
      }));
  builder.add_facility(make_window_state_facility());
  builder.setup([](const AppHandle& app) -> vq::Result<void> {
    WindowSpec spec;
    spec.label = "loading";
    spec.content = WindowContent::app_asset("index.html");
    spec.inner_size = {520, 420};
    auto window = app.build_window(std::move(spec));
    if (!window) return window.take_error();
    say("window loading");
    return vq::success();
  });
  AppContext context = testing::make_context();
  context.config.identifier = identifier;
  auto app = builder.build(std::move(context));
  if (!app) {
    say("build failed: " + app.error().message);
    return 101;
  }
  std::thread quitter([fake, ending] {
    int number = 0;
    sigwait(&ending, &number);
    fake->choose_quit();
  });
  const int status = app->run([](const AppHandle&, const RunEvent&) {});
  quitter.join();
  return status;
}
