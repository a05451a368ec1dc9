#include "src/windows/windows.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/shell/fake/fake_backend.h"
#include "src/system/test_system.h"
#include "tests/shell/test_context.h"
#include "tests/support/fake_app.h"
#include "tests/support/temp_files.h"
#include "tests/support/urls.h"
#include "tests/support/wait.h"

#ifndef VQ_RECORDING_OPENER
#error "VQ_RECORDING_OPENER must name the recording stand-in opener"
#endif

namespace vq::windows {
namespace {

using namespace std::chrono_literals;
using vq::testing::parsed;

// The recording opener writes here. Set before main, so before any thread.
const std::string kOpenerLog =
    (std::filesystem::temp_directory_path() / ("vq-opener-" + std::to_string(::getpid()) + ".log"))
        .string();
const bool kOpenerLogSet = [] { return ::setenv("VQ_OPENER_LOG", kOpenerLog.c_str(), 1) == 0; }();

// An opener queue whose opener is the recording one.
std::shared_ptr<OpenerQueue> recording_openers() {
  return std::make_shared<OpenerQueue>(std::make_shared<const TestSystem>(
      TestSystemSettings{.opener_program = VQ_RECORDING_OPENER}));
}

std::string take_opener_log() {
  std::string text = vq::testing::read_file(kOpenerLog);
  std::filesystem::remove(kOpenerLog);
  return text;
}

TEST(AllowNavigation, LetsThroughWebPagesAndTheApplicationsOwnPages) {
  const std::pair<const char*, bool> cases[] = {
      {"http://127.0.0.1:4000/", true},
      {"https://example.com/elsewhere", true},
      {"HTTPS://EXAMPLE.COM/", true},
      {"quillmoor://localhost/index.html#error=%7B%7D", true},
      {"mailto:someone@example.com", false},
      {"file:///etc/passwd", false},
      {"data:text/html,hi", false},
      {"javascript:alert(1)", false},
      {"about:blank", false},
      {"ftp://example.com/", false},
      {"httpx://example.com/", false},
  };
  for (const auto& [text, allowed] : cases)
    EXPECT_EQ(allow_navigation(parsed(text)), allowed) << text;
}

// Polls the recording opener's log until it reads `expected` (a generous
// bound that only a hang would break); gives what it read last.
std::string wait_for_opener_log(const std::string& expected) {
  return vq::testing::read_until([] { return vq::testing::read_file(kOpenerLog); },
                                 [&](const std::string& text) { return text == expected; }, 20s);
}

TEST(HandleNewWindow, HandsWebAndMailLinksToTheOpenerAndAlwaysDenies) {
  ASSERT_TRUE(kOpenerLogSet);
  const std::string null_streams = " streams /dev/null /dev/null /dev/null\nended\n";
  const std::pair<const char*, std::string> cases[] = {
      {"file:///etc/passwd", ""},
      {"https://nodejs.org/en/download", "open [https://nodejs.org/en/download]" + null_streams},
      {"javascript:alert(1)", ""},
      {"HTTP://Example.COM/a b?q=1", "open [http://example.com/a%20b?q=1]" + null_streams},
      {"data:text/plain,x", ""},
      {"mailto:someone@example.com", "open [mailto:someone@example.com]" + null_streams},
      {"quillmoor://localhost/index.html", ""},
      {"ftp://example.com/", ""},
  };
  const auto openers = recording_openers();
  take_opener_log();
  for (const auto& [text, log] : cases) {
    EXPECT_EQ(handle_new_window(*openers, parsed(text), shell::WindowFeatures{1, 2, 300, 400}),
              shell::NewWindowAnswer::Deny)
        << text;
    // The opener runs on its own; each case waits for it to end. A dropped
    // scheme that reached the opener all the same shows up in a later case.
    EXPECT_EQ(wait_for_opener_log(log), log) << text;
    take_opener_log();
  }
}

// An application on the in-memory backend with "loading" open.
class WindowsHarness : public vq::testing::FakeLoop {
 public:
  WindowsHarness() {
    builder().setup([openers = openers](const shell::AppHandle& app) -> Result<void> {
      shell::WindowSpec loading;
      loading.label = "loading";
      loading.content = shell::WindowContent::app_asset("index.html");
      loading.new_window_handler = new_window_handler(openers);
      auto window = app.build_window(std::move(loading));
      return window ? success() : window.take_error();
    });
    EXPECT_TRUE(build(shell::testing::make_context()).ok());
    start();
    EXPECT_TRUE(fake->wait_until(
        [](const shell::FakeSnapshot& s) { return s.live("loading") != nullptr; }));
  }
  ~WindowsHarness() { stop(); }  // the loop ends before the openers go
  // Runs work on the main thread and waits until it and what it queued
  // have been carried out.
  void run_on_main_thread(std::function<void(const shell::AppHandle&)> work) {
    const auto app = handle();
    ASSERT_TRUE(app.post([app, work = std::move(work)] { work(app); }).ok());
    ASSERT_TRUE(fake->settle());
  }
  // Runs open_main_window on the main thread, as the launcher posts it.
  void open_main(const std::string& link) {
    run_on_main_thread([link = parsed(link), openers = openers](const shell::AppHandle& app) {
      open_main_window(app, link, openers);
    });
  }

  std::shared_ptr<OpenerQueue> openers = recording_openers();
};

TEST(OpenMainWindow, ASecondCallChangesNothingAndDestroysNothing) {
  WindowsHarness harness;
  harness.open_main("http://127.0.0.1:4000/");
  ASSERT_TRUE(harness.fake->wait_until(
      [](const shell::FakeSnapshot& s) { return s.live("loading") == nullptr; }));
  // A window "loading" exists again beside "main".
  harness.run_on_main_thread([](const shell::AppHandle& app) {
    shell::WindowSpec loading;
    loading.label = "loading";
    (void)app.build_window(std::move(loading));
  });
  const auto before = harness.fake->snapshot();
  ASSERT_NE(before.live("loading"), nullptr);

  harness.open_main("http://127.0.0.1:5000/");
  const auto after = harness.fake->snapshot();
  EXPECT_EQ(after.operations, before.operations);
  EXPECT_NE(after.live("loading"), nullptr);
  EXPECT_EQ(after.live("main")->content_url, "http://127.0.0.1:4000/");
}

TEST(OpenMainWindow, MainFiltersNavigationsAndSendsNewWindowsOutside) {
  WindowsHarness harness;
  harness.open_main("http://127.0.0.1:4000/");
  auto& fake = *harness.fake;
  EXPECT_EQ(fake.simulate_navigation("main", "https://example.com/"), true);
  EXPECT_EQ(fake.simulate_navigation("main", "quillmoor://localhost/index.html#error=x"), true);
  EXPECT_EQ(fake.simulate_navigation("main", "mailto:someone@example.com"), false);
  EXPECT_EQ(fake.simulate_navigation("main", "file:///etc/passwd"), false);

  take_opener_log();
  EXPECT_EQ(fake.simulate_new_window("main", "file:///etc/passwd"), shell::NewWindowAnswer::Deny);
  EXPECT_EQ(fake.simulate_new_window("main", "https://example.com/new"),
            shell::NewWindowAnswer::Deny);
  const std::string opened =
      "open [https://example.com/new] streams /dev/null /dev/null /dev/null\nended\n";
  EXPECT_EQ(wait_for_opener_log(opened), opened);
  take_opener_log();
  EXPECT_EQ(fake.snapshot().windows.size(), 2u);  // no popup was opened
}

}  // namespace
}  // namespace vq::windows
