#pragma once
// Runs the launcher as the application does, against the window shell's
// in-memory backend and with real child processes: a setup step that opens
// "loading" and starts run_launcher on its own thread with the base URL,
// and a run callback that stops the Orvanta on the exit event. The
// Orvanta is the fixture tests/fixtures/orvanta.js, started through a fake
// `node` script that sets its steps; SHELL, PATH, HOME and the fixed
// folders are the test's own (a TestSystem), so nothing of this machine's
// Node.js is used, and there is no system opener.

#include <signal.h>

#include <algorithm>
#include <latch>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/shell/fake/fake_backend.h"
#include "platform/shell/shell.h"
#include "src/launcher/launcher.h"
#include "src/launcher/launcher_state.h"
#include "src/windows/opener_queue.h"
#include "tests/launcher/test_support.h"
#include "tests/shell/test_context.h"
#include "tests/support/wait.h"

namespace vq::launcher::testing_support {

using namespace std::chrono_literals;

inline const std::string kBaseUrl = "quillmoor://localhost/index.html";

// One JSON line of the fixture's record file, picked apart just enough.
struct RecordedEvent {
  std::string event;
  std::string line;
  pid_t pid = -1;
  std::string url;  // of a "link" event
};

class LauncherHarness {
 public:
  LauncherHarness() {
    home_ = folder_ / "home";
    std::filesystem::create_directories(home_);
    program_path_ = VQ_ORVANTA_FIXTURE;
    environment_ = {{"SHELL", ""}, {"PATH", folder_ / "bin"}, {"HOME", home_}};
  }

  ~LauncherHarness() { finish(); }

  // A `node` in PATH that runs the fixture with these steps (per start
  // number when given as ORVANTA_STEPS_<n>).
  void install_node(std::map<std::string, std::string> steps) {
    std::string script = "#!/bin/sh\n";
    for (const auto& [name, value] : steps) script += "export " + name + "='" + value + "'\n";
    script += "export ORVANTA_RECORD='" + record_path() + "'\n";
    script += "exec '" VQ_TEST_NODE "' \"$@\"\n";
    write_file(folder_ / "bin/node", script, FileMode::Executable);
  }
  void install_node(const std::string& steps) { install_node({{"ORVANTA_STEPS", steps}}); }

  std::string& program_path() { return program_path_; }
  std::map<std::string, std::string>& environment() { return environment_; }
  const TempFolder& folder() const { return folder_; }
  const std::string& home() const { return home_; }

  // Builds the application, runs its loop on a thread; setup opens
  // "loading" and starts the launcher.
  void start() {
    system_ = std::make_shared<const TestSystem>(system_of(environment_, {folder_ / "fixed"}));
    builder_.setup([this](const shell::AppHandle& app) -> Result<void> {
      struct CountDown {
        std::latch& latch;
        ~CountDown() { latch.count_down(); }
      } done{setup_done_};
      shell::WindowSpec loading;
      loading.label = "loading";
      loading.content = shell::WindowContent::app_asset("index.html");
      loading.title = "Velmora Quillmoor";
      loading.inner_size = {520, 420};
      loading.resizable = shell::Resizable::No;
      loading.placement = shell::Placement::Centered;
      auto window = app.build_window(std::move(loading));
      if (!window) return window.take_error();
      auto current = window->current_url();
      if (!current) return current.take_error();
      auto base = url::parse(*current);
      if (!base) return Error{"base URL does not parse"};
      auto openers = std::make_shared<windows::OpenerQueue>(system_);
      launcher_ =
          std::thread(run_launcher, app, *base, program_path_, state_, system_, std::move(openers));
      return success();
    });
    auto built = builder_.build(shell::testing::make_context());
    ASSERT_TRUE(built.ok()) << built.error().message;
    app_.emplace(std::move(built).value());
    loop_ = std::thread([this] {
      app_->run([state = state_, system = system_](const shell::AppHandle&,
                                                   const shell::RunEvent& event) {
        if (event.kind == shell::RunEventKind::Exit) stop_child_process(*state, *system);
      });
    });
  }

  // Waits for the launcher thread to end and for the window requests it
  // made to be carried out.
  void wait_for_launcher() {
    setup_done_.wait();
    if (launcher_.joinable()) launcher_.join();
    if (!fake_->snapshot().loop_ended) fake_->settle();
  }

  // Quits as the user would and waits for the application and the
  // launcher to end.
  void quit() {
    setup_done_.wait();
    fake_->choose_quit();
    if (loop_.joinable()) loop_.join();
    if (launcher_.joinable()) launcher_.join();
  }

  void finish() {
    if (loop_.joinable()) quit();
  }

  bool wait_until(const std::function<bool(const shell::FakeSnapshot&)>& condition,
                  shell::FakeBackend::Timeout timeout = 20s) {
    return fake_->wait_until(condition, timeout);
  }
  bool wait_for_window(const std::string& label) {
    return wait_until([&](const shell::FakeSnapshot& s) { return s.live(label) != nullptr; });
  }
  // Waits until the fixture has recorded `count` events of this kind.
  bool wait_for_events(const std::string& kind, size_t count, std::chrono::seconds timeout = 20s) {
    return vq::testing::wait_until([&] { return events_of(kind).size() >= count; }, timeout);
  }

  shell::FakeSnapshot snapshot() const { return fake_->snapshot(); }
  std::vector<std::string> operations() const { return fake_->snapshot().operations; }
  shell::FakeBackend& fake() { return *fake_; }
  shell::AppHandle handle() const { return app_->handle(); }

  std::string record_path() const { return folder_ / "record"; }
  std::vector<RecordedEvent> events() const {
    std::vector<RecordedEvent> events;
    std::istringstream lines(read_file(record_path()));
    for (std::string line; std::getline(lines, line);) {
      RecordedEvent event;
      event.line = line;
      const auto kind = line.find("\"event\":\"");
      if (kind != std::string::npos) {
        const auto start = kind + 9;
        event.event = line.substr(start, line.find('"', start) - start);
      }
      const auto pid = line.find("\"pid\":");
      if (pid != std::string::npos) event.pid = std::stoi(line.substr(pid + 6));
      const auto url = line.find("\"url\":\"");
      if (url != std::string::npos) {
        const auto start = url + 7;
        event.url = line.substr(start, line.find('"', start) - start);
      }
      events.push_back(std::move(event));
    }
    return events;
  }
  std::vector<RecordedEvent> events_of(const std::string& kind) const {
    auto all = events();
    std::erase_if(all, [&](const RecordedEvent& e) { return e.event != kind; });
    return all;
  }

 private:
  TempFolder folder_;
  std::string home_;
  std::string program_path_;
  std::map<std::string, std::string> environment_;
  std::shared_ptr<shell::FakeBackend> fake_ = std::make_shared<shell::FakeBackend>();
  shell::Builder builder_{fake_};
  std::optional<shell::App> app_;
  std::shared_ptr<LauncherState> state_ = std::make_shared<LauncherState>();
  // Made by start(), before the loop thread.
  std::shared_ptr<const System> system_;
  std::thread loop_;
  // Set by the setup step on the loop thread; read after setup_done_.
  std::thread launcher_;
  std::latch setup_done_{1};
};

}  // namespace vq::launcher::testing_support
