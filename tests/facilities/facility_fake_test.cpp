// The facilities inside the window shell, on its in-memory backend: the
// window-state facility applies saved states as windows are created and
// saves every window at exit; the single-instance facility listens for later
// copies and hands their messages to its callback with the application
// handle.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <future>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "platform/base/unique_fd.h"
#include "platform/shell/facilities/single_instance.h"
#include "platform/shell/facilities/window_state.h"
#include "platform/shell/fake/fake_backend.h"
#include "platform/shell/shell.h"
#include "tests/shell/test_context.h"
#include "tests/support/environment.h"
#include "tests/support/fake_app.h"
#include "tests/support/recorder.h"
#include "tests/support/temp_files.h"

namespace vq::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vq::testing::TempFolder;

// Names the folder under XDG_CONFIG_HOME that holds the window-state file of the WindowStateOnFake
// tests (see file_ below).
constexpr const char* kIdentifier = "org.example.quillmoor-test";

// Every window shows the app asset "index.html". min_size stays empty unless a case needs it, as
// in "smaller than the minimum size".
WindowSpec window_spec(std::string label, LogicalSize size,
                       std::optional<LogicalSize> min_size = std::nullopt) {
  WindowSpec spec;
  spec.label = std::move(label);
  spec.content = WindowContent::app_asset("index.html");
  spec.inner_size = size;
  spec.min_inner_size = min_size;
  return spec;
}

// Moves a window once it is created, as its user would.
class MoveFacility final : public Facility {
 public:
  // The target geometry is held by value and applied to the one window whose label matches.
  MoveFacility(std::string label, WindowGeometry to) : label_(std::move(label)), to_(to) {}
  Result<FacilityStart> on_build(const AppHandle&) override { return FacilityStart::Continue; }
  // Acts only on the WindowCreated event of its own label and applies every state kind. The
  // geometry saved at exit then differs from the spec, which shows that saving reads the window's
  // current state.
  void on_run_event(WindowHost& host, const AppHandle&, const RunEvent& event) override {
    if (event.kind == RunEventKind::WindowCreated && event.window_label == label_) {
      host.apply_geometry(label_, to_, StateKinds::All);
    }
  }

 private:
  std::string label_;
  WindowGeometry to_;
};

// One run of an application on the in-memory backend, its loop on a thread
// of its own.
class FakeRun : public vq::testing::FakeLoop {
 public:
  explicit FakeRun(std::vector<WindowSpec> windows) : windows_(std::move(windows)) {}
  // The setup step captures this and reads windows_ from the loop's thread, so the loop must be
  // stopped before windows_ is destroyed.
  ~FakeRun() { stop(); }  // the setup step reads windows_

  // Builds each spec in order in the setup step and stops at the first failure. Then it builds,
  // starts the loop, and waits until the backend shows at least as many windows as specs and has
  // settled. A failed ASSERT ends only this method, not the test.
  void start(RunCallback callback = nullptr) {
    builder().setup([this](const AppHandle& app) -> Result<void> {
      for (const auto& spec : windows_) {
        auto window = app.build_window(spec);
        if (!window) return window.take_error();
      }
      return success();
    });
    auto built = build(testing::make_context());
    ASSERT_TRUE(built.ok()) << built.error().message;
    FakeLoop::start(std::move(callback));
    // Copied into the predicate so that it does not capture this.
    const size_t count = windows_.size();
    ASSERT_TRUE(
        fake->wait_until([count](const FakeSnapshot& s) { return s.windows.size() >= count; }));
    ASSERT_TRUE(fake->settle());
  }
  int end() { return join(); }

 private:
  std::vector<WindowSpec> windows_;
};

class WindowStateOnFake : public ::testing::Test {
 protected:
  // A TempFolder that could not be created leaves an empty path, and file_ would then fall outside
  // any temporary folder.
  void SetUp() override { ASSERT_FALSE(config_.path().empty()); }

  WindowStates saved() const { return load_window_states(file_); }

  TempFolder config_;
  // Members initialise in declaration order, so config_ exists before its path is used here and in
  // file_.
  const vq::testing::ScopedEnvironmentVariable config_home_{"XDG_CONFIG_HOME", config_.str()};
  fs::path file_ = config_.path() / kIdentifier / ".window-state.json";
};

TEST_F(WindowStateOnFake, AppliesTheSavedStateWhenAWindowIsCreated) {
  // WindowGeometry's fields run x, y, width, height, maximized, visible, decorated, fullscreen,
  // the order in which found is built below.
  struct Case {
    const char* name;
    WindowGeometry saved;
    std::optional<LogicalSize> min_size;
    WindowGeometry expected;  // what the window has after its creation
  } cases[] = {
      {"as saved",
       {300, 200, 700, 500, true, true, false, false},
       std::nullopt,
       {300, 200, 700, 500, true, true, false, false}},
      {"full screen",
       {10, 20, 640, 480, false, true, true, true},
       std::nullopt,
       {10, 20, 640, 480, false, true, true, true}},
      {"position off every monitor",
       {5000, 5000, 700, 500, false, true, true, false},
       std::nullopt,
       {0, 0, 700, 500, false, true, true, false}},
      {"smaller than the minimum size",
       {300, 200, 100, 100, false, true, true, false},
       LogicalSize{400, 300},
       {300, 200, 400, 300, false, true, true, false}},
      // Saved hidden, shown all the same: nothing would bring it back.
      {"saved hidden",
       {300, 200, 700, 500, false, false, true, false},
       std::nullopt,
       {300, 200, 700, 500, false, true, true, false}},
  };
  // Each case rewrites the file and starts a fresh run, whose destructor stops its loop at the end
  // of the iteration. For example, a saved position of 5000,5000 comes back as 0,0 with the size
  // kept, and 100x100 under a minimum of 400x300 becomes 400x300 at the saved position.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(save_window_states(file_, {{"main", c.saved}}).ok());
    FakeRun run({window_spec("main", {1280, 860}, c.min_size)});
    run.builder().add_facility(make_window_state_facility());
    run.start();
    const FakeSnapshot snapshot = run.fake->snapshot();
    const FakeWindowState* main = snapshot.live("main");
    ASSERT_NE(main, nullptr);
    const WindowGeometry found{
        main->x,         main->y,       main->inner_size.width, main->inner_size.height,
        main->maximized, main->visible, main->decorated,        main->fullscreen};
    EXPECT_EQ(found, c.expected);
    // The backend logs each call as text, so "show main" in the log shows the window was shown and
    // not only marked visible.
    const bool shown =
        std::count(snapshot.operations.begin(), snapshot.operations.end(), "show main") > 0;
    EXPECT_TRUE(shown);
    EXPECT_TRUE(main->focused);
  }
}

// "old" belongs to no window of this run and must still be in the file afterwards.
TEST_F(WindowStateOnFake, SavesEveryWindowAtExitBeforeTheRunCallbackAndAppliesItNextTime) {
  const WindowGeometry old_entry{7, 8, 900, 600, false, true, true, false};
  ASSERT_TRUE(save_window_states(file_, {{"old", old_entry}}).ok());
  const WindowGeometry moved{40, 30, 1000, 700, false, true, true, false};

  // Filled from the file inside the Exit callback, so it proves the file was written before that
  // callback ran.
  WindowStates seen_by_callback;
  {
    FakeRun run({window_spec("loading", {520, 420}), window_spec("main", {1280, 860})});
    run.builder().add_facility(make_window_state_facility());
    run.builder().add_facility(std::make_unique<MoveFacility>("main", moved));
    run.start([&](const AppHandle&, const RunEvent& event) {
      if (event.kind == RunEventKind::Exit) seen_by_callback = saved();
    });
    // "loading" goes before the end; then the user closes the last window.
    auto loading = run.handle().window("loading");
    // Destroying "loading" before the end still leaves its entry: its spec size at 0,0.
    ASSERT_TRUE(loading.has_value());
    ASSERT_TRUE(loading->destroy().ok());
    ASSERT_TRUE(
        run.fake->wait_until([](const FakeSnapshot& s) { return s.live("loading") == nullptr; }));
    // Closing the last window is what ends the loop, with status 0.
    run.fake->close_window("main");
    EXPECT_EQ(run.end(), 0);
  }
  const WindowStates expected{
      {"loading", {0, 0, 520, 420, false, true, true, false}}, {"main", moved}, {"old", old_entry}};
  EXPECT_EQ(saved(), expected);
  EXPECT_EQ(seen_by_callback, expected) << "saved before the run callback saw the exit";

  // The next run gives "main" what it had.
  FakeRun next({window_spec("main", {1280, 860})});
  next.builder().add_facility(make_window_state_facility());
  next.start();
  const FakeSnapshot snapshot = next.fake->snapshot();
  const FakeWindowState* main = snapshot.live("main");
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->x, moved.x);
  EXPECT_EQ(main->y, moved.y);
  EXPECT_EQ(main->inner_size, (LogicalSize{moved.width, moved.height}));
}

TEST_F(WindowStateOnFake, ABrokenFileMeansDefaultsAndIsReplacedAtExit) {
  fs::create_directories(file_.parent_path());
  // A truncated JSON object. The window falls back to its spec size and is shown, and at exit the
  // broken file is replaced by a valid one holding the window's state.
  std::ofstream(file_) << "{\"main\": {\"x\": 300, \"y\":";
  {
    FakeRun run({window_spec("main", {1280, 860})});
    run.builder().add_facility(make_window_state_facility());
    run.start();
    EXPECT_EQ(run.fake->snapshot().live("main")->inner_size, (LogicalSize{1280, 860}));
    EXPECT_EQ(run.fake->snapshot().live("main")->visible, true);
    run.fake->choose_quit();
    EXPECT_EQ(run.end(), 0);
  }
  EXPECT_EQ(saved(), (WindowStates{{"main", {0, 0, 1280, 860, false, true, true, false}}}));
}

// A save killed half-way leaves "<file>.tmp.XXXXXX" behind; the next start
// removes those of its own file and nothing else.
TEST_F(WindowStateOnFake, LeftoverTemporaryFilesOfTheSaveAreRemovedAtStart) {
  ASSERT_TRUE(
      save_window_states(file_, {{"main", {300, 200, 700, 500, false, true, true, false}}}).ok());
  const fs::path folder = file_.parent_path();
  const std::string name = file_.filename().string();
  const auto make_file = [&](const std::string& entry) {
    std::ofstream(folder / entry) << "{\"main\": {";
  };
  // Each leftover has exactly six letters or digits after ".tmp.".
  const std::vector<std::string> leftovers = {name + ".tmp.AbC123", name + ".tmp.000000",
                                              name + ".tmp.zzzzzz"};
  // Kept are five or seven characters, a '-', an empty suffix, another file's name, and a prefixed
  // name.
  const std::vector<std::string> kept = {
      name + ".tmp.AbC12",     name + ".tmp.AbC1234", name + ".tmp.AbC-23",      name + ".tmp.",
      "other.json.tmp.AbC123", name + ".bak",         "x" + name + ".tmp.AbC123"};
  for (const auto& entry : leftovers) make_file(entry);
  for (const auto& entry : kept) make_file(entry);
  // "Folder" and "Linked" are six letters each, so these names match the pattern. They must
  // survive because they are a directory and a symlink rather than regular files.
  fs::create_directory(folder / (name + ".tmp.Folder"));
  fs::create_symlink(folder / "other.json.tmp.AbC123", folder / (name + ".tmp.Linked"));

  FakeRun run({window_spec("main", {1280, 860})});
  run.builder().add_facility(make_window_state_facility());
  run.start();
  EXPECT_EQ(run.fake->snapshot().live("main")->inner_size, (LogicalSize{700, 500}))
      << "the saved state is read";
  for (const auto& entry : leftovers) EXPECT_FALSE(fs::exists(folder / entry)) << entry;
  for (const auto& entry : kept) EXPECT_TRUE(fs::exists(folder / entry)) << entry;
  EXPECT_TRUE(fs::is_directory(folder / (name + ".tmp.Folder")));
  EXPECT_TRUE(fs::is_symlink(folder / (name + ".tmp.Linked")));
  EXPECT_TRUE(fs::exists(file_));
}

// --- single instance ------------------------------------------------------

// Each message with whether "loading" was found.
using Received = vq::testing::Recorder<std::pair<InstanceMessage, bool>>;

TEST(SingleInstanceOnFake, HandsLaterCopiesMessagesToTheCallbackWithTheApplication) {
  TempFolder folder;
  const fs::path socket = folder / "app_si.sock";
  auto received = std::make_shared<Received>();
  {
    FakeRun run({window_spec("loading", {520, 420})});
    // The socket path is given directly, so the test does not depend on a runtime folder.
    SingleInstanceSettings settings;
    settings.socket_path = socket;
    run.builder().add_facility(make_single_instance_facility(
        [received](const AppHandle& app, std::vector<std::string> arguments, std::string cwd) {
          // True only when the window is found and the callback is not on the main thread. Either
          // failure shows as false in messages[0].second.
          const bool found = app.window("loading").has_value() && !app.on_main_thread();
          received->add({{std::move(cwd), std::move(arguments)}, found});
        },
        settings));
    run.start();
    // symlink_status does not follow links, so any entry at the path counts, including a socket.
    ASSERT_TRUE(fs::exists(fs::symlink_status(socket)));

    // An argument holding a newline checks that arguments cross the socket whole.
    const InstanceMessage later{"/somewhere else", {"quillmoor", "--x", "a\nb"}};
    auto handed = start_single_instance(socket, later, [](InstanceMessage) {});
    ASSERT_TRUE(handed.ok());
    // A second start on a live socket does not become the first copy; its message goes to the
    // running application.
    EXPECT_EQ(handed->role, InstanceRole::HandedOver);
    ASSERT_TRUE(received->wait_for_count(1, 30s));
    {
      const auto messages = received->all();
      EXPECT_EQ(messages[0].first, later);
      EXPECT_TRUE(messages[0].second) << "the window was found from a worker thread";
    }
    run.fake->choose_quit();
    EXPECT_EQ(run.end(), 0);
  }
  // The application has ended: its socket is gone and a new copy would be first.
  EXPECT_FALSE(fs::exists(fs::symlink_status(socket)));
}

// Once the application's end has begun its windows are gone: a copy started
// then must not hand over to it, but wait until it has ended and be first.
// Also for a copy that started beside one that hung (and has ended since).
TEST(SingleInstanceOnFake, TakesNoHandOverOnceTheExitHasBegun) {
  // Both variants must end with the later copy as FirstCopy and no message received.
  for (const bool beside_a_hung_copy : {false, true}) {
    SCOPED_TRACE(beside_a_hung_copy ? "started beside a hung copy" : "first copy");
    TempFolder folder;
    const fs::path socket = folder / "app_si.sock";
    auto received = std::make_shared<Received>();
    std::future<Result<InstanceStart>> later;
    // Both start true, so the EXPECT_FALSE checks below fail if the Exit callback never runs.
    bool listening_at_exit = true;
    bool decided_during_exit = true;
    UniqueFd hung;
    SingleInstanceSettings settings;
    settings.socket_path = socket;
    if (beside_a_hung_copy) {
      // Holding an exclusive flock on the socket's ".life.lock" file stands for another copy that
      // hung. The 50ms options keep this variant short.
      hung = UniqueFd(
          ::open((socket.string() + ".life.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
      ASSERT_EQ(::flock(hung.get(), LOCK_EX), 0);
      settings.options.ending_copy_stop = 50ms;
      settings.options.ending_copy_margin = 50ms;
    }
    {
      FakeRun run({window_spec("loading", {520, 420})});
      run.builder().add_facility(make_single_instance_facility(
          [received](const AppHandle&, std::vector<std::string> arguments, std::string cwd) {
            received->add({{std::move(cwd), std::move(arguments)}, false});
          },
          settings));
      // Runs in the Exit event. By then the socket must be gone, and a copy started now must still
      // be undecided after 300ms: it neither hands over nor becomes first while the exit runs.
      run.start([&](const AppHandle&, const RunEvent& event) {
        if (event.kind != RunEventKind::Exit) return;
        // Where the program stops its Orvanta.
        listening_at_exit = fs::exists(fs::symlink_status(socket));
        later = std::async(std::launch::async, [socket] {
          SingleInstanceOptions options;
          // Long enough that the later copy would still be waiting rather than timing out when the
          // application finishes ending.
          options.ending_copy_stop = 60s;
          return start_single_instance(
              socket, {"/later", {"later"}}, [](InstanceMessage) {}, options);
        });
        decided_during_exit = later.wait_for(300ms) == std::future_status::ready;
      });
      ASSERT_TRUE(fs::exists(fs::symlink_status(socket)));
      // Releases the lock before quitting, so the later copy can decide once this run has ended.
      hung.reset();  // the hung copy has ended
      run.fake->choose_quit();
      EXPECT_EQ(run.end(), 0);
    }
    EXPECT_FALSE(listening_at_exit);
    EXPECT_FALSE(decided_during_exit);
    // Waits for the later copy, which decides only after run.end() has returned.
    auto started = later.get();
    ASSERT_TRUE(started.ok()) << started.error().message;
    EXPECT_EQ(started->role, InstanceRole::FirstCopy);
    EXPECT_TRUE(received->all().empty());
  }
}

}  // namespace
}  // namespace vq::shell
