// The core's ordering rules, driven through the in-memory backend.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "platform/shell/facility.h"
#include "platform/shell/fake/fake_backend.h"
#include "platform/shell/shell.h"
#include "tests/shell/test_context.h"
#include "tests/support/fake_app.h"
#include "tests/support/recorder.h"
#include "tests/support/urls.h"

namespace vq::shell {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::window_spec;
using vq::testing::parsed;

// Gives the names used in recorded lines. "?" is returned only for a value outside the listed
// enumerators.
const char* kind_name(RunEventKind kind) {
  switch (kind) {
    case RunEventKind::Ready:
      return "Ready";
    case RunEventKind::ExitRequested:
      return "ExitRequested";
    case RunEventKind::Exit:
      return "Exit";
    case RunEventKind::WindowCreated:
      return "WindowCreated";
    case RunEventKind::WindowCloseRequested:
      return "WindowCloseRequested";
    case RunEventKind::WindowDestroyed:
      return "WindowDestroyed";
  }
  return "?";
}

// For example, a WindowCreated event for "main" becomes "WindowCreated main". Events with no
// window label give just the kind.
std::string describe(const RunEvent& e) {
  std::string text = kind_name(e.kind);
  if (!e.window_label.empty()) text += " " + e.window_label;
  return text;
}

using Recorder = vq::testing::Recorder<std::string>;

// Records each hook as "<name>:build", "<name>:created <label>" or "<name>:<event>", then runs the
// test's optional hook. What the core gets back comes from the public start and visibility fields,
// which tests set to steer the core.
class RecordingFacility : public Facility {
 public:
  RecordingFacility(std::string name, std::shared_ptr<Recorder> recorder)
      : name_(std::move(name)), recorder_(std::move(recorder)) {}

  Result<FacilityStart> on_build(const AppHandle& app) override {
    recorder_->add(name_ + ":build");
    if (on_build_hook) on_build_hook(app);
    return start;
  }
  InitialVisibility on_window_created(WindowHost& host, const std::string& label) override {
    recorder_->add(name_ + ":created " + label);
    if (on_created) on_created(host, label);
    return visibility;
  }
  void on_run_event(WindowHost& host, const AppHandle&, const RunEvent& event) override {
    recorder_->add(name_ + ":" + describe(event));
    if (on_event) on_event(host, event);
  }

  // Continue lets the build go on. Tests replace it with an Error, or with EndProcess, to stop the
  // build at this facility.
  Result<FacilityStart> start = FacilityStart::Continue;
  InitialVisibility visibility = InitialVisibility::Shown;
  std::function<void(WindowHost&, const std::string&)> on_created;
  std::function<void(WindowHost&, const RunEvent&)> on_event;
  std::function<void(const AppHandle&)> on_build_hook;

 private:
  std::string name_;
  std::shared_ptr<Recorder> recorder_;
};

// An application on the fake backend whose loop runs on its own thread,
// with what its facilities and its run callback saw.
class Harness : public vq::testing::FakeLoop {
 public:
  ~Harness() { stop(); }  // the loop's callback uses the recorder

  // The reference stays valid after ownership moves into the builder, because the object itself
  // does not move. Tests set hooks through it before build().
  RecordingFacility& add_facility(std::string name) {
    auto f = std::make_unique<RecordingFacility>(std::move(name), recorder);
    RecordingFacility& ref = *f;
    builder().add_facility(std::move(f));
    return ref;
  }
  void setup(SetupStep step) { builder().setup(std::move(step)); }
  // A set-up step that builds one window, as the program's does.
  void setup_window(WindowSpec spec) {
    // A failing build_window is returned as the step's error, so the setup step fails with that
    // message.
    setup([spec = std::move(spec)](const AppHandle& app) -> Result<void> {
      auto w = app.build_window(spec);
      return w ? success() : w.take_error();
    });
  }

  Result<void> build(AppContext context = testing::make_context()) {
    return FakeLoop::build(std::move(context));
  }

  // Each event is recorded as "cb:<event>" before the extra callback runs. The ordering tests rely
  // on this to see the callback's lines interleaved with the facilities' lines.
  void start(RunCallback extra = nullptr) {
    FakeLoop::start([this, extra](const AppHandle& h, const RunEvent& e) {
      recorder->add("cb:" + describe(e));
      if (extra) extra(h, e);
    });
  }
  // The line is recorded from inside a callback: wait for the loop to be
  // done with it too, so the test sees the state after it.
  bool wait_for(const std::string& line, std::chrono::milliseconds timeout = 10s) {
    // recorder->wait_for returns false on timeout, and the test then fails without settling.
    if (!recorder->wait_for(line, timeout)) return false;
    settle();
    return true;
  }

  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

// Traces a whole run. Facilities are built, then assets are prepared, then setup runs. Every event
// goes to the facilities in the order they were added and then to the run callback. Closing the
// last window leads to ExitRequested and then Exit. While window events are delivered the native
// window's geometry can still be read. The backend's "shutdown" is recorded only after the Exit
// callback.
TEST(ShellCore, StartUpAndLastWindowExitOrder) {
  Harness h;
  auto assets = std::make_unique<testing::MapAssets>();
  assets->files["/index.html"] = "page";
  // The recorder is captured by shared_ptr, so the hook does not depend on the harness being
  // alive.
  assets->on_prepare = [r = h.recorder] { r->add("prepare"); };
  h.add_facility("F1").on_event = [&](WindowHost& host, const RunEvent& e) {
    if (e.kind == RunEventKind::WindowDestroyed || e.kind == RunEventKind::WindowCloseRequested) {
      // Window events come while the native window still exists.
      h.recorder->add(host.geometry(e.window_label) ? "geometry readable" : "geometry gone");
    }
  };
  h.add_facility("F2");
  h.setup([&](const AppHandle& app) -> Result<void> {
    h.recorder->add("setup");
    auto w = app.build_window(window_spec("loading"));
    return w ? success() : w.take_error();
  });
  ASSERT_TRUE(h.build(testing::make_context(std::move(assets))).ok());
  EXPECT_THAT(h.recorder->all(), ElementsAre("F1:build", "F2:build"));

  // Starts true so the test also fails if the Exit callback never runs. The callback sets it to
  // whether "shutdown" had already been recorded.
  bool cleaned_before_callback = true;
  h.start([&](const AppHandle&, const RunEvent& e) {
    if (e.kind != RunEventKind::Exit) return;
    auto ops = h.fake->snapshot().operations;
    cleaned_before_callback = std::find(ops.begin(), ops.end(), "shutdown") != ops.end();
  });
  ASSERT_TRUE(h.wait_for("cb:Ready"));
  h.fake->close_window("loading");
  h.join();

  EXPECT_EQ(h.status, 0);
  EXPECT_FALSE(cleaned_before_callback);
  EXPECT_THAT(h.recorder->all(), ElementsAreArray({
                                     "F1:build",
                                     "F2:build",
                                     "prepare",
                                     "setup",
                                     "F1:created loading",
                                     "F2:created loading",
                                     "F1:WindowCreated loading",
                                     "F2:WindowCreated loading",
                                     "cb:WindowCreated loading",
                                     "F1:Ready",
                                     "F2:Ready",
                                     "cb:Ready",
                                     "F1:WindowCloseRequested loading",
                                     "geometry readable",
                                     "F2:WindowCloseRequested loading",
                                     "cb:WindowCloseRequested loading",
                                     "F1:WindowDestroyed loading",
                                     "geometry readable",
                                     "F2:WindowDestroyed loading",
                                     "cb:WindowDestroyed loading",
                                     "F1:ExitRequested",
                                     "F2:ExitRequested",
                                     "cb:ExitRequested",
                                     "F1:Exit",
                                     "F2:Exit",
                                     "cb:Exit",
                                 }));
  EXPECT_THAT(
      h.fake->snapshot().operations,
      ElementsAre("create loading quillmoor://localhost/index.html", "show loading",
                  "focus loading", "user close loading", "destroy loading", "quit", "shutdown"));
}

// A quit chosen on the backend goes straight to Exit, and the run callback never sees
// ExitRequested. At Exit the facility still finds both windows with readable geometry, so no line
// says "(gone)". After the run both windows are gone and the backend's last operation is
// "shutdown".
TEST(ShellCore, QuitEndsWithWindowsStillReadableAtExit) {
  Harness h;
  h.add_facility("state").on_event = [&](WindowHost& host, const RunEvent& e) {
    if (e.kind == RunEventKind::Exit) {
      for (const auto& label : host.window_labels()) {
        h.recorder->add("saved " + label + (host.geometry(label) ? "" : " (gone)"));
      }
    }
  };
  h.setup([](const AppHandle& app) -> Result<void> {
    if (auto w = app.build_window(window_spec("a")); !w) return w.take_error();
    if (auto w = app.build_window(window_spec("b")); !w) return w.take_error();
    return success();
  });
  ASSERT_TRUE(h.build().ok());
  h.start();
  ASSERT_TRUE(h.wait_for("cb:Ready"));
  h.fake->choose_quit();
  h.join();

  EXPECT_EQ(h.status, 0);
  auto lines = h.recorder->all();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "cb:ExitRequested"), 0);
  auto exit_at = std::find(lines.begin(), lines.end(), "state:Exit");
  ASSERT_NE(exit_at, lines.end());
  EXPECT_EQ(std::vector<std::string>(exit_at, lines.end()),
            (std::vector<std::string>{"state:Exit", "saved a", "saved b", "cb:Exit"}));
  auto snap = h.fake->snapshot();
  EXPECT_FALSE(snap.find("a")->exists);
  EXPECT_FALSE(snap.find("b")->exists);
  EXPECT_EQ(snap.operations.back(), "shutdown");
}

// The facilities save the windows as they were (shown), then every window
// leaves the screen before the run callback, which may block for seconds.
TEST(ShellCore, WindowsAreWithdrawnBetweenTheFacilitiesAndTheCallback) {
  struct Case {
    const char* how;
    std::function<void(FakeBackend&)> end;
    std::vector<std::string> withdrawn;  // nothing is left after the last close
  };
  // On quit both windows still exist at Exit, so both are withdrawn and saved. After the last
  // close nothing is left, so no window is withdrawn or saved and Exit is followed directly by the
  // callback.
  const Case cases[] = {
      {"quit", [](FakeBackend& f) { f.choose_quit(); }, {"withdraw a", "withdraw b"}},
      {"last window closed",
       [](FakeBackend& f) {
         f.close_window("a");
         f.close_window("b");
       },
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    Harness h;
    h.add_facility("state").on_event = [&](WindowHost& host, const RunEvent& e) {
      if (e.kind != RunEventKind::Exit) return;
      for (const auto& label : host.window_labels()) {
        auto g = host.geometry(label);
        h.recorder->add("saved " + label + (g && g->visible ? " visible" : " hidden"));
      }
    };
    h.setup([](const AppHandle& app) -> Result<void> {
      if (auto w = app.build_window(window_spec("a")); !w) return w.take_error();
      if (auto w = app.build_window(window_spec("b")); !w) return w.take_error();
      return success();
    });
    ASSERT_TRUE(h.build().ok());
    std::vector<std::string> ops_at_callback;
    bool any_visible_at_callback = true;
    h.start([&](const AppHandle&, const RunEvent& e) {
      if (e.kind != RunEventKind::Exit) return;
      auto snap = h.fake->snapshot();
      ops_at_callback = snap.operations;
      any_visible_at_callback = std::any_of(snap.windows.begin(), snap.windows.end(),
                                            [](const FakeWindowState& w) { return w.visible; });
    });
    ASSERT_TRUE(h.wait_for("cb:Ready"));
    c.end(*h.fake);
    h.join();

    EXPECT_EQ(h.status, 0);
    auto lines = h.recorder->all();
    auto exit_at = std::find(lines.begin(), lines.end(), "state:Exit");
    ASSERT_NE(exit_at, lines.end());
    std::vector<std::string> expected{"state:Exit"};
    // substr(9) drops the nine characters of "withdraw ", so "withdraw a" expects the line "saved
    // a visible". The facility saves the windows before they are withdrawn.
    for (const auto& op : c.withdrawn) expected.push_back("saved " + op.substr(9) + " visible");
    expected.push_back("cb:Exit");
    EXPECT_EQ(std::vector<std::string>(exit_at, lines.end()), expected);
    EXPECT_FALSE(any_visible_at_callback);
    // Withdrawn before the callback, cleaned up only after it.
    std::vector<std::string> withdraws;
    // rfind with position 0 matches only at the start, which makes this a prefix test.
    for (const auto& op : ops_at_callback) {
      if (op.rfind("withdraw ", 0) == 0) withdraws.push_back(op);
      EXPECT_NE(op, "shutdown");
    }
    EXPECT_EQ(withdraws, c.withdrawn);
    EXPECT_EQ(h.fake->snapshot().operations.back(), "shutdown");
  }
}

// F2 applies a 300x200 size at (5,6) when the window is created. The spec's 720x540 minimum holds,
// so the size ends up 720x540 while x stays 5. Both the geometry and the visibility answer come
// from facilities before the window is shown. A Hidden answer from F2 alone suppresses both show
// and focus, even though F1 answered Shown.
TEST(ShellCore, WindowShownAndFocusedUnlessAFacilitySaysHidden) {
  for (bool hide : {false, true}) {
    SCOPED_TRACE(hide ? "hidden" : "shown");
    Harness h;
    h.add_facility("F1");
    auto& f2 = h.add_facility("F2");
    if (hide) f2.visibility = InitialVisibility::Hidden;
    f2.on_created = [](WindowHost& host, const std::string& label) {
      host.apply_geometry(label, WindowGeometry{5, 6, 300, 200},
                          StateKinds::Size | StateKinds::Position);
    };
    WindowSpec s = window_spec("main", WindowContent::external(parsed("http://127.0.0.1:4000/")));
    s.inner_size = {1280, 860};
    s.min_inner_size = LogicalSize{720, 540};
    h.setup([&](const AppHandle& app) -> Result<void> {
      auto w = app.build_window(s);
      return w ? success() : w.take_error();
    });
    ASSERT_TRUE(h.build().ok());
    h.start();
    ASSERT_TRUE(h.wait_for("cb:Ready"));
    auto snap = h.fake->snapshot();
    const FakeWindowState* w = snap.live("main");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->visible, !hide);
    EXPECT_EQ(w->focused, !hide);
    EXPECT_EQ(w->content_url, "http://127.0.0.1:4000/");
    EXPECT_EQ(w->inner_size, (LogicalSize{720, 540}));  // the minimum stays in force
    EXPECT_EQ(w->x, 5);
    std::vector<std::string> expected{"create main http://127.0.0.1:4000/", "apply_geometry main"};
    if (!hide) {
      expected.push_back("show main");
      expected.push_back("focus main");
    }
    // Only the first expected.size() operations are compared, so later operations do not affect
    // the result.
    EXPECT_EQ(std::vector<std::string>(snap.operations.begin(),
                                       snap.operations.begin() + expected.size()),
              expected);
  }
}

// Checks build_window's refusals: a label already in use, and any thread other than the main one.
// destroy() is queued, so "main" can be used again only in a task posted after it. "keep" keeps a
// window open after "main" is destroyed. The snapshot then lists two windows labelled "main": the
// destroyed one and the new one.
TEST(ShellCore, SecondWindowWithALabelInUseIsRefused) {
  Harness h;
  std::string second_error, other_thread_error, after_destroy;
  h.setup([&](const AppHandle& app) -> Result<void> {
    auto first = app.build_window(window_spec("main"));
    if (!first) return first.take_error();
    auto second = app.build_window(window_spec("main", WindowContent::app_asset("other.html")));
    second_error = second ? "built" : second.error().message;
    // Joined at once, so the captures taken by reference are still alive while the thread runs.
    std::thread([&] {
      auto w = app.build_window(window_spec("elsewhere"));
      other_thread_error = w ? "built" : w.error().message;
    }).join();
    (void)app.build_window(window_spec("keep"));
    (void)first->destroy();
    (void)app.post([&, app] {
      auto again = app.build_window(window_spec("main"));
      after_destroy = again ? "built" : again.error().message;
    });
    return success();
  });
  ASSERT_TRUE(h.build().ok());
  h.start();
  ASSERT_TRUE(h.wait_for("cb:WindowCreated main"));
  ASSERT_TRUE(h.fake->settle());
  EXPECT_EQ(second_error, "a window with the label \"main\" already exists");
  EXPECT_EQ(other_thread_error, "windows can only be built on the main thread");
  EXPECT_EQ(after_destroy, "built");
  auto snap = h.fake->snapshot();
  EXPECT_EQ(std::count_if(snap.windows.begin(), snap.windows.end(),
                          [](const FakeWindowState& w) { return w.label == "main"; }),
            2);
  EXPECT_EQ(snap.find("main")->content_url, "quillmoor://localhost/index.html");
}

// Navigations and posted tasks go through one queue in the order they are requested. Navigation
// happens at every multiple of 7, so task i must find the URL for i - i % 7; for example, task 10
// sees ".../7".
TEST(ShellCore, PostedTasksAndWindowRequestsFromAnotherThreadRunInOrder) {
  Harness h;
  h.setup_window(window_spec("main", WindowContent::external(parsed("http://127.0.0.1:1/0"))));
  ASSERT_TRUE(h.build().ok());
  h.start();
  ASSERT_TRUE(h.wait_for("cb:Ready"));

  // Each task records the URL it finds: the last navigation requested
  // before it was posted must already have been carried out.
  std::vector<std::pair<int, std::string>> seen;
  // A copy of the handle for the poster thread, which takes it by reference.
  const AppHandle app = h.handle();
  std::thread poster([&] {
    Window w = *app.window("main");
    for (int i = 0; i < 300; ++i) {
      if (i % 7 == 0) {
        ASSERT_TRUE(w.navigate(parsed("http://127.0.0.1:1/" + std::to_string(i))).ok());
      }
      ASSERT_TRUE(app.post([&, i, w] { seen.emplace_back(i, *w.current_url()); }).ok());
    }
  });
  poster.join();
  ASSERT_TRUE(h.fake->settle());
  ASSERT_EQ(seen.size(), 300u);
  for (int i = 0; i < 300; ++i) {
    EXPECT_EQ(seen[i].first, i);
    EXPECT_EQ(seen[i].second, "http://127.0.0.1:1/" + std::to_string(i - i % 7));
  }
}

// Queuing the request from inside the setup step, which already runs on the loop thread, could
// never be served. So on the main thread the URL is answered in place, and from the test thread
// the call waits for the loop to answer it.
TEST(ShellCore, CurrentUrlIsAnsweredInPlaceOnTheMainThreadAndWaitedForElsewhere) {
  Harness h;
  std::string in_setup;
  h.setup([&](const AppHandle& app) -> Result<void> {
    auto w = app.build_window(window_spec("loading"));
    if (!w) return w.take_error();
    // Queuing this would leave the setup step waiting for ever.
    auto url = w->current_url();
    if (!url) return url.take_error();
    in_setup = *url;
    return success();
  });
  ASSERT_TRUE(h.build().ok());
  h.start();
  ASSERT_TRUE(h.wait_for("cb:Ready"));
  EXPECT_EQ(in_setup, "quillmoor://localhost/index.html");
  auto from_here = h.handle().window("loading")->current_url();
  ASSERT_TRUE(from_here.ok());
  EXPECT_EQ(*from_here, "quillmoor://localhost/index.html");
}

// destroy() from the setup step only queues the request: the window is still found right after it,
// and it is destroyed after Ready. "main" stays open, so no exit is requested.
TEST(ShellCore, DestroyIsQueuedEvenOnTheMainThread) {
  Harness h;
  bool still_there = false;
  h.setup([&](const AppHandle& app) -> Result<void> {
    (void)app.build_window(window_spec("main"));
    auto loading = app.build_window(window_spec("loading"));
    if (!loading) return loading.take_error();
    if (auto r = loading->destroy(); !r) return r;
    still_there = app.window("loading").has_value();
    return success();
  });
  ASSERT_TRUE(h.build().ok());
  h.start();
  ASSERT_TRUE(h.wait_for("cb:WindowDestroyed loading"));
  EXPECT_TRUE(still_there);
  auto lines = h.recorder->all();
  // Carried out after the setup step returned and Ready was delivered.
  EXPECT_LT(std::find(lines.begin(), lines.end(), "cb:Ready"),
            std::find(lines.begin(), lines.end(), "cb:WindowDestroyed loading"));
  EXPECT_FALSE(h.handle().window("loading").has_value());
  EXPECT_FALSE(h.recorder->has("cb:ExitRequested"));  // "main" is still open
}

// The loading window on screen, then (as the program hands over) "main" built
// and "loading" destroyed while the display has not yet put "main" on screen.
void hand_over_before_main_is_on_screen(Harness& h) {
  // The loading window is the only window built by setup. The helper waits until the fake reports
  // that window on screen before holding the screen.
  h.setup_window(window_spec("loading"));
  ASSERT_TRUE(h.build().ok());
  h.start();
  ASSERT_TRUE(h.wait_for("cb:Ready"));
  ASSERT_TRUE(h.fake->wait_until([](const FakeSnapshot& s) {
    const FakeWindowState* loading = s.live("loading");
    return loading && loading->on_screen;
  }));
  // From here on, new windows stay off screen until the test calls put_on_screen. The posted task
  // then builds "main" and asks to destroy "loading" in one step.
  h.fake->hold_screen();
  ASSERT_TRUE(h.handle()
                  .post([app = h.handle()] {
                    if (!app.build_window(window_spec("main"))) return;
                    if (auto loading = app.window("loading")) (void)loading->destroy();
                  })
                  .ok());
  ASSERT_TRUE(h.wait_for("cb:WindowCreated main"));
}

// Until "main" is on screen the loading window is all the user sees: closing
// it ends the application, as closing the last window does.
TEST(ShellCore, ClosingTheOnlyWindowOnScreenQuitsWhileItsSuccessorIsNotThereYet) {
  // After the hand-over request, "loading" is the only window on screen. Closing it ends the loop
  // with status 0, and "main" is never reported destroyed.
  Harness h;
  hand_over_before_main_is_on_screen(h);
  h.fake->close_window("loading");
  ASSERT_TRUE(h.fake->wait_until([](const FakeSnapshot& s) { return s.loop_ended; }))
      << "the application runs on with no window on screen";
  EXPECT_EQ(h.join(), 0);
  EXPECT_THAT(h.recorder->all(), ::testing::IsSupersetOf({"cb:WindowDestroyed loading",
                                                          "cb:ExitRequested", "cb:Exit"}));
  EXPECT_FALSE(h.recorder->has("cb:WindowDestroyed main")) << "main goes with the application";
}

// The window the program replaces stays on screen until its successor is
// there: the screen is never empty in between, and the user's close of it
// meanwhile is not lost with it.
TEST(ShellCore, AReplacedWindowStaysUntilItsSuccessorIsOnScreen) {
  // The queued destroy of "loading" is carried out only once "main" is put on screen. Until then
  // "loading" stays live and no WindowDestroyed is recorded. Closing "main" afterwards is what
  // requests the exit.
  Harness h;
  hand_over_before_main_is_on_screen(h);
  h.settle();
  EXPECT_NE(h.fake->snapshot().live("loading"), nullptr);
  EXPECT_FALSE(h.recorder->has("cb:WindowDestroyed loading"));

  h.fake->put_on_screen("main");
  ASSERT_TRUE(h.wait_for("cb:WindowDestroyed loading"));
  EXPECT_EQ(h.fake->snapshot().live("loading"), nullptr);
  EXPECT_FALSE(h.recorder->has("cb:ExitRequested"));
  // From here on "main" is the window the user sees, and closes.
  h.fake->close_window("main");
  EXPECT_EQ(h.join(), 0);
  EXPECT_TRUE(h.recorder->has("cb:ExitRequested"));
}

// A Window handle kept after its window is destroyed stays usable as an object, but every request
// through it fails, and the app no longer finds the label.
TEST(ShellCore, RequestsThroughAKeptHandleFailOnceTheWindowIsGone) {
  Harness h;
  h.setup_window(window_spec("keep"));
  ASSERT_TRUE(h.build().ok());
  h.start();
  ASSERT_TRUE(h.wait_for("cb:Ready"));
  ASSERT_TRUE(h.app->handle()
                  .post([app = h.handle()] { (void)app.build_window(window_spec("gone")); })
                  .ok());
  ASSERT_TRUE(h.wait_for("cb:WindowCreated gone"));
  Window kept = *h.handle().window("gone");
  h.fake->close_window("gone");
  ASSERT_TRUE(h.wait_for("cb:WindowDestroyed gone"));
  EXPECT_FALSE(h.handle().window("gone").has_value());
  EXPECT_FALSE(kept.show().ok());
  EXPECT_FALSE(kept.set_focus().ok());
  EXPECT_FALSE(kept.destroy().ok());
  EXPECT_FALSE(kept.current_url().ok());
}

// The first task holds the loop on the latch while the quit and a second task queue behind it. The
// loop ends first, and the second task is destroyed without running, which the expired weak_ptr
// shows. A post after the loop has ended fails and frees its task at once. Window requests fail
// once the loop is over.
TEST(ShellCore, PostAfterTheLoopFailsAndFreesTheTask) {
  Harness h;
  h.setup_window(window_spec("main"));
  ASSERT_TRUE(h.build().ok());
  h.start();
  ASSERT_TRUE(h.wait_for("cb:Ready"));

  // Hold the loop inside a task while Quit and a second task queue up
  // behind it: the loop ends first, and the second task never runs.
  std::latch entered(1), release(1);
  ASSERT_TRUE(h.handle()
                  .post([&] {
                    entered.count_down();
                    release.wait();
                  })
                  .ok());
  entered.wait();
  Window main = *h.handle().window("main");
  ASSERT_TRUE(h.fake->choose_quit());
  auto never_run_token = std::make_shared<int>(1);
  std::weak_ptr<int> never_run = never_run_token;
  std::atomic<bool> ran{false};
  ASSERT_TRUE(h.handle().post([&ran, t = std::move(never_run_token)] { ran = true; }).ok());
  release.count_down();
  h.join();
  EXPECT_FALSE(ran);
  EXPECT_TRUE(never_run.expired());

  auto token = std::make_shared<int>(2);
  std::weak_ptr<int> watch = token;
  Result<void> late = h.handle().post([t = std::move(token)] {});
  EXPECT_FALSE(late.ok());
  EXPECT_TRUE(watch.expired());
  EXPECT_FALSE(main.show().ok());
  EXPECT_FALSE(main.current_url().ok());
}

TEST(ShellCore, NavigationFilterIsAskedOnlyForParsableUrls) {
  Harness h;
  std::vector<std::string> asked;
  WindowSpec s = window_spec("main", WindowContent::external(parsed("http://127.0.0.1:5/")));
  s.navigation_filter = [&](const url::Url& target) {
    asked.push_back(target.href());
    const auto scheme = target.scheme();
    return scheme == "http" || scheme == "https" || scheme == "quillmoor";
  };
  h.setup([&](const AppHandle& app) -> Result<void> {
    auto w = app.build_window(s);
    return w ? success() : w.take_error();
  });
  ASSERT_TRUE(h.build().ok());
  h.start();
  ASSERT_TRUE(h.wait_for("cb:Ready"));
  ASSERT_TRUE(h.fake->settle());

  struct Case {
    std::string url;
    bool allowed;
  };
  const Case cases[] = {
      {"no scheme here", true},  // unparsable: let through without asking
      {"https://example.com/x", true},
      {"HTTP://example.com/", true},
      {"mailto:someone@example.com", false},
      {"file:///etc/passwd", false},
      {"quillmoor://localhost/index.html#error=%7B%7D", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(h.fake->simulate_navigation("main", c.url), c.allowed) << c.url;
  }
  EXPECT_THAT(asked,
              ElementsAre("http://127.0.0.1:5/", "https://example.com/x", "http://example.com/",
                          "mailto:someone@example.com", "file:///etc/passwd",
                          "quillmoor://localhost/index.html#error=%7B%7D"));

  // A navigation the program starts is filtered too; refused, the window
  // keeps its page.
  ASSERT_TRUE(h.handle().window("main")->navigate(parsed("file:///etc/hostname")).ok());
  ASSERT_TRUE(h.fake->wait_until([](const FakeSnapshot& s) {
    return std::find(s.operations.begin(), s.operations.end(),
                     "navigation refused main file:///etc/hostname") != s.operations.end();
  }));
  EXPECT_EQ(*h.handle().window("main")->current_url(),
            "quillmoor://localhost/index.html#error=%7B%7D");
}

// Only "main" has a handler. An unparsable target is denied without asking it, and a window with
// no handler is denied without any call. When the handler allows, the popup becomes a third window
// labelled with the "main-popup-" prefix, showing the target and visible.
TEST(ShellCore, NewWindowRequestsGoToTheHandler) {
  Harness h;
  std::vector<std::string> asked;
  NewWindowAnswer answer = NewWindowAnswer::Deny;
  WindowSpec with_handler = window_spec("main");
  with_handler.new_window_handler = [&](const url::Url& target, const WindowFeatures&) {
    asked.push_back(target.href());
    return answer;
  };
  h.setup([&](const AppHandle& app) -> Result<void> {
    (void)app.build_window(with_handler);
    auto w = app.build_window(window_spec("plain"));
    return w ? success() : w.take_error();
  });
  ASSERT_TRUE(h.build().ok());
  h.start();
  ASSERT_TRUE(h.wait_for("cb:Ready"));

  EXPECT_EQ(h.fake->simulate_new_window("main", "https://nodejs.org/"), NewWindowAnswer::Deny);
  EXPECT_EQ(h.fake->simulate_new_window("main", "::not a url::"), NewWindowAnswer::Deny);
  EXPECT_EQ(h.fake->simulate_new_window("plain", "https://nodejs.org/"), NewWindowAnswer::Deny);
  EXPECT_THAT(asked, ElementsAre("https://nodejs.org/"));
  EXPECT_EQ(h.fake->snapshot().windows.size(), 2u);

  answer = NewWindowAnswer::Allow;
  EXPECT_EQ(h.fake->simulate_new_window("main", "https://example.com/popup"),
            NewWindowAnswer::Allow);
  auto snap = h.fake->snapshot();
  ASSERT_EQ(snap.windows.size(), 3u);
  EXPECT_TRUE(snap.windows[2].popup);
  EXPECT_EQ(snap.windows[2].label.rfind("main-popup-", 0), 0u);
  EXPECT_EQ(snap.windows[2].content_url, "https://example.com/popup");
  EXPECT_TRUE(snap.windows[2].visible);
}

// The fake backend hands these requests to the core. From the app page, an unknown plain command
// fails as "not found" and an ungranted plugin command is refused by the ACL; the refused close
// leaves the window in place. "/" is served as an HTML page.
TEST(ShellCore, CommandsAndAssetsReachTheCoreThroughTheBackend) {
  Harness h;
  h.setup_window(window_spec("loading"));
  ASSERT_TRUE(h.build().ok());
  h.start();
  ASSERT_TRUE(h.wait_for("cb:Ready"));
  auto plain = h.fake->simulate_command("loading", "quillmoor://localhost/index.html",
                                        "quillmoor://localhost", "greet");
  ASSERT_TRUE(plain && !plain->ok());
  EXPECT_EQ(plain->error().message, "Command greet not found");
  auto acl = h.fake->simulate_command("loading", "quillmoor://localhost/index.html",
                                      "quillmoor://localhost", "plugin:window|close");
  ASSERT_TRUE(acl && !acl->ok());
  EXPECT_EQ(acl->error().message, "Command plugin:window|close not allowed by ACL");
  EXPECT_TRUE(h.handle().window("loading").has_value());

  auto page = h.fake->request_asset("/");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->content_type, "text/html");
}

// Facilities are built before the backend connects, so a connect failure comes after F1's build
// and its message becomes the build error. A facility that returns an Error stops the build before
// the next facility is built.
TEST(ShellCore, BuildFailures) {
  {
    Harness h;
    h.fake->fail_connect("cannot open display: :99");
    h.add_facility("F1");
    Result<void> built = h.build();
    ASSERT_FALSE(built.ok());
    EXPECT_EQ(built.error().message, "cannot open display: :99");
    // The facilities start before the display is opened.
    EXPECT_THAT(h.recorder->all(), ElementsAre("F1:build"));
  }
  {
    Harness h;
    h.add_facility("F1").start = Error{"state file unreadable"};
    h.add_facility("F2");
    Result<void> built = h.build();
    ASSERT_FALSE(built.ok());
    EXPECT_EQ(built.error().message, "state file unreadable");
    EXPECT_THAT(h.recorder->all(), ElementsAre("F1:build"));
  }
}

// A task posted from a facility's build hook is held until the loop is ready. It runs after Ready
// reaches both the facility and the callback, and no wake is attempted before the backend
// connects.
TEST(ShellCore, TasksPostedWhileFacilitiesStartRunOnceTheLoopIsReady) {
  Harness h;
  h.add_facility("F1").on_build_hook = [&](const AppHandle& app) {
    EXPECT_TRUE(app.post([r = h.recorder] { r->add("posted at build"); }).ok());
  };
  ASSERT_TRUE(h.build().ok());
  h.start();
  ASSERT_TRUE(h.wait_for("posted at build"));
  EXPECT_THAT(h.recorder->all(),
              ElementsAre("F1:build", "F1:Ready", "cb:Ready", "posted at build"));
  const auto ops = h.fake->snapshot().operations;
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "wake before connect"), 0);
}

// A quit signal while the backend connects is honoured once the loop runs:
// nothing is set up (no window, no launcher), the exit event still comes.
TEST(ShellCore, QuitBeforeTheLoopEndsItWithoutSetUp) {
  // The recorded operations show the quit arriving first, then the quit and shutdown. Setup never
  // runs, so no window is built, yet the facility and the callback still see Exit and the status
  // is 0.
  Harness h;
  h.fake->quit_while_connecting();
  h.add_facility("state");
  h.setup([&](const AppHandle& app) -> Result<void> {
    h.recorder->add("setup");
    auto w = app.build_window(window_spec("loading"));
    return w ? success() : w.take_error();
  });
  ASSERT_TRUE(h.build().ok());
  h.start();
  h.join();

  EXPECT_EQ(h.status, 0);
  EXPECT_THAT(h.recorder->all(), ElementsAre("state:build", "state:Exit", "cb:Exit"));
  EXPECT_THAT(h.fake->snapshot().operations, ElementsAre("user quit", "quit", "shutdown"));
}

// The "threadsafe" death-test style runs the statement in a freshly started process. EndProcess
// from the first facility ends the process with status 0 during build. The empty stderr pattern
// shows that the code after build() never ran, and the connect failure never surfaced.
TEST(ShellCoreDeathTest, HandOverEndsTheProcessWithZeroBeforeAnyWindow) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Harness h;
        // A later copy needs no display: it hands over before connecting.
        h.fake->fail_connect("cannot open display: (none)");
        h.add_facility("single").start = FacilityStart::EndProcess;
        h.add_facility("never");
        (void)h.build();
        std::fputs("still running\n", stderr);
        std::exit(3);
      },
      ::testing::ExitedWithCode(0), "^$");
}

// A failing setup step is reported on stderr with its message and ends the process with status 1
// from inside run(). The std::exit(0) that follows is never reached.
TEST(ShellCoreDeathTest, SetupFailureIsReportedAndEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Harness h;
        h.setup([](const AppHandle&) -> Result<void> { return Error{"no loading window"}; });
        (void)h.build();
        h.app->run(nullptr);
        std::exit(0);
      },
      ::testing::ExitedWithCode(1), "Failed to setup app: no loading window");
}

// A lost display ends the process with status 1 from inside the loop, after
// the facilities and the run callback have seen the exit event; nothing is
// withdrawn or cleaned up (that would need the display).
TEST(ShellCoreDeathTest, DisplayLostDeliversExitAndEndsWithOne) {
  // The loop ends the process with status 1 after delivering Exit. The callback prints whether the
  // facility saw Exit before it, and the operations so far. The expected list ends at "display
  // lost", with no withdraw, quit or shutdown after it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Harness h;
        h.add_facility("state");
        h.setup_window(window_spec("main"));
        (void)h.build();
        h.fake->lose_display();
        h.app->run([&](const AppHandle&, const RunEvent& e) {
          if (e.kind != RunEventKind::Exit) return;
          std::string ops;
          for (const auto& op : h.fake->snapshot().operations) ops += op + ",";
          std::fprintf(stderr, "facilities first: %s; ops: %s\n",
                       h.recorder->has("state:Exit") ? "yes" : "no", ops.c_str());
        });
        std::exit(0);
      },
      ::testing::ExitedWithCode(1),
      "facilities first: yes; ops: create main [^ ]*,show main,focus main,display lost,\n");
}

}  // namespace
}  // namespace vq::shell
