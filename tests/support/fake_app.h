#pragma once
// An application on the window shell's in-memory backend whose event loop
// runs on a thread of its own, so the test's thread can drive it (for tests
// that link vq_shell_fake).

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "platform/base/result.h"
#include "platform/shell/app_context.h"
#include "platform/shell/fake/fake_backend.h"
#include "platform/shell/shell.h"
#include "tests/support/task_gone.h"

namespace vq::testing {

// Build once, start once, from the test's thread. If the loop still runs
// when the object goes, Quit is chosen and the loop joined; a derived class
// whose members the loop uses calls stop() in its own destructor.
class FakeLoop {
 public:
  FakeLoop() = default;
  ~FakeLoop() { stop(); }
  FakeLoop(const FakeLoop&) = delete;
  FakeLoop& operator=(const FakeLoop&) = delete;

  shell::Builder& builder() { return builder_; }

  Result<void> build(shell::AppContext context) {
    Result<shell::App> built = builder_.build(std::move(context));
    if (!built) return built.take_error();
    app.emplace(std::move(built).value());
    return success();
  }

  // Runs the built application's loop on its thread; `callback` gets its
  // events there.
  void start(shell::RunCallback callback = nullptr) {
    if (!callback) callback = [](const shell::AppHandle&, const shell::RunEvent&) {};
    loop_ = std::thread([this, callback = std::move(callback)] { status = app->run(callback); });
  }

  // Waits for the loop to end (it ends on its own or after a quit); its
  // status.
  int join() {
    loop_.join();
    return status;
  }

  // Chooses Quit and joins the loop if it still runs.
  void stop() {
    if (loop_.joinable()) {
      fake->choose_quit();
      loop_.join();
    }
  }

  shell::AppHandle handle() const { return app->handle(); }

  // Lets the loop finish what it is doing: posts an empty task and waits
  // until it ran or was dropped with the loop, or `limit` passed (a loop the
  // test itself holds in a callback). Something recorded from inside a
  // callback is seen before that callback, and what the core does after it,
  // has finished.
  void settle(std::chrono::milliseconds limit = std::chrono::seconds(2)) {
    TaskGone gone;
    (void)handle().post([token = gone.take_token()] {});
    (void)gone.wait_for(limit);
  }

  std::shared_ptr<shell::FakeBackend> fake = std::make_shared<shell::FakeBackend>();
  std::optional<shell::App> app;
  std::atomic<int> status{-1};

 private:
  shell::Builder builder_{fake};
  std::thread loop_;
};

}  // namespace vq::testing
