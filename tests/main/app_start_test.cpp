// Start-up pieces of the application on the window shell's test double:
// the program path rule, the setup step's loading window, single-instance
// focus, the run callback and a failed build.

#include <stdlib.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/shell/fake/fake_backend.h"
#include "platform/shell/shell.h"
#include "src/launcher/launcher_state.h"
#include "src/main/shell_main.h"
#include "src/system/real_system.h"
#include "src/system/test_system.h"
#include "tests/shell/test_context.h"
#include "tests/support/fake_app.h"

namespace vq::app {
namespace {

struct PathCase {
  const char* name;
  const char* value;  // null: unset
  std::optional<std::string> expected;
};

TEST(ProgramPath, FromTheEnvironmentUntrimmedUnlessBlankOrInvalid) {
  // Only blank values, including Unicode white space, and values that are not UTF-8 are refused.
  // Anything else comes back unchanged: trailing space, relative paths and files that do not
  // exist.
  const PathCase cases[] = {
      {"unset", nullptr, std::nullopt},
      {"empty", "", std::nullopt},
      {"spaces and tabs", " \t  ", std::nullopt},
      {"unicode white space only", "\xE3\x80\x80\xC2\xA0", std::nullopt},
      {"not valid UTF-8", "/opt/agents\xFF.js", std::nullopt},
      {"trailing space kept", "/opt/my agents.js ", "/opt/my agents.js "},
      {"relative kept as is", "agents/main.js", "agents/main.js"},
      {"missing file still taken", "/nonexistent/agents.js", "/nonexistent/agents.js"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(program_path_from_environment(c.value), c.expected) << c.name;
  }
}

// An application on the test double whose setup step opens the windows a
// test asks for, run on its own thread.
class FakeApp : public vq::testing::FakeLoop {
 public:
  // Setup is installed before build, and build must succeed before start. The windows setup asks
  // for appear only once the loop runs.
  explicit FakeApp(std::function<Result<void>(const shell::AppHandle&)> setup) {
    builder().setup(std::move(setup));
    EXPECT_TRUE(build(shell::testing::make_context()).ok());
    start();
  }
  // Exposes the fake backend the loop was built on, for driving windows and inspecting what was
  // requested.
  shell::FakeBackend& backend() { return *fake; }
};

shell::WindowSpec plain_window(std::string label) {
  shell::WindowSpec spec;
  spec.label = std::move(label);
  spec.content = shell::WindowContent::app_asset("index.html");
  return spec;
}

// Keeps the operations from index `from` onward whose text ends in a space and then label. For
// label main this keeps focus main but not focus loading, nor an operation on xmain; the size
// check keeps the index of that space in range.
std::vector<std::string> requests_for(const shell::FakeSnapshot& snapshot, const std::string& label,
                                      size_t from) {
  std::vector<std::string> out;
  for (size_t i = from; i < snapshot.operations.size(); ++i) {
    const std::string& op = snapshot.operations[i];
    if (op.size() > label.size() &&
        op.compare(op.size() - label.size(), label.size(), label) == 0 &&
        op[op.size() - label.size() - 1] == ' ') {
      out.push_back(op);
    }
  }
  return out;
}

TEST(FocusExistingWindow, BringsMainForwardInOrderElseLoadingElseNothing) {
  FakeApp app([](const shell::AppHandle& handle) -> Result<void> {
    if (auto w = handle.build_window(plain_window("loading")); !w) return w.take_error();
    if (auto w = handle.build_window(plain_window("main")); !w) return w.take_error();
    return success();
  });
  auto& backend = app.backend();
  ASSERT_TRUE(backend.wait_until([](const auto& s) { return s.live("main") != nullptr; }));
  // Minimizing main first makes the unminimize request show up among the later operations.
  ASSERT_TRUE(backend.minimize("main"));
  ASSERT_TRUE(backend.settle());

  // From another thread, as the single-instance facility calls it.
  size_t before = backend.snapshot().operations.size();
  std::thread([&] { focus_existing_window(app.handle(), {"velmora-quillmoor", "x"}, "/"); }).join();
  // settle lets the backend apply the requests queued from the other thread before the snapshot is
  // taken.
  ASSERT_TRUE(backend.settle());
  auto snapshot = backend.snapshot();
  // Unminimize, then show, then focus, all on main and none on loading.
  EXPECT_EQ(requests_for(snapshot, "main", before),
            (std::vector<std::string>{"unminimize main", "show main", "focus main"}));
  EXPECT_TRUE(requests_for(snapshot, "loading", before).empty());
  EXPECT_FALSE(snapshot.live("main")->minimized);
  EXPECT_TRUE(snapshot.live("main")->focused);

  // Without "main", "loading" comes forward.
  ASSERT_TRUE(app.handle().window("main")->destroy().ok());
  ASSERT_TRUE(backend.wait_until([](const auto& s) { return s.live("main") == nullptr; }));
  // The core forgets the window only after the backend has let it go.
  ASSERT_TRUE(backend.settle());
  // Once main is gone from the handle, focusing falls back to loading.
  ASSERT_FALSE(app.handle().window("main").has_value());
  before = backend.snapshot().operations.size();
  std::thread([&] { focus_existing_window(app.handle(), {}, ""); }).join();
  ASSERT_TRUE(backend.settle());
  EXPECT_EQ(requests_for(backend.snapshot(), "loading", before),
            (std::vector<std::string>{"unminimize loading", "show loading", "focus loading"}));

  // With neither, nothing happens.
  ASSERT_TRUE(app.handle().window("loading")->destroy().ok());
  ASSERT_TRUE(backend.wait_until([](const auto& s) { return s.live("loading") == nullptr; }));
  // With neither window left, the call must return without a request or a failure; here it runs on
  // the test thread.
  focus_existing_window(app.handle(), {}, "");
}

TEST(RunEvents, OnlyTheExitEventStopsTheOrvanta) {
  launcher::LauncherState state;
  const auto system = std::make_shared<const TestSystem>();
  windows::OpenerQueue openers(system);
  FakeApp app([](const shell::AppHandle&) { return success(); });
  // Ready, ExitRequested, WindowCloseRequested and WindowDestroyed each leave the state not
  // quitting. Only Exit, even with an empty label, sets it.
  for (auto kind :
       {shell::RunEventKind::Ready, shell::RunEventKind::ExitRequested,
        shell::RunEventKind::WindowCloseRequested, shell::RunEventKind::WindowDestroyed}) {
    handle_run_event(state, openers, *system, app.handle(), shell::RunEvent{kind, "main"});
    EXPECT_FALSE(state.quitting());
  }
  handle_run_event(state, openers, *system, app.handle(),
                   shell::RunEvent{shell::RunEventKind::Exit, ""});
  EXPECT_TRUE(state.quitting());
}

TEST(SetupStep, OpensTheLoadingWindowAndShowsAMissingProgramOnIt) {
  // A program path with a trailing space that names nothing: setup succeeds,
  // then the launcher shows the missing-file page on the loading page's URL.
  ::setenv("VL_AGENTS_SCRIPT", "/nonexistent/agents.js ", 1);
  ::setenv("SHELL", "", 1);  // no login-shell probe
  auto state = std::make_shared<launcher::LauncherState>();
  // This machine's system: the variables above and its Node.js.
  std::shared_ptr<const System> system = std::make_shared<const RealSystem>();
  auto openers = std::make_shared<windows::OpenerQueue>(std::make_shared<const TestSystem>());
  // Setup gets the real system, which reads the variables set above, while the openers use a test
  // system of their own.
  FakeApp app([state, system, openers](const shell::AppHandle& handle) {
    return setup_shell(handle, state, system, openers);
  });
  auto& backend = app.backend();
  // Waits until the loading window's URL carries an error fragment. VL_AGENTS_SCRIPT is unset only
  // then, so setup has read it and other tests do not see it.
  ASSERT_TRUE(backend.wait_until([](const auto& s) {
    const auto* w = s.live("loading");
    return w && w->content_url.find("#error=") != std::string::npos;
  }));
  ::unsetenv("VL_AGENTS_SCRIPT");

  const auto snapshot = backend.snapshot();
  const auto* loading = snapshot.live("loading");
  EXPECT_EQ(loading->title, "Velmora Quillmoor");
  EXPECT_EQ(loading->inner_size, (shell::LogicalSize{520, 420}));
  EXPECT_EQ(loading->resizable, shell::Resizable::No);
  EXPECT_EQ(loading->placement, shell::Placement::Centered);
  EXPECT_FALSE(loading->min_inner_size.has_value());
  const std::string prefix = "quillmoor://localhost/index.html#error=";
  // The URL must begin with the app's scheme and loading page, with the error text after #error=.
  // The program path keeps its trailing space, which appears as %20 before the period.
  ASSERT_EQ(loading->content_url.rfind(prefix, 0), 0u) << loading->content_url;
  // "Expected it at /nonexistent/agents.js . Reinstall Quillmoor." percent-encoded.
  EXPECT_NE(loading->content_url.find("Expected%20it%20at%20%2Fnonexistent%2Fagents.js%20."),
            std::string::npos)
      << loading->content_url;
  // No main window opens when the program is missing.
  EXPECT_EQ(snapshot.live("main"), nullptr);
}

TEST(ShellMain, AFailedBuildEndsWithStatus101AndTheReason) {
  auto backend = std::make_shared<shell::FakeBackend>();
  // Connecting fails with this reason. shell_main is expected to print it after its own prefix on
  // stderr and return 101.
  backend->fail_connect("cannot open display: :99");
  ::testing::internal::CaptureStderr();
  const int status = shell_main(shell::Builder(backend));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 101);
  EXPECT_NE(err.find("failed to build Velmora Quillmoor: cannot open display: :99"),
            std::string::npos)
      << err;
}

}  // namespace
}  // namespace vq::app
