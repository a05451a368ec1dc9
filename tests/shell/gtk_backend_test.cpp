// The real GTK backend on a private display: pages under the policy, the
// command channel, navigation and new-window hooks, windows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "tests/shell/gtk_harness.h"
#include "tests/shell/loopback_http.h"

namespace vq::shell {
namespace {

using testing::GtkHarness;
using testing::HttpReply;
using testing::LoopbackHttp;
using testing::MapAssets;
using testing::window_spec;
using ::testing::ElementsAre;

class Seen {
 public:
  void add(std::string url) {
    std::lock_guard lock(mutex_);
    urls_.push_back(std::move(url));
  }
  std::vector<std::string> all() const {
    std::lock_guard lock(mutex_);
    return urls_;
  }
  bool has(const std::string& url) const {
    auto v = all();
    return std::find(v.begin(), v.end(), url) != v.end();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> urls_;
};

url::Url parsed(std::string_view text) { return *url::parse(text); }

SetupStep open_window(WindowSpec spec) {
  return [spec](const AppHandle& app) -> Result<void> {
    auto w = app.build_window(spec);
    return w ? success() : w.take_error();
  };
}

const char kLoadedMarker[] = "return location.href + ' ' + document.readyState";
std::string loaded(const std::string& url) { return "\"" + url + " complete\""; }

TEST(GtkBackend, PageUnderThePolicyRunsOnlyWhatItsNoncesAndFilesAllow) {
  auto assets = std::make_unique<MapAssets>();
  assets->files["/index.html"] = R"(<!doctype html><html><head>
<style nonce="__VQ_STYLE_NONCE__">#styled { width: 123px; }</style>
<style>#unstyled { width: 77px; }</style>
<script>window.inlineRan = true;</script>
<script nonce="__VQ_SCRIPT_NONCE__">window.nonceRan = true;</script>
<script src="page.js"></script>
</head><body><div id="styled"></div><div id="unstyled"></div></body></html>)";
  assets->files["/page.js"] = "window.fileRan = true;";
  GtkHarness h;
  std::string url_in_setup;
  WindowSpec spec = window_spec("loading", WindowContent::app_asset("index.html"));
  spec.inner_size = {520, 420};
  spec.resizable = Resizable::No;
  spec.placement = Placement::Centered;
  int status = h.run(
      testing::make_context(std::move(assets)),
      [&](const AppHandle& app) -> Result<void> {
        auto w = app.build_window(spec);
        if (!w) return w.take_error();
        auto url = w->current_url();  // answered in place
        if (!url) return url.take_error();
        url_in_setup = *url;
        return success();
      },
      [&] {
        ASSERT_TRUE(h.wait_for_js("loading", kLoadedMarker,
                                  loaded("quillmoor://localhost/index.html")));
        // An inline style without the nonce is refused although the
        // policy says 'unsafe-inline': a nonce source overrides it.
        EXPECT_EQ(h.js("loading", R"(return [
            window.inlineRan === true, window.nonceRan === true, window.fileRan === true,
            getComputedStyle(document.getElementById('styled')).width,
            getComputedStyle(document.getElementById('unstyled')).width === '77px'];)"),
                  R"([false,true,true,"123px",false])");
      });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(url_in_setup, "quillmoor://localhost/index.html");
}


// Calls a command from the window's main frame; the rejection text, or
// "resolved".
std::string call_command(GtkHarness& h, const std::string& label, const std::string& name) {
  return h.js(label, "try { await window.__VQ_INTERNALS__.invoke('" + name +
                         "', {a: 1}); return 'resolved'; } catch (e) { return e; }");
}

TEST(GtkBackend, CommandCallsAreRefusedWithTheExactTexts) {
  // Pages of another origin; "/outer" holds a frame of yet another origin
  // (localhost is not 127.0.0.1) that reports its own call's result.
  LoopbackHttp http({
      {"/", {200, "text/html", "<!doctype html><p>other origin</p>", ""}},
      {"/outer",
       {200, "text/html",
        "<!doctype html><script>window.frameResult = null;"
        "addEventListener('message', (e) => { window.frameResult = e.data; });</script>"
        "<iframe src='http://localhost:{port}/frame'></iframe>",
        ""}},
      {"/frame",
       {200, "text/html",
        "<!doctype html><script>window.__VQ_INTERNALS__.invoke('greet')"
        ".then(() => parent.postMessage('resolved', '*'), (e) => parent.postMessage(e, '*'));"
        "</script>",
        ""}},
  });

  GtkHarness h;
  int status = h.run(
      testing::make_context(),
      [&](const AppHandle& app) -> Result<void> {
        auto loading = app.build_window(window_spec("loading", WindowContent::app_asset("index.html")));
        if (!loading) return loading.take_error();
        auto main = app.build_window(window_spec("main", WindowContent::external(parsed(http.url("/")))));
        return main ? success() : main.take_error();
      },
      [&] {
        ASSERT_TRUE(h.wait_for_js("loading", kLoadedMarker, loaded("quillmoor://localhost/index.html")));
        ASSERT_TRUE(h.wait_for_js("main", kLoadedMarker, loaded(http.url("/"))));
        // The application's own page.
        EXPECT_EQ(call_command(h, "loading", "plugin:window|close"),
                  "\"Command plugin:window|close not allowed by ACL\"");
        EXPECT_EQ(call_command(h, "loading", "greet"), "\"Command greet not found\"");
        // A page of another origin.
        EXPECT_EQ(call_command(h, "main", "plugin:window|close"),
                  "\"Command plugin:window|close not allowed by ACL\"");
        EXPECT_EQ(call_command(h, "main", "greet"), "\"Command greet not allowed by ACL\"");
        // A forged call that claims the application's origin is relayed with
        // the frame's real origin.
        EXPECT_EQ(h.js("main", R"(
            const reply = new Promise((resolve) => document.addEventListener('__vq_command_reply__',
                (e) => { const r = JSON.parse(e.detail); if (r.id === 4242) resolve(r.error); }));
            document.dispatchEvent(new CustomEvent('__vq_command_call__', { detail: JSON.stringify({
                id: 4242, cmd: 'greet', args: '{}', url: 'quillmoor://localhost/index.html',
                origin: 'quillmoor://localhost' }) }));
            return await reply;)"),
                  "\"Command greet not allowed by ACL\"");
        // No global API object, only the internal bridge.
        EXPECT_EQ(h.js("loading", "return [typeof window.__VQ__, typeof window.__VQ_INTERNALS__.invoke]"),
                  R"(["undefined","function"])");
        // A frame of another origin inside an outside page.
        ASSERT_TRUE(h.on_main([&] {
          return h.handle().window("main")->navigate(parsed(http.url("/outer"))).ok();
        }).value_or(false));
        EXPECT_TRUE(h.wait_for_js("main", "return window.frameResult",
                                  "\"Command greet not allowed by ACL\""));
        EXPECT_TRUE(h.handle().window("loading").has_value());
      });
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace vq::shell
