// The real GTK backend on a private display: pages under the policy, the
// command channel, navigation and new-window hooks, windows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "platform/shell/core/reload_budget.h"
#include "platform/shell/facility.h"
#include "tests/shell/gtk_harness.h"
#include "tests/shell/loopback_http.h"
#include "tests/support/display.h"
#include "tests/support/recorder.h"
#include "tests/support/urls.h"
#include "tests/support/wait.h"

namespace vq::shell {
namespace {

using ::testing::ElementsAre;
using testing::GtkHarness;
using testing::HttpReply;
using testing::LoopbackHttp;
using testing::MapAssets;
using testing::window_spec;
using vq::testing::parsed;
using namespace std::chrono_literals;

using Seen = vq::testing::Recorder<std::string>;

// What a shell command prints on its standard output.
std::string command_output(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[512];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

SetupStep open_window(WindowSpec spec) {
  return [spec](const AppHandle& app) -> Result<void> {
    auto w = app.build_window(spec);
    return w ? success() : w.take_error();
  };
}

// Lends the test the core's WindowHost (main thread use only).
class HostGrabber : public Facility {
 public:
  explicit HostGrabber(WindowHost** out) : out_(out) {}
  Result<FacilityStart> on_build(const AppHandle&) override { return FacilityStart::Continue; }
  InitialVisibility on_window_created(WindowHost& host, const std::string&) override {
    *out_ = &host;
    return InitialVisibility::Shown;
  }

 private:
  WindowHost** out_;
};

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
        ASSERT_TRUE(
            h.wait_for_js("loading", kLoadedMarker, loaded("quillmoor://localhost/index.html")));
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
        auto loading =
            app.build_window(window_spec("loading", WindowContent::app_asset("index.html")));
        if (!loading) return loading.take_error();
        auto main =
            app.build_window(window_spec("main", WindowContent::external(parsed(http.url("/")))));
        return main ? success() : main.take_error();
      },
      [&] {
        ASSERT_TRUE(
            h.wait_for_js("loading", kLoadedMarker, loaded("quillmoor://localhost/index.html")));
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
        EXPECT_EQ(
            h.js("loading", "return [typeof window.__VQ__, typeof window.__VQ_INTERNALS__.invoke]"),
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

// A local page that tells its parent (or opener) if it was ever loaded.
class TellTaleFile {
 public:
  TellTaleFile() {
    char name[] = "/tmp/vq-tell-tale-XXXXXX.html";
    const int fd = ::mkstemps(name, 5);
    const std::string page =
        "<!doctype html><script>(parent !== window ? parent : opener || window)"
        ".postMessage('local file loaded', '*'); window.localFileLoaded = true;</script>";
    EXPECT_EQ(::write(fd, page.data(), page.size()), static_cast<ssize_t>(page.size()));
    ::close(fd);
    path_ = name;
  }
  ~TellTaleFile() { ::unlink(path_.c_str()); }
  std::string url() const { return "file://" + path_; }

 private:
  std::string path_;
};

TEST(GtkBackend, NavigationFilterIsAskedForEveryNavigation) {
  TellTaleFile local;
  LoopbackHttp http({
      {"/",
       {200, "text/html",
        "<!doctype html><title>start</title><script>window.messages = [];"
        "addEventListener('message', (e) => window.messages.push(e.data));</script>",
        ""}},
      {"/forbidden", {200, "text/html", "<!doctype html><title>forbidden</title>", ""}},
      {"/to-forbidden", {302, "text/plain", "", "/forbidden"}},
      {"/to-file", {302, "text/plain", "", local.url()}},
      {"/to-mailto", {302, "text/plain", "", "mailto:someone@example.com"}},
      {"/frames",
       {200, "text/html",
        "<!doctype html><script>window.messages = [];"
        "addEventListener('message', (e) => window.messages.push(e.data));</script>"
        "<iframe id=f1 src='" +
            local.url() +
            "'></iframe>"
            "<iframe id=f2 src='mailto:someone@example.com'></iframe>"
            "<iframe id=f3 src='/forbidden'></iframe><iframe id=f4 src='/'></iframe>",
        ""}},
  });
  Seen seen;
  WindowSpec spec = window_spec("main", WindowContent::external(parsed(http.url("/"))));
  // The main window's rule (scheme only), plus one path of the test server so a
  // redirect between allowed schemes can be refused as well.
  spec.navigation_filter = [&](const url::Url& target) {
    seen.add(target.href());
    const auto scheme = target.scheme();
    if (target.pathname() == "/forbidden") return false;
    return scheme == "http" || scheme == "https" || scheme == "quillmoor";
  };
  GtkHarness h;
  auto navigate = [&](const std::string& url) {
    return h.on_main([&] { return h.handle().window("main")->navigate(parsed(url)).ok(); })
        .value_or(false);
  };
  auto wait_seen = [&](const std::string& url) { return seen.wait_for(url, 5s); };
  // The page shown before is still shown: same document, marker intact,
  // and nothing local announced itself.
  auto still_on_start = [&](const std::string& what) {
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(h.js("main", "return [location.href, window.marker === 1, window.messages.length]"),
              "[\"" + http.url("/") + "\",true,0]")
        << what;
  };
  int status = h.run(testing::make_context(), open_window(spec), [&] {
    ASSERT_TRUE(h.wait_for_js("main", kLoadedMarker, loaded(http.url("/"))));
    ASSERT_EQ(h.js("main", "window.marker = 1; return 1"), "1");

    // Main frame, started by the page. (The engine itself refuses a web
    // page's navigation to a local file before any policy question.)
    h.js("main", "location.href = 'mailto:someone@example.com'; return 0");
    EXPECT_TRUE(wait_seen("mailto:someone@example.com"));
    still_on_start("mailto");
    h.js("main", "location.href = '" + local.url() + "'; return 0");
    still_on_start("file from the page");
    // Main frame, started by the program.
    ASSERT_TRUE(navigate(local.url()));
    EXPECT_TRUE(wait_seen(local.url()));
    still_on_start("file from the program");
    // The window's URL is the page's again (as the test double has it).
    EXPECT_EQ(h.handle().window("main")->current_url().ok()
                  ? *h.handle().window("main")->current_url()
                  : "error",
              http.url("/"));
    // After an HTTP redirect the filter is asked about the target. (The
    // network layer refuses redirects to "file:" and "mailto:" itself.)
    h.js("main", "location.href = '" + http.url("/to-forbidden") + "'; return 0");
    EXPECT_TRUE(wait_seen(http.url("/forbidden")));
    EXPECT_TRUE(seen.has(http.url("/to-forbidden")));
    still_on_start("redirect");
    for (const char* path : {"/to-file", "/to-mailto"}) {
      h.js("main", "location.href = '" + http.url(path) + "'; return 0");
      EXPECT_TRUE(wait_seen(http.url(path)));
      still_on_start(path);
    }

    // Frames: the refused ones stay empty, the allowed one loads.
    auto mailto_asks = [&] {
      const auto all = seen.all();
      return std::count(all.begin(), all.end(), std::string("mailto:someone@example.com"));
    };
    const auto mailto_before = mailto_asks();
    ASSERT_TRUE(navigate(http.url("/frames")));
    ASSERT_TRUE(h.wait_for_js("main", kLoadedMarker, loaded(http.url("/frames"))));
    ASSERT_TRUE(h.wait_for_js("main", "return document.getElementById('f4').contentDocument.title",
                              "\"start\""));
    EXPECT_TRUE(wait_seen(http.url("/forbidden")));
    std::this_thread::sleep_for(150ms);
    EXPECT_GT(mailto_asks(), mailto_before);
    EXPECT_EQ(h.js("main", R"(return [window.messages.length, ['f2', 'f3'].map((id) => {
        const d = document.getElementById(id).contentDocument;
        return d.location.href + ' ' + d.title; })])"),
              R"([0,["about:blank ","about:blank "]])");
    // Allowed navigations go on.
    ASSERT_TRUE(navigate("quillmoor://localhost/index.html"));
    EXPECT_TRUE(h.wait_for_js("main", kLoadedMarker, loaded("quillmoor://localhost/index.html")));
  });
  EXPECT_EQ(status, 0);
  const auto requested = http.requested();
  EXPECT_EQ(std::count(requested.begin(), requested.end(), "/forbidden"), 0);
}

// An asset provider that counts what it is asked for.
class CountingAssets final : public AssetProvider {
 public:
  std::map<std::string, std::string> files;
  void prepare_assets(const AppHandle&) override {}
  std::optional<std::vector<uint8_t>> fetch_asset(std::string_view key) const override {
    {
      std::lock_guard lock(mutex_);
      ++asked_[std::string(key)];
    }
    auto it = files.find(std::string(key));
    if (it == files.end()) return std::nullopt;
    return std::vector<uint8_t>(it->second.begin(), it->second.end());
  }
  std::vector<std::pair<std::string_view, std::span<const uint8_t>>> list_assets() const override {
    return {};
  }
  std::vector<CspSourceHash> page_csp_hashes(std::string_view) const override { return {}; }
  int asked(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = asked_.find(key);
    return it == asked_.end() ? 0 : it->second;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::map<std::string, int> asked_;
};

TEST(GtkBackend, PagesOfOtherOriginsCannotReadFrameOrNavigateToTheApplicationsPages) {
  const std::string secret = "quillmoor://localhost/secret.html";
  // The page tells whoever holds it that it was loaded.
  const std::string secret_page =
      "<!doctype html><title>secret</title><p>the application's own page</p><script>"
      "for (const w of [parent, opener, top]) if (w && w !== window) w.postMessage('secret "
      "loaded', '*');"
      "</script>";
  auto owned = std::make_unique<CountingAssets>();
  CountingAssets& assets = *owned;
  assets.files["/index.html"] = "<!doctype html><title>own</title>";
  assets.files["/secret.html"] = secret_page;
  const std::string listener =
      "<script>window.messages = [];"
      "addEventListener('message', (e) => window.messages.push(e.data));</script>";
  LoopbackHttp http({
      {"/", {200, "text/html", "<!doctype html><title>start</title>" + listener, ""}},
      {"/redirect", {302, "text/plain", "", secret}},
      {"/refresh",
       {200, "text/html",
        "<!doctype html><meta http-equiv=refresh content='0; url=" + secret + "'>" + listener, ""}},
  });
  Seen navigations;
  WindowSpec spec = window_spec("main", WindowContent::external(parsed(http.url("/"))));
  // The program's filter: the scheme alone, the application's own included.
  spec.navigation_filter = [&](const url::Url& target) {
    navigations.add(target.href());
    const auto scheme = target.scheme();
    return scheme == "http" || scheme == "https" || scheme == kAppAssetScheme;
  };
  // Even a handler that lets every new window open gets no window onto the
  // application's pages.
  spec.new_window_handler = [](const url::Url&, const WindowFeatures&) {
    return NewWindowAnswer::Allow;
  };

  // What the page tries, and what it must get. Reads answer with what they
  // got; navigations are judged by where the window is afterwards.
  struct Attack {
    const char* name;
    std::string script;
    std::string expected;  // JSON text of the script's result; empty: a navigation
  };
  const std::string u = "'" + secret + "'";
  const std::vector<Attack> attacks = {
      {"synchronous XHR",
       "try { const x = new XMLHttpRequest(); x.open('GET', " + u +
           ", false); x.send();"
           " return 'read ' + x.status + ' ' + x.responseText.length; } catch (e) { return "
           "'refused'; }",
       "\"refused\""},
      {"asynchronous XHR",
       "return await new Promise((done) => { const x = new XMLHttpRequest(); x.open('GET', " + u +
           ");"
           " x.onload = () => done('read ' + x.status + ' ' + x.responseText.length);"
           " x.onerror = () => done('refused'); x.send(); });",
       "\"refused\""},
      {"fetch",
       "try { const r = await fetch(" + u +
           "); return 'read ' + (await r.text()).length; }"
           " catch (e) { return 'refused'; }",
       "\"refused\""},
      {"fetch without CORS",
       "try { const r = await fetch(" + u +
           ", {mode: 'no-cors'});"
           " return 'read ' + r.type + ' ' + (await r.text()).length; } catch (e) { return "
           "'refused'; }",
       "\"refused\""},
      {"iframe",
       "const f = document.createElement('iframe'); f.src = " + u +
           "; document.body.append(f);"
           " await new Promise((done) => setTimeout(done, 1000));"
           " let inside; try { inside = f.contentDocument && f.contentDocument.title; }"
           " catch (e) { inside = 'cross-origin'; }"
           " return [window.messages.length, inside === 'secret'];",
       "[0,false]"},
      {"location", "location.href = " + u + "; return 0", ""},
      {"form",
       "const f = document.createElement('form'); f.method = 'GET'; f.action = " + u +
           ";"
           " document.body.append(f); f.submit(); return 0",
       ""},
      {"meta refresh", "location.href = '" + http.url("/refresh") + "'; return 0", ""},
      {"HTTP redirect", "location.href = '" + http.url("/redirect") + "'; return 0", ""},
      {"window.open", "window.popup = window.open(" + u + "); return 0", ""},
  };

  GtkHarness h;
  auto navigate = [&](const std::string& url) {
    return h.on_main([&] { return h.handle().window("main")->navigate(parsed(url)).ok(); })
        .value_or(false);
  };
  int status = h.run(testing::make_context(std::move(owned)), open_window(spec), [&] {
    int run = 0;
    for (const Attack& attack : attacks) {
      SCOPED_TRACE(attack.name);
      // A fresh document for each: a URL of its own, so the wait cannot be
      // answered by the last one.
      const std::string start = http.url("/?" + std::to_string(++run));
      ASSERT_TRUE(navigate(start));
      ASSERT_TRUE(h.wait_for_js("main", kLoadedMarker, loaded(start)));
      const std::string got = h.js("main", attack.script);
      if (!attack.expected.empty()) {
        EXPECT_EQ(got, attack.expected);
      } else {
        // Time for the navigation to happen, were it allowed.
        std::this_thread::sleep_for(1500ms);
        const std::string where = h.js("main", "return [location.protocol, document.title]");
        EXPECT_THAT(where, ::testing::Not(::testing::HasSubstr("quillmoor")));
        EXPECT_THAT(where, ::testing::Not(::testing::HasSubstr("secret")));
      }
      EXPECT_EQ(h.js("main", "return (window.messages || []).length"), "0");
    }
    // Not even asked for: nothing reached a window, a frame or a script.
    EXPECT_EQ(assets.asked("/secret.html"), 0);

    // The program's own navigation still shows the application's page in
    // "main", as it shows the error page; and that page reads its own files.
    ASSERT_TRUE(navigate(secret + "#error=%7B%7D"));
    EXPECT_TRUE(h.wait_for_js("main", "return [location.href, document.title]",
                              "[\"" + secret + "#error=%7B%7D\",\"secret\"]"));
    EXPECT_EQ(h.js("main", R"(
        const x = new XMLHttpRequest(); x.open('GET', '/index.html', false); x.send();
        const y = await new Promise((done) => { const y = new XMLHttpRequest();
            y.open('GET', '/index.html'); y.onload = () => done(y); y.onerror = () => done(y);
            y.send(); });
        const z = await fetch('/index.html');
        return [x.status, x.responseText, y.status, y.responseText, z.status, await z.text()];)"),
              R"([200,"<!doctype html><title>own</title>",200,"<!doctype html><title>own</title>",)"
              R"(200,"<!doctype html><title>own</title>"])");
  });
  EXPECT_EQ(status, 0);
}

TEST(GtkBackend, TheWindowAfterTheFirstTakesAPreparedViewThatWorksLikeAnyOther) {
  LoopbackHttp http({
      {"/", {200, "text/html", "<!doctype html><title>start</title>", ""}},
      {"/forbidden", {200, "text/html", "<!doctype html><title>forbidden</title>", ""}},
  });
  Seen navigations;
  Seen new_windows;
  WindowSpec main = window_spec("main", WindowContent::external(parsed(http.url("/"))));
  main.navigation_filter = [&](const url::Url& target) {
    navigations.add(target.href());
    return target.pathname() != "/forbidden";
  };
  main.new_window_handler = [&](const url::Url& target, const WindowFeatures&) {
    new_windows.add(target.href());
    return NewWindowAnswer::Deny;
  };
  GtkHarness h;
  auto prepared = [&] {
    return h.on_main([&] { return h.backend->has_prepared_view_for_testing(); }).value_or(false);
  };
  int status = h.run(
      testing::make_context(),
      open_window(window_spec("loading", WindowContent::app_asset("index.html"))), [&] {
        ASSERT_TRUE(
            h.wait_for_js("loading", kLoadedMarker, loaded("quillmoor://localhost/index.html")));
        vq::testing::wait_until(prepared, 20s, 20ms);
        ASSERT_TRUE(prepared()) << "no view was prepared once the first page had loaded";

        ASSERT_TRUE(h.on_main([&] { return h.handle().build_window(main).ok(); }).value_or(false));
        EXPECT_FALSE(prepared());
        ASSERT_TRUE(h.wait_for_js("main", kLoadedMarker, loaded(http.url("/"))));
        // The page starts a history of its own: about:blank is not in it.
        EXPECT_EQ(h.js("main", "return history.length"), "1");
        EXPECT_TRUE(navigations.has(http.url("/")));
        // The window's own command channel, hooks and filter.
        EXPECT_EQ(call_command(h, "main", "greet"), "\"Command greet not allowed by ACL\"");
        h.js("main", "location.href = '/forbidden'; return 0");
        navigations.wait_for(http.url("/forbidden"), 5s);
        EXPECT_TRUE(navigations.has(http.url("/forbidden")));
        std::this_thread::sleep_for(150ms);
        EXPECT_EQ(h.js("main", "return location.href"), "\"" + http.url("/") + "\"");
        EXPECT_EQ(h.js("main", "return window.open('https://example.org/opened') === null"),
                  "true");
        EXPECT_TRUE(new_windows.has("https://example.org/opened"));
        // The first window is untouched by all this.
        EXPECT_EQ(call_command(h, "loading", "greet"), "\"Command greet not found\"");
      });
  EXPECT_EQ(status, 0);
}

// The first window's web process is started while the loop starts: a view
// waits before any window exists, the first window takes it, and its page
// then behaves as one loaded into a new view.
TEST(GtkBackend, TheFirstWindowTakesAViewPreparedBeforeTheLoopRan) {
  GtkHarness h;
  std::optional<bool> before_first;
  std::optional<bool> after_first;
  SetupStep setup = [&](const AppHandle& app) -> Result<void> {
    before_first = h.backend->has_prepared_view_for_testing();
    auto w = app.build_window(window_spec("loading", WindowContent::app_asset("index.html")));
    if (!w) return w.take_error();
    after_first = h.backend->has_prepared_view_for_testing();
    return success();
  };
  int status = h.run(testing::make_context(), std::move(setup), [&] {
    EXPECT_EQ(before_first, std::optional<bool>(true));
    EXPECT_EQ(after_first, std::optional<bool>(false));
    ASSERT_TRUE(
        h.wait_for_js("loading", kLoadedMarker, loaded("quillmoor://localhost/index.html")));
    EXPECT_EQ(h.js("loading", "return history.length"), "1");
    EXPECT_EQ(call_command(h, "loading", "greet"), "\"Command greet not found\"");
  });
  EXPECT_EQ(status, 0);
}

TEST(GtkBackend, NewWindowRequestsReachTheHandlerAndOpenNothing) {
  LoopbackHttp http({{"/",
                      {200, "text/html",
                       "<!doctype html><a id=link href='https://example.com/linked' "
                       "target='_blank'>x</a>",
                       ""}},
                     {"/popup", {200, "text/html", "<!doctype html><title>popup</title>", ""}}});
  Seen asked;
  WindowSpec spec = window_spec("main", WindowContent::external(parsed(http.url("/"))));
  spec.new_window_handler = [&](const url::Url& target, const WindowFeatures&) {
    asked.add(target.href());
    return target.pathname() == "/popup" ? NewWindowAnswer::Allow : NewWindowAnswer::Deny;
  };
  GtkHarness h;
  int status = h.run(testing::make_context(), open_window(spec), [&] {
    ASSERT_TRUE(h.wait_for_js("main", kLoadedMarker, loaded(http.url("/"))));
    h.js("main", "document.getElementById('link').click(); return 0");
    EXPECT_EQ(h.js("main", "return window.open('https://example.org/opened', '_blank') === null"),
              "true");
    EXPECT_EQ(h.js("main", "return window.open('mailto:someone@example.com') === null"), "true");
    asked.wait_for_count(3, 4s);
    EXPECT_THAT(asked.all(), ::testing::UnorderedElementsAre("https://example.com/linked",
                                                             "https://example.org/opened",
                                                             "mailto:someone@example.com"));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(h.on_main([&] { return gtk_window_list_toplevels() != nullptr; }).has_value(), true);
    EXPECT_EQ(h.on_main([&] {
                 GList* all = gtk_window_list_toplevels();
                 int shown = 0;
                 for (GList* l = all; l; l = l->next)
                   shown += gtk_widget_get_visible(GTK_WIDGET(l->data));
                 g_list_free(all);
                 return shown;
               }).value_or(-1),
              1);
    EXPECT_EQ(h.js("main", "return location.href"), "\"" + http.url("/") + "\"");

    // An Allow answer: the page gets a window, opened by the shell as a
    // window of its own and loaded by the engine.
    const std::string popup_page = http.url("/popup");
    EXPECT_EQ(h.js("main", "window.popup = window.open('" + popup_page +
                               "'); "
                               "return window.popup !== null"),
              "true");
    ASSERT_TRUE(
        h.wait_for_js("main", "return !!(window.popup && window.popup.closed === false)", "true"));
    auto popup_url = [&] {
      return h
          .on_main([&]() -> std::string {
            std::optional<Window> w = h.handle().window("main-popup-2");
            if (!w) return "no window";
            auto url = w->current_url();
            return url ? *url : "error: " + url.error().message;
          })
          .value_or("timed out");
    };
    const std::string popup = vq::testing::read_until(
        popup_url, [&](const std::string& url) { return url == popup_page; }, 10s, 20ms);
    EXPECT_EQ(popup, popup_page);
  });
  EXPECT_EQ(status, 0);
}

// A web view whose web process ends gets its page back by a reload, three
// times within a minute; a fourth end within it is left alone.
TEST(GtkBackend, AWebViewWhoseWebProcessEndsReloadsItsPageAFewTimes) {
  LoopbackHttp http(
      {{"/", {200, "text/html", "<!doctype html><title>page</title><p>page</p>", ""}}});
  GtkHarness h;
  WindowSpec spec = window_spec("main", WindowContent::external(parsed(http.url("/"))));
  int status = h.run(testing::make_context(), open_window(spec), [&] {
    ASSERT_TRUE(h.wait_for_js("main", kLoadedMarker, loaded(http.url("/"))));
    auto end_web_process = [&] {
      return h.on_main([&] {
        WebKitWebView* view = h.backend->web_view_for_testing("main");
        if (view) webkit_web_view_terminate_web_process(view);
        return view != nullptr;
      });
    };
    const std::string page_again =
        "return window.marker === undefined ? location.href + ' ' + document.readyState : 'old "
        "page'";
    for (size_t reload = 1; reload <= kReloadsPerPeriod; ++reload) {
      SCOPED_TRACE(reload);
      ASSERT_EQ(h.js("main", "window.marker = 1; return 1"), "1");
      const size_t requests = http.requested().size();
      ASSERT_EQ(end_web_process(), std::optional<bool>(true));
      ASSERT_TRUE(h.wait_for_js("main", page_again, loaded(http.url("/"))));
      EXPECT_GT(http.requested().size(), requests);
    }
    const size_t requests = http.requested().size();
    ASSERT_EQ(end_web_process(), std::optional<bool>(true));
    // Time for a reload to reach the server, were the budget not kept.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(http.requested().size(), requests);
  });
  EXPECT_EQ(status, 0);
}

// The print dialog that window.print() opens is modal and runs a main loop
// of its own; GTK also drops the close of other windows while it is up.
// Quit, Ctrl+Q typed into it and closing the last window all end the
// application all the same.
TEST(GtkBackend, QuitCtrlQAndClosingEndTheApplicationWhileThePrintDialogIsOpen) {
  enum class Way { QuitRequest, CtrlQInTheDialog, CloseTheWindow };
  for (Way way : {Way::QuitRequest, Way::CtrlQInTheDialog, Way::CloseTheWindow}) {
    SCOPED_TRACE(static_cast<int>(way));
    LoopbackHttp http(
        {{"/", {200, "text/html", "<!doctype html><title>print</title><p>page</p>", ""}}});
    GtkHarness h;
    testing::Slot<bool> ended;
    WindowSpec spec = window_spec("main", WindowContent::external(parsed(http.url("/"))));
    int status = h.run(
        testing::make_context(), open_window(spec),
        [&] {
          ASSERT_TRUE(h.wait_for_js("main", kLoadedMarker, loaded(http.url("/"))));
          // Not through js(): while the dialog is up the engine delivers no
          // script results, so nothing here waits for one.
          h.on_main([&] {
            webkit_web_view_evaluate_javascript(h.backend->web_view_for_testing("main"),
                                                "window.print()", -1, nullptr, nullptr, nullptr,
                                                nullptr, nullptr);
            return 0;
          });
          // The dialog's own GDK window, once it is on screen.
          auto dialog_window = [&] {
            return h
                .on_main([&]() -> GdkWindow* {
                  GList* all = gtk_window_list_toplevels();
                  GdkWindow* found = nullptr;
                  for (GList* l = all; l; l = l->next) {
                    if (std::string(G_OBJECT_TYPE_NAME(l->data)) == "GtkPrintUnixDialog" &&
                        gtk_widget_get_mapped(GTK_WIDGET(l->data))) {
                      found = gtk_widget_get_window(GTK_WIDGET(l->data));
                    }
                  }
                  g_list_free(all);
                  return found;
                })
                .value_or(nullptr);
          };
          GdkWindow* dialog = vq::testing::read_until(
              dialog_window, [](GdkWindow* found) { return found != nullptr; }, 30s, 20ms);
          ASSERT_NE(dialog, nullptr) << "no print dialog";
          h.on_main([&] {
            switch (way) {
              case Way::QuitRequest:
                h.backend->host()->on_quit_requested();
                break;
              case Way::CtrlQInTheDialog: {
                GdkEvent* key = gdk_event_new(GDK_KEY_PRESS);
                key->key.window = GDK_WINDOW(g_object_ref(dialog));
                key->key.keyval = GDK_KEY_q;
                key->key.state = GDK_CONTROL_MASK;
                key->key.time = GDK_CURRENT_TIME;
                gdk_event_set_device(
                    key,
                    gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
                gdk_event_put(key);
                gdk_event_free(key);
                break;
              }
              case Way::CloseTheWindow: {
                WebKitWebView* view = h.backend->web_view_for_testing("main");
                GdkEvent* close = gdk_event_new(GDK_DELETE);
                close->any.window = GDK_WINDOW(
                    g_object_ref(gtk_widget_get_window(gtk_widget_get_toplevel(GTK_WIDGET(view)))));
                gdk_event_put(close);
                gdk_event_free(close);
                break;
              }
            }
            return 0;
          });
          // Ended by the action itself, not by the Quit that follows the body.
          EXPECT_TRUE(ended.wait(20s).has_value()) << "the application did not end";
        },
        [&](const AppHandle&, const RunEvent& event) {
          if (event.kind == RunEventKind::Exit) ended.set(true);
          // The backend's last resort ends the process from inside the nested
          // loop with status 0; here the loop itself must have ended.
          if (event.kind == RunEventKind::Exit && g_main_depth() != 0) {
            std::fputs("the application was ended from inside a nested loop\n", stderr);
            std::abort();
          }
        });
    EXPECT_EQ(status, 0);
  }
}

// A nested loop that nothing the backend knows of ends (a modal dialog of an
// unknown kind): Quit still ends the application, from inside that loop,
// with the exit event delivered and status 0.
TEST(GtkBackendDeathTest, QuitEndsTheApplicationFromANestedLoopThatNeverEnds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        GtkHarness h;
        WindowSpec spec = window_spec("main", WindowContent::app_asset("index.html"));
        h.run(
            testing::make_context(), open_window(spec),
            [&] {
              (void)h.handle().post([&] {
                GMainLoop* nested = g_main_loop_new(nullptr, FALSE);
                g_idle_add(
                    [](gpointer backend) -> gboolean {
                      static_cast<gtk::GtkBackend*>(backend)->host()->on_quit_requested();
                      return G_SOURCE_REMOVE;
                    },
                    h.backend.get());
                g_main_loop_run(nested);
              });
              // The process ends before this sleep does.
              std::this_thread::sleep_for(60s);
              std::fputs("still running\n", stderr);
              std::_Exit(3);
            },
            [](const AppHandle&, const RunEvent& event) {
              if (event.kind == RunEventKind::Exit) std::fputs("exit event\n", stderr);
            });
        std::_Exit(4);
      },
      ::testing::ExitedWithCode(0), "exit event");
}

// The menu's keys, typed as a user types them (through XTest, into the
// focused window): Ctrl+W closes that window and no other, F11 toggles its
// full screen, and the page gets every other key.
TEST(GtkBackend, CtrlWClosesTheFocusedWindowAndF11TogglesItsFullScreen) {
  if (vq::testing::on_wayland()) GTEST_SKIP() << "nothing outside the compositor types on Wayland";
  LoopbackHttp http({{"/", {200, "text/html", "<!doctype html><title>keys</title><p>keys", ""}}});
  GtkHarness h;
  WindowHost* grabbed = nullptr;
  WindowHost** host = &grabbed;
  h.builder.add_facility(std::make_unique<HostGrabber>(host));
  testing::Slot<bool> ended;
  const std::vector<std::string> labels = {"loading", "main"};
  int status = h.run(
      testing::make_context(),
      [&](const AppHandle& app) -> Result<void> {
        for (const std::string& label : labels) {
          WindowSpec spec = window_spec(label, WindowContent::external(parsed(http.url("/"))));
          spec.title = "keys " + label;
          auto w = app.build_window(spec);
          if (!w) return w.take_error();
        }
        return success();
      },
      [&] {
        for (const std::string& label : labels) {
          ASSERT_TRUE(h.wait_for_js(label, kLoadedMarker, loaded(http.url("/"))));
          ASSERT_EQ(h.js(label,
                         "keys = []; addEventListener('keydown', e => keys.push(e.key)); "
                         "return true"),
                    "true");
        }
        auto type = [&](const std::string& label, const std::string& keys) {
          const std::string id = vq::testing::read_until(
              [&] {
                std::istringstream out(command_output(
                    "xdotool search --all --onlyvisible --pid " + std::to_string(::getpid()) +
                    " --name '^keys " + label + "$' 2>/dev/null"));
                std::string first;
                out >> first;
                return first;
              },
              [](const std::string& found) { return !found.empty(); }, 10s, 50ms);
          ASSERT_FALSE(id.empty()) << "no window " << label;
          command_output("xdotool windowactivate --sync " + id);
          command_output("xdotool key --clearmodifiers " + keys);
        };
        auto full_screen = [&](bool expected) {
          return vq::testing::wait_until(
              [&] {
                auto g =
                    h.on_main([&] { return (*host)->geometry("main"); }).value_or(std::nullopt);
                return g && g->fullscreen == expected;
              },
              10s, 20ms);
        };
        type("main", "x F11");
        EXPECT_TRUE(full_screen(true));
        EXPECT_TRUE(h.wait_for_js("main", "return keys", "[\"x\"]"));
        type("main", "F11");
        EXPECT_TRUE(full_screen(false));
        // Neither F11 reached the page.
        EXPECT_EQ(h.js("main", "return keys"), "[\"x\"]");

        type("loading", "ctrl+w");
        EXPECT_TRUE(
            vq::testing::wait_until([&] { return !h.handle().window("loading"); }, 10s, 20ms));
        EXPECT_TRUE(h.handle().window("main").has_value());
        EXPECT_FALSE(ended.wait(0ms).has_value());
        // The last window: its close ends the application.
        type("main", "ctrl+w");
        EXPECT_TRUE(ended.wait(20s).has_value()) << "the application did not end";
      },
      [&](const AppHandle&, const RunEvent& event) {
        if (event.kind == RunEventKind::Exit) ended.set(true);
      });
  EXPECT_EQ(status, 0);
}

TEST(GtkBackend, WindowsLabelsTasksAndTheDefaultLook) {
  GtkHarness h;
  std::string duplicate_error;
  std::vector<std::string> app_items;
  WindowSpec loading = window_spec("loading", WindowContent::app_asset("index.html"));
  loading.inner_size = {520, 420};
  loading.resizable = Resizable::No;
  loading.placement = Placement::Centered;
  WindowSpec main = window_spec("main", WindowContent::app_asset("index.html"));
  main.inner_size = {1280, 860};
  main.min_inner_size = LogicalSize{720, 540};
  WindowHost* grabbed = nullptr;
  WindowHost** host = &grabbed;
  h.builder.add_facility(std::make_unique<HostGrabber>(host));
  AppContext context = testing::make_context();
  static const std::vector<uint8_t> pixels(16 * 16 * 4, 0x80);
  context.default_window_icon = DefaultWindowIcon{16, 16, pixels};
  int status = h.run(
      std::move(context),
      [&](const AppHandle& app) -> Result<void> {
        if (auto w = app.build_window(loading); !w) return w.take_error();
        if (auto w = app.build_window(main); !w) return w.take_error();
        auto again = app.build_window(main);
        duplicate_error = again ? "built" : again.error().message;
        return success();
      },
      [&] {
        // Tasks and window requests from this thread run in order.
        std::vector<int> order;
        Window w = *h.handle().window("main");
        for (int i = 0; i < 200; ++i) {
          if (i == 100) {
            ASSERT_TRUE(w.navigate(parsed("quillmoor://localhost/index.html#half")).ok());
          }
          ASSERT_TRUE(h.handle().post([&order, i] { order.push_back(i); }).ok());
        }
        auto url_after = h.on_main([&] { return *w.current_url(); });
        ASSERT_EQ(order.size(), 200u);
        for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
        EXPECT_EQ(url_after.value_or(""), "quillmoor://localhost/index.html#half");
        EXPECT_EQ(*w.current_url(), "quillmoor://localhost/index.html#half");

        auto look = h.on_main([&] {
          std::vector<std::string> out;
          WebKitWebView* view = h.backend->web_view_for_testing("loading");
          GtkWindow* window = GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view)));
          out.push_back(gtk_window_get_title(window));
          out.push_back(gtk_window_get_icon(window) ? "icon" : "no icon");
          out.push_back(gtk_window_get_resizable(window) ? "resizable" : "fixed");
          // The menu bar: the first child of the window's box.
          GtkWidget* box = gtk_bin_get_child(GTK_BIN(window));
          GList* children = gtk_container_get_children(GTK_CONTAINER(box));
          GList* menus = gtk_container_get_children(GTK_CONTAINER(children->data));
          for (GList* m = menus; m; m = m->next) {
            out.push_back(gtk_menu_item_get_label(GTK_MENU_ITEM(m->data)));
          }
          g_list_free(menus);
          g_list_free(children);
          return out;
        });
        EXPECT_THAT(look.value_or(std::vector<std::string>{}),
                    ElementsAre("Velmora Quillmoor", "icon", "fixed", "Velmora Quillmoor", "_File",
                                "_Edit", "_View", "_Window", "_Help"));

        // The program name is the identifier: GTK hands it to Wayland as the
        // application id and to X11 as WM_CLASS.
        EXPECT_STREQ(g_get_prgname(), "org.example.quillmoor-test");
        if (!vq::testing::on_wayland()) {
          // Both parts of WM_CLASS, as the desktop entry's StartupWMClass;
          // read as the desktop reads it.
          auto our_windows = [] {
            std::vector<std::string> ids;
            std::istringstream out(command_output("xdotool search --onlyvisible --pid " +
                                                  std::to_string(::getpid()) + " 2>/dev/null"));
            for (std::string id; out >> id;) ids.push_back(id);
            return ids;
          };
          const std::vector<std::string> ids = vq::testing::read_until(
              our_windows, [](const std::vector<std::string>& found) { return found.size() == 2; },
              10s, 50ms);
          EXPECT_EQ(ids.size(), 2u);  // "loading" and "main"
          for (const std::string& id : ids) {
            EXPECT_EQ(command_output("xprop -id " + id + " WM_CLASS"),
                      "WM_CLASS(STRING) = \"org.example.quillmoor-test\", "
                      "\"org.example.quillmoor-test\"\n");
          }
        }
        EXPECT_STREQ(g_get_application_name(), "Velmora Quillmoor");

        // Geometry with a window manager: sizes, centring, the minimum.
        auto geometry = [&](const std::string& label) {
          return h.on_main([&] { return (*host)->geometry(label); }).value_or(std::nullopt);
        };
        auto settled = [&](const std::string& label, auto condition) {
          return vq::testing::wait_until(
              [&] {
                auto g = geometry(label);
                return g && condition(*g);
              },
              10s, 20ms);
        };
        // Wayland does not tell positions: centring is seen on X11 only.
        const bool centring_seen = !vq::testing::on_wayland();
        EXPECT_TRUE(settled("loading", [&](const WindowGeometry& g) {
          return g.width == 520 && g.height == 420 && g.visible &&
                 g.has_position == centring_seen &&
                 (!centring_seen ||
                  (std::abs(g.x + 260 - 800) < 40 && std::abs(g.y + 210 - 600) < 60));
        })) << ::testing::PrintToString(geometry("loading").has_value());
        EXPECT_TRUE(settled(
            "main", [](const WindowGeometry& g) { return g.width == 1280 && g.height == 860; }));
        // The sizes are the pages' own: the menu bar lies outside them.
        const char kPageSize[] = "return [innerWidth, innerHeight]";
        EXPECT_TRUE(h.wait_for_js("loading", kPageSize, "[520,420]"));
        EXPECT_TRUE(h.wait_for_js("main", kPageSize, "[1280,860]"));
        h.on_main([&] {
          (*host)->apply_geometry("main", WindowGeometry{10, 20, 300, 200}, StateKinds::Size);
          return 0;
        });
        EXPECT_TRUE(settled(
            "main", [](const WindowGeometry& g) { return g.width == 720 && g.height == 540; }));
        auto g = geometry("main");
        ASSERT_TRUE(g.has_value());
        EXPECT_EQ(g->width, 720);
        EXPECT_EQ(g->height, 540);
        EXPECT_TRUE(h.wait_for_js("main", kPageSize, "[720,540]"));

        // The application menu has no Hide (nothing would bring the windows
        // back); Quit from it ends the application.
        h.on_main([&] {
          WebKitWebView* view = h.backend->web_view_for_testing("main");
          GtkWidget* box = gtk_bin_get_child(GTK_BIN(gtk_widget_get_toplevel(GTK_WIDGET(view))));
          GList* children = gtk_container_get_children(GTK_CONTAINER(box));
          GList* menus = gtk_container_get_children(GTK_CONTAINER(children->data));
          GtkWidget* app_menu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(menus->data));
          GList* items = gtk_container_get_children(GTK_CONTAINER(app_menu));
          for (GList* item = items; item; item = item->next) {
            const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(item->data));
            if (label && *label) app_items.push_back(label);
            if (label && std::string(label) == "_Quit")
              gtk_menu_item_activate(GTK_MENU_ITEM(item->data));
          }
          g_list_free(items);
          g_list_free(menus);
          g_list_free(children);
          return 0;
        });
      });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(duplicate_error, "a window with the label \"main\" already exists");
  EXPECT_THAT(app_items, ElementsAre("About Velmora Quillmoor", "_Quit"));
}

}  // namespace
}  // namespace vq::shell
