// The window-state facility on the real GTK backend, under a private X
// display with a window manager and under a headless Wayland compositor:
// what one run saves, the next one applies, and a run without changes saves
// the same file again. Each run is a gtk_state_probe process; on X11 the
// window is moved, resized and maximized through the window manager, as a
// user would (no program outside the compositor can do that on Wayland).

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/shell/facilities/window_state_file.h"
#include "tests/facilities/child_process.h"
#include "tests/support/display.h"
#include "tests/support/environment.h"
#include "tests/support/temp_files.h"
#include "tests/support/wait.h"

namespace vq::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vq::testing::ChildProcess;
using vq::testing::on_wayland;
using vq::testing::TempFolder;

constexpr const char* kTitle = "Quillmoor window state probe";

struct Report {
  bool gone = true;
  WindowGeometry geometry;
};

std::string describe(const Report& r) {
  if (r.gone) return "no report";
  const WindowGeometry& g = r.geometry;
  return "at " + std::to_string(g.x) + "," + std::to_string(g.y) + " size " +
         std::to_string(g.width) + "x" + std::to_string(g.height) +
         (g.maximized ? " maximized" : "") + (g.visible ? "" : " hidden");
}

// Runs a tool to its end; its first line of output and its exit status.
std::pair<std::string, int> run_tool(const std::vector<std::string>& command) {
  ChildProcess tool(command, {});
  std::string line = tool.read_line();
  return {line, tool.wait_exit()};
}

class Probe {
 public:
  Probe() : process_({VQ_GTK_STATE_PROBE, kTitle}, {}) {}

  bool ready() { return process_.read_line() == "ready"; }

  Report report() {
    process_.send_line("report");
    std::istringstream words(process_.read_line());
    std::string word;
    Report r;
    words >> word;
    int maximized = 0, visible = 0;
    if (word == "main" && words >> r.geometry.x >> r.geometry.y >> r.geometry.width >>
                              r.geometry.height >> maximized >> visible) {
      r.gone = false;
      r.geometry.maximized = maximized != 0;
      r.geometry.visible = visible != 0;
    }
    return r;
  }

  // Reports until `condition` holds (the window manager works in its own
  // time); the last report.
  template <class Condition>
  Report report_until(Condition condition) {
    return vq::testing::read_until([this] { return report(); }, condition, 15s, 50ms);
  }

  // The same report three times in a row: the window manager is done.
  Report settled_report() {
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    Report last = report();
    int same = 1;
    while (same < 3 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(100ms);
      const Report next = report();
      same = next.gone == last.gone && next.geometry == last.geometry ? same + 1 : 1;
      last = next;
    }
    return last;
  }

  // innerWidth x innerHeight of the page in the window.
  std::pair<int, int> page_size() {
    process_.send_line("page");
    std::istringstream words(process_.read_line());
    std::string word;
    std::pair<int, int> size{-1, -1};
    if (words >> word && word == "page") words >> size.first >> size.second;
    return size;
  }

  // The page's size once it is `expected` (the web process learns of a new
  // size in its own time), or the last one read.
  std::pair<int, int> page_size_once(std::pair<int, int> expected) {
    return vq::testing::read_until(
        [this] { return page_size(); },
        [&](const std::pair<int, int>& size) { return size == expected; }, 15s, 50ms);
  }

  void maximize() { process_.send_line("maximize"); }

  // The X window id of the mapped window, "" if none is mapped.
  std::string mapped_window() {
    return run_tool({"xdotool", "search", "--sync", "--onlyvisible", "--name", kTitle}).first;
  }

  int quit() {
    process_.send_line("quit");
    return process_.wait_exit();
  }

 private:
  ChildProcess process_;
};

// "W x H" of the X window with this id (the window as the window manager
// sees it: the page and the menu bar).
std::string x_window_size(const std::string& window) {
  ChildProcess tool({"xdotool", "getwindowgeometry", window}, {});
  std::string line, size;
  while (!(line = tool.read_line()).empty()) {
    if (line.find("Geometry: ") != std::string::npos) size = line.substr(line.find(": ") + 2);
  }
  tool.wait_exit();
  return size;
}

class GtkWindowState : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(config_.path().empty());
    ::signal(SIGPIPE, SIG_IGN);
  }

  WindowStates saved() const { return load_window_states(file_); }

  TempFolder config_;
  const vq::testing::ScopedEnvironmentVariable config_home_{"XDG_CONFIG_HOME", config_.str()};
  const fs::path file_ = config_.path() / "org.example.quillmoor-test" / ".window-state.json";
};

// The user sizes the window (page and menu bar) through the window manager;
// the page's size is saved, and the next run gives the page that size again
// inside a window of the size the user made.
TEST_F(GtkWindowState, SizeAndPositionOfOneRunAreAppliedInTheNext) {
  if (on_wayland()) GTEST_SKIP() << "only the compositor moves and sizes windows on Wayland";
  WindowGeometry placed;
  {
    Probe first;
    ASSERT_TRUE(first.ready());
    const std::string window = first.mapped_window();
    ASSERT_FALSE(window.empty());
    ASSERT_EQ(run_tool({"xdotool", "windowsize", window, "900", "650"}).second, 0);
    ASSERT_EQ(run_tool({"xdotool", "windowmove", window, "120", "90"}).second, 0);
    const Report moved = first.report_until([](const Report& r) {
      return !r.gone && r.geometry.width == 900 && r.geometry.height > 600 &&
             r.geometry.height < 650 && std::abs(r.geometry.x - 120) <= 40 &&
             std::abs(r.geometry.y - 90) <= 40;
    });
    ASSERT_FALSE(moved.gone);
    ASSERT_EQ(moved.geometry.width, 900) << describe(moved);
    // The menu bar takes its share of the window.
    ASSERT_GT(moved.geometry.height, 600) << describe(moved);
    ASSERT_LT(moved.geometry.height, 650) << describe(moved);
    placed = moved.geometry;
    EXPECT_EQ(first.page_size_once({placed.width, placed.height}),
              std::make_pair(placed.width, placed.height));
    EXPECT_EQ(first.quit(), 0);
  }
  const WindowStates after_first = saved();
  ASSERT_EQ(after_first.count("main"), 1u);
  EXPECT_EQ(after_first.at("main").x, placed.x);
  EXPECT_EQ(after_first.at("main").y, placed.y);
  EXPECT_EQ(after_first.at("main").width, placed.width);
  EXPECT_EQ(after_first.at("main").height, placed.height);
  EXPECT_FALSE(after_first.at("main").maximized);
  EXPECT_TRUE(after_first.at("main").visible);

  Probe second;
  ASSERT_TRUE(second.ready());
  const std::string window = second.mapped_window();
  ASSERT_FALSE(window.empty());
  const Report again = second.report_until([&](const Report& r) {
    return !r.gone && r.geometry.x == placed.x && r.geometry.y == placed.y &&
           r.geometry.width == placed.width && r.geometry.height == placed.height;
  });
  EXPECT_EQ(again.geometry.x, placed.x) << describe(again);
  EXPECT_EQ(again.geometry.y, placed.y);
  EXPECT_EQ(again.geometry.width, placed.width);
  EXPECT_EQ(again.geometry.height, placed.height);
  EXPECT_EQ(second.page_size_once({placed.width, placed.height}),
            std::make_pair(placed.width, placed.height));
  EXPECT_EQ(x_window_size(window), "900x650");
  EXPECT_EQ(second.quit(), 0);
}

TEST_F(GtkWindowState, AMaximizedWindowComesBackMaximizedAndRestoresToItsNormalSize) {
  if (on_wayland()) GTEST_SKIP() << "only the compositor maximizes windows on Wayland";
  {
    Probe first;
    ASSERT_TRUE(first.ready());
    const std::string window = first.mapped_window();
    ASSERT_FALSE(window.empty());
    // The window manager ignores a maximize request for a window it has not
    // taken over yet: wait until it has framed the window.
    vq::testing::wait_until(
        [&] {
          return run_tool({"xprop", "-id", window, "_NET_FRAME_EXTENTS"}).first.find('=') !=
                 std::string::npos;
        },
        15s, 50ms);
    ASSERT_EQ(
        run_tool({"wmctrl", "-i", "-r", window, "-b", "add,maximized_vert,maximized_horz"}).second,
        0);
    // The state flag may come before the new size.
    const Report maximized = first.report_until(
        [](const Report& r) { return r.geometry.maximized && r.geometry.width > 800; });
    ASSERT_TRUE(maximized.geometry.maximized) << describe(maximized);
    EXPECT_GT(maximized.geometry.width, 800) << describe(maximized);
    EXPECT_EQ(first.quit(), 0);
  }
  const WindowStates after_first = saved();
  ASSERT_EQ(after_first.count("main"), 1u);
  EXPECT_TRUE(after_first.at("main").maximized);
  // The normal size is kept, not the maximized one.
  EXPECT_EQ(after_first.at("main").width, 800);
  EXPECT_EQ(after_first.at("main").height, 600);

  Probe second;
  ASSERT_TRUE(second.ready());
  const std::string window = second.mapped_window();
  ASSERT_FALSE(window.empty());
  const Report restored_maximized =
      second.report_until([](const Report& r) { return r.geometry.maximized; });
  EXPECT_TRUE(restored_maximized.geometry.maximized) << describe(restored_maximized);
  ASSERT_EQ(
      run_tool({"wmctrl", "-i", "-r", window, "-b", "remove,maximized_vert,maximized_horz"}).second,
      0);
  const Report restored = second.report_until([](const Report& r) {
    return !r.geometry.maximized && r.geometry.width == 800 && r.geometry.height == 600;
  });
  EXPECT_FALSE(restored.geometry.maximized) << describe(restored);
  EXPECT_EQ(restored.geometry.width, 800) << describe(restored);
  EXPECT_EQ(restored.geometry.height, 600) << describe(restored);
  EXPECT_EQ(second.quit(), 0);
}

// The window manager may pull a window placed off the screen back onto it,
// but only to the nearest edge: a window whose saved position was ignored is
// placed where the window manager puts a new window.
TEST_F(GtkWindowState, ASavedPositionOffEveryMonitorIsNotApplied) {
  if (on_wayland()) GTEST_SKIP() << "Wayland places every window itself";
  WindowGeometry where_new_windows_go;
  {
    Probe fresh;
    ASSERT_TRUE(fresh.ready());
    ASSERT_FALSE(fresh.mapped_window().empty());
    const Report placed = fresh.settled_report();
    ASSERT_FALSE(placed.gone);
    where_new_windows_go = placed.geometry;
    EXPECT_EQ(fresh.quit(), 0);
  }
  // The display is 1600 x 1200 (tests/support/with-display.sh).
  ASSERT_TRUE(
      save_window_states(file_, {{"main", {5000, 4000, 800, 600, false, true, true, false}}}).ok());
  Probe probe;
  ASSERT_TRUE(probe.ready());
  ASSERT_FALSE(probe.mapped_window().empty());
  const Report placed = probe.settled_report();
  ASSERT_FALSE(placed.gone);
  EXPECT_EQ(placed.geometry.x, where_new_windows_go.x);
  EXPECT_EQ(placed.geometry.y, where_new_windows_go.y);
  EXPECT_EQ(probe.quit(), 0);
}

// Nothing on this desktop would bring back a window started hidden, so a
// saved "visible": false is not applied; the file keeps the field.
TEST_F(GtkWindowState, AWindowSavedHiddenIsShownAllTheSame) {
  ASSERT_TRUE(
      save_window_states(file_, {{"main", {100, 100, 700, 500, false, false, true, false}}}).ok());
  Probe probe;
  ASSERT_TRUE(probe.ready());
  if (!on_wayland()) {
    EXPECT_FALSE(probe.mapped_window().empty());
  }
  const Report report = probe.report();
  ASSERT_FALSE(report.gone);
  EXPECT_TRUE(report.geometry.visible);
  EXPECT_EQ(probe.quit(), 0);
  ASSERT_EQ(saved().count("main"), 1u);
  EXPECT_TRUE(saved().at("main").visible);
  EXPECT_NE(vq::testing::read_file(file_).find("\"visible\": true"), std::string::npos);
}

// Restored, then saved again without a change by the user: the same file,
// byte for byte, however many runs, from whatever state was saved. Where a
// display restores the whole saved state, that is the file the runs started
// from; otherwise (nothing saved, or a position the window manager chose) it
// is the file of the first run.
TEST_F(GtkWindowState, RunsWithoutChangesSaveTheSameFile) {
  const bool wayland = on_wayland();
  const WindowGeometry normal{120, 90, 700, 500, false, true, true, false};
  WindowGeometry maximized = normal;
  maximized.maximized = true;
  WindowGeometry no_position = normal;
  no_position.x = no_position.y = 0;
  no_position.has_position = false;
  struct Case {
    const char* name;
    std::optional<WindowGeometry> start;
    bool start_is_kept;
  } cases[] = {
      {"nothing saved", std::nullopt, false},
      {"a normal window", normal, true},
      {"a maximized window", maximized, true},
      // Wayland keeps the position unknown; an X11 window manager places
      // the window and the next runs keep that place.
      {"no position saved", no_position, wayland},
  };
  constexpr int kRuns = 3;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(config_.path() / "org.example.quillmoor-test");
    std::string expected;
    if (c.start) {
      ASSERT_TRUE(save_window_states(file_, {{"main", *c.start}}).ok());
      if (c.start_is_kept) expected = vq::testing::read_file(file_);
    }
    for (int run = 1; run <= kRuns; ++run) {
      SCOPED_TRACE("run " + std::to_string(run));
      Probe probe;
      ASSERT_TRUE(probe.ready());
      const bool should_be_maximized = c.start && c.start->maximized;
      const Report settled = probe.report_until(
          [&](const Report& r) { return !r.gone && r.geometry.maximized == should_be_maximized; });
      ASSERT_EQ(settled.geometry.maximized, should_be_maximized) << describe(settled);
      const Report report = probe.settled_report();
      if (c.start && !should_be_maximized) {
        // The page gets the saved size.
        EXPECT_EQ(report.geometry.width, c.start->width) << describe(report);
        EXPECT_EQ(report.geometry.height, c.start->height) << describe(report);
        EXPECT_EQ(probe.page_size_once({c.start->width, c.start->height}),
                  std::make_pair(c.start->width, c.start->height));
      }
      EXPECT_EQ(probe.quit(), 0);
      const std::string now = vq::testing::read_file(file_);
      ASSERT_FALSE(now.empty());
      if (expected.empty()) expected = now;
      EXPECT_EQ(now, expected);
    }
    const WindowStates last = saved();
    ASSERT_EQ(last.count("main"), 1u);
    // Wayland never tells a position: none is saved that was not known.
    if (wayland) {
      EXPECT_EQ(last.at("main").has_position, c.start && c.start->has_position);
    }
  }
}

// On Wayland, where nothing outside the program can maximize a window, the
// program does: the next runs come back maximized and keep the normal size.
TEST_F(GtkWindowState, MaximizedInOneRunAndKeptByTheNext) {
  if (!on_wayland()) GTEST_SKIP() << "on X11 the window manager maximizes (test above)";
  {
    Probe first;
    ASSERT_TRUE(first.ready());
    first.maximize();
    const Report maximized = first.report_until(
        [](const Report& r) { return r.geometry.maximized && r.geometry.width > 800; });
    ASSERT_TRUE(maximized.geometry.maximized) << describe(maximized);
    EXPECT_EQ(first.quit(), 0);
  }
  const std::string after_first = vq::testing::read_file(file_);
  ASSERT_EQ(saved().count("main"), 1u);
  EXPECT_TRUE(saved().at("main").maximized);
  EXPECT_EQ(saved().at("main").width, 800);
  EXPECT_EQ(saved().at("main").height, 600);
  for (int run = 2; run <= 3; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    Probe probe;
    ASSERT_TRUE(probe.ready());
    const Report again = probe.report_until([](const Report& r) { return r.geometry.maximized; });
    EXPECT_TRUE(again.geometry.maximized) << describe(again);
    (void)probe.settled_report();
    EXPECT_EQ(probe.quit(), 0);
    EXPECT_EQ(vq::testing::read_file(file_), after_first);
  }
}

}  // namespace
}  // namespace vq::shell
