#pragma once
// Runs an application on the real GTK backend for a display test. The event
// loop runs on the test's own thread; the test body runs on a driver thread
// started at Ready and talks to the main thread only through posted tasks.
// When the body returns, Quit is chosen.

#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/shell/gtk/gtk_backend.h"
#include "platform/shell/shell.h"
#include "tests/shell/test_context.h"
#include "tests/support/recorder.h"
#include "tests/support/task_gone.h"
#include "tests/support/wait.h"

namespace vq::shell::testing {

using namespace std::chrono_literals;

// One answer from the main thread, set once there and waited for on the
// driver thread.
template <class T>
class Slot {
 public:
  void set(T value) { answers_.add(std::move(value)); }
  std::optional<T> wait(std::chrono::milliseconds timeout) {
    if (!answers_.wait_for_count(1, timeout)) return std::nullopt;
    return answers_.all().front();
  }

 private:
  vq::testing::Recorder<T> answers_;
};

class GtkHarness {
 public:
  std::shared_ptr<gtk::GtkBackend> backend = std::make_shared<gtk::GtkBackend>();
  Builder builder{backend};
  std::optional<App> app;

  // Builds the app from `context`, runs it with `setup`, starts `body` on a
  // driver thread at Ready and quits when it returns. The status of run().
  int run(AppContext context, SetupStep setup, std::function<void()> body,
          RunCallback also = nullptr) {
    builder.setup(std::move(setup));
    Result<App> built = builder.build(std::move(context));
    if (!built) {
      ADD_FAILURE() << built.error().message;
      return -1;
    }
    app.emplace(std::move(built).value());
    std::thread driver;
    const int status = app->run([&](const AppHandle& handle, const RunEvent& event) {
      if (event.kind == RunEventKind::Ready) {
        driver = std::thread([this, handle, body] {
          body();
          (void)handle.post([this] {
            if (BackendHost* host = backend->host()) host->on_quit_requested();
          });
        });
      }
      if (also) also(handle, event);
    });
    if (driver.joinable()) driver.join();
    return status;
  }

  AppHandle handle() const { return app->handle(); }

  // Driver thread: runs `work` on the main thread and waits for its value;
  // none when the loop dropped the task unrun. `work` may borrow the
  // caller's frame, so this never returns while the task is still queued or
  // running, however long the main thread takes (only a hang outlasts it,
  // and then the test's own time limit ends it).
  template <class F>
  auto on_main(F work) -> std::optional<decltype(work())> {
    auto value = std::make_shared<std::optional<decltype(work())>>();
    vq::testing::TaskGone gone;
    if (!handle().post([value, work, token = gone.take_token()] { *value = work(); }).ok())
      return std::nullopt;
    gone.wait();
    return std::move(*value);
  }

  // Driver thread: runs `body` as an async function in the main frame of
  // the window's page; the JSON text of its result, or the error.
  std::string js(const std::string& label, const std::string& body,
                 std::chrono::milliseconds timeout = 20s) {
    auto slot = std::make_shared<Slot<std::string>>();
    auto started = on_main([&, slot] {
      WebKitWebView* view = backend->web_view_for_testing(label);
      if (!view) return false;
      webkit_web_view_call_async_javascript_function(
          view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
          [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* slot = static_cast<std::shared_ptr<Slot<std::string>>*>(data);
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(source), result, &error);
            std::string text;
            if (error) {
              text = std::string("error: ") + error->message;
              g_error_free(error);
            } else {
              gchar* json = jsc_value_to_json(value, 0);
              text = json ? json : "undefined";
              g_free(json);
              g_object_unref(value);
            }
            (*slot)->set(text);
            delete slot;
          },
          new std::shared_ptr<Slot<std::string>>(slot));
      return true;
    });
    if (!started || !*started) return "error: no such window";
    return slot->wait(timeout).value_or("error: timed out");
  }

  // Driver thread: polls `body` until it gives `expected` (JSON text).
  bool wait_for_js(const std::string& label, const std::string& body, const std::string& expected,
                   std::chrono::milliseconds timeout = 20s) {
    // A call that reached a document on its way out may never be answered:
    // ask again rather than wait for it.
    const std::string last = vq::testing::read_until(
        [&] { return js(label, body, 5s); },
        [&](const std::string& text) { return text == expected; }, timeout, 20ms);
    if (last == expected) return true;
    ADD_FAILURE() << "waited for " << expected << " from `" << body << "`, last: " << last;
    return false;
  }
};

}  // namespace vq::shell::testing
