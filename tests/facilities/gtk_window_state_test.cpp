// The window-state facility on the real GTK backend, under a private X
// display with a window manager: what one run saves, the next one applies.
// Each run is a gtk_state_probe process; the window is moved, resized and
// maximized through the window manager, as a user would.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/shell/facilities/window_state_file.h"
#include "tests/facilities/child_process.h"
#include "tests/support/temp_files.h"

namespace vq::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vq::testing::ChildProcess;
using vq::testing::TempFolder;

constexpr const char* kTitle = "Quillmoor window state probe";

struct Report {
  bool gone = true;
  WindowGeometry geometry;
};

std::string describe(const Report& r) {
  if (r.gone) return "no report";
  const WindowGeometry& g = r.geometry;
  return "at " + std::to_string(g.x) + "," + std::to_string(g.y) + " size " + std::to_string(g.width) +
         "x" + std::to_string(g.height) + (g.maximized ? " maximized" : "") + (g.visible ? "" : " hidden");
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
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    Report r = report();
    while (!condition(r) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(50ms);
      r = report();
    }
    return r;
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

class GtkWindowState : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(config_.path().empty());
    ::signal(SIGPIPE, SIG_IGN);
    ::setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
  }

  WindowStates saved() const { return load_window_states(file_); }

  TempFolder config_;
  const fs::path file_ = config_.path() / "org.example.quillmoor-test" / ".window-state.json";
};

TEST_F(GtkWindowState, SizeAndPositionOfOneRunAreAppliedInTheNext) {
  WindowGeometry placed;
  {
    Probe first;
    ASSERT_TRUE(first.ready());
    const std::string window = first.mapped_window();
    ASSERT_FALSE(window.empty());
    ASSERT_EQ(run_tool({"xdotool", "windowsize", window, "900", "650"}).second, 0);
    ASSERT_EQ(run_tool({"xdotool", "windowmove", window, "120", "90"}).second, 0);
    const Report moved = first.report_until([](const Report& r) {
      return !r.gone && r.geometry.width == 900 && r.geometry.height == 650 &&
             std::abs(r.geometry.x - 120) <= 40 && std::abs(r.geometry.y - 90) <= 40;
    });
    ASSERT_FALSE(moved.gone);
    ASSERT_EQ(moved.geometry.width, 900) << describe(moved);
    ASSERT_EQ(moved.geometry.height, 650) << describe(moved);
    placed = moved.geometry;
    EXPECT_EQ(first.quit(), 0);
  }
  const WindowStates after_first = saved();
  ASSERT_EQ(after_first.count("main"), 1u);
  EXPECT_EQ(after_first.at("main").x, placed.x);
  EXPECT_EQ(after_first.at("main").y, placed.y);
  EXPECT_EQ(after_first.at("main").width, 900);
  EXPECT_EQ(after_first.at("main").height, 650);
  EXPECT_FALSE(after_first.at("main").maximized);
  EXPECT_TRUE(after_first.at("main").visible);

  Probe second;
  ASSERT_TRUE(second.ready());
  ASSERT_FALSE(second.mapped_window().empty());
  const Report again = second.report_until([&](const Report& r) {
    return !r.gone && r.geometry.x == placed.x && r.geometry.y == placed.y &&
           r.geometry.width == 900 && r.geometry.height == 650;
  });
  EXPECT_EQ(again.geometry.x, placed.x) << describe(again);
  EXPECT_EQ(again.geometry.y, placed.y);
  EXPECT_EQ(again.geometry.width, 900);
  EXPECT_EQ(again.geometry.height, 650);
  EXPECT_EQ(second.quit(), 0);
}

TEST_F(GtkWindowState, AMaximizedWindowComesBackMaximizedAndRestoresToItsNormalSize) {
  {
    Probe first;
    ASSERT_TRUE(first.ready());
    const std::string window = first.mapped_window();
    ASSERT_FALSE(window.empty());
    ASSERT_EQ(run_tool({"wmctrl", "-i", "-r", window, "-b", "add,maximized_vert,maximized_horz"}).second, 0);
    // The state flag may come before the new size.
    const Report maximized =
        first.report_until([](const Report& r) { return r.geometry.maximized && r.geometry.width > 800; });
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
  const Report restored_maximized = second.report_until([](const Report& r) { return r.geometry.maximized; });
  EXPECT_TRUE(restored_maximized.geometry.maximized) << describe(restored_maximized);
  ASSERT_EQ(run_tool({"wmctrl", "-i", "-r", window, "-b", "remove,maximized_vert,maximized_horz"}).second, 0);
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
  ASSERT_TRUE(save_window_states(file_, {{"main", {5000, 4000, 800, 600, false, true, true, false}}}).ok());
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
  ASSERT_TRUE(save_window_states(file_, {{"main", {100, 100, 700, 500, false, false, true, false}}}).ok());
  Probe probe;
  ASSERT_TRUE(probe.ready());
  EXPECT_FALSE(probe.mapped_window().empty());
  const Report report = probe.report();
  ASSERT_FALSE(report.gone);
  EXPECT_TRUE(report.geometry.visible);
  EXPECT_EQ(probe.quit(), 0);
  ASSERT_EQ(saved().count("main"), 1u);
  EXPECT_TRUE(saved().at("main").visible);
  EXPECT_NE(vq::testing::read_file(file_).find("\"visible\": true"), std::string::npos);
}

}  // namespace
}  // namespace vq::shell
