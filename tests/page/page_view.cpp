/*
 * Drives a single WebKitGTK view for the page tests: it loads dist/index.html with a fragment,
 * changes the fragment in place, evaluates script and reads a PageState snapshot. Each
 * asynchronous WebKit call is finished by spinning the GLib main loop in run_until, while a
 * callback sets a flag on the view or on a JsCall held on the caller's stack. A global test
 * environment starts GTK and creates the view before the first test, then publishes it through
 * get(). set_appearance changes the process-wide GTK settings the engine reads, and error_fragment
 * builds the error= fragment the page decodes.
 */
#include "tests/page/page_view.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <ostream>

#include <gtest/gtest.h>

namespace vq::page_test {
namespace {

// Applies to each wait separately, not to a whole test.
constexpr guint kTimeoutSeconds = 20;
// Set by the test environment; get() dereferences it, so get() must not be called before the
// environment's SetUp.
PageView* g_instance = nullptr;

// Lets Value drop the reference that the JavaScriptCore calls return.
struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using Value = std::unique_ptr<JSCValue, ObjectUnref>;

// Runs the main loop until `done` is true or the timeout passes.
bool run_until(const bool& done) {
  bool timed_out = false;
  // The callback sets the flag and removes its own source, so it fires at most once.
  const guint timer = g_timeout_add_seconds(
      kTimeoutSeconds,
      [](gpointer flag) {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &timed_out);
  while (!done && !timed_out) g_main_context_iteration(nullptr, TRUE);
  // A fired timer has already removed its source, so the source is removed here only when the
  // timer did not fire.
  if (!timed_out) g_source_remove(timer);
  // Returns done rather than the timeout flag, so a call that finished in the same iteration as
  // the timer still counts.
  return done;
}

// Filled by a completion callback: value stays null when the call failed, and error then holds its
// message.
struct JsCall {
  bool done = false;
  Value value;
  std::string error;
};

// The finish call hands back a new reference that value takes over; the GError message is copied
// into the record before the error is freed.
void on_evaluated(GObject* source, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<JsCall*>(data);
  GError* error = nullptr;
  call->value.reset(
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error));
  if (error != nullptr) {
    call->error = error->message;
    g_error_free(error);
  }
  call->done = true;
}

// Same as on_evaluated, for calls made with arguments.
void on_function_called(GObject* source, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<JsCall*>(data);
  GError* error = nullptr;
  call->value.reset(webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                          result, &error));
  if (error != nullptr) {
    call->error = error->message;
    g_error_free(error);
  }
  call->done = true;
}

// jsc_value_to_string allocates the text, which is freed after copying; a null result becomes an
// empty string.
std::string to_string(JSCValue* value) {
  gchar* text = jsc_value_to_string(value);
  std::string out = text != nullptr ? text : "";
  g_free(text);
  return out;
}

Value property(JSCValue* object, const char* name) {
  return Value(jsc_value_object_get_property(object, name));
}
std::string string_property(JSCValue* object, const char* name) {
  return to_string(property(object, name).get());
}
bool bool_property(JSCValue* object, const char* name) {
  return jsc_value_to_boolean(property(object, name).get());
}

// One snapshot of everything the tests look at.
constexpr char kStateScript[] = R"JS((() => {
  const $ = (selector) => document.querySelector(selector);
  // Rendered at all: no box inside a hidden ancestor either.
  const shown = (element) => element.getClientRects().length > 0;
  return {
    failed: document.body.classList.contains("failed"),
    status: $("#status").textContent,
    spinner_shown: shown($(".spin")),
    card_shown: shown($(".err")),
    title: $("#err-title").textContent,
    body: $("#err-body").textContent,
    links: [...$("#err-body").querySelectorAll("a")].map((a) => ({
      href: a.getAttribute("href"), target: a.target, rel: a.rel, text: a.textContent })),
    log_shown: shown($("#err-log")),
    log: $("#err-log").textContent,
    card_elements: $(".err").querySelectorAll("*").length,
  };
})())JS";

}  // namespace

// GoogleTest finds this through argument-dependent lookup and uses it to print a PageState in
// failed comparisons.
void PrintTo(const PageState& s, std::ostream* out) {
  *out << "{failed " << s.failed << ", status \"" << s.status << "\", spinner " << s.spinner_shown
       << ", card " << s.card_shown << ", title \"" << s.title << "\", body \"" << s.body
       << "\", links [";
  for (const PageState::Link& l : s.links) {
    *out << "{href \"" << l.href << "\", target \"" << l.target << "\", rel \"" << l.rel
         << "\", text \"" << l.text << "\"}";
  }
  *out << "], log shown " << s.log_shown << ", log \"" << s.log << "\", card elements "
       << s.card_elements << "}";
}

PageView::PageView() {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // The window is shown so the page gets laid out; the client rects, heights and widths the tests
  // read depend on it.
  gtk_window_set_default_size(GTK_WINDOW(window_), 520, 420);
  view_ = WEBKIT_WEB_VIEW(webkit_web_view_new());
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  load_handler_ = g_signal_connect(
      view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
        // Only the finished event ends the wait in load; earlier load stages are ignored.
        if (event == WEBKIT_LOAD_FINISHED) static_cast<PageView*>(self)->load_done_ = true;
      }),
      this);
  fail_handler_ = g_signal_connect(
      view_, "load-failed",
      G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer self) {
        // Kept for load to check; returning FALSE passes the failure on to any other handlers.
        static_cast<PageView*>(self)->load_error_ = std::string(uri) + ": " + error->message;
        return FALSE;
      }),
      this);
  gtk_widget_show_all(window_);
}

// The handlers are disconnected before the window and its view are destroyed, so no signal reaches
// a deleted PageView.
PageView::~PageView() {
  g_signal_handler_disconnect(view_, load_handler_);
  g_signal_handler_disconnect(view_, fail_handler_);
  gtk_widget_destroy(window_);
}

PageView& PageView::get() { return *g_instance; }
void PageView::set_instance(PageView* view) { g_instance = view; }

void PageView::load(std::string_view fragment) {
  // A query of its own makes every load a new document rather than a
  // fragment change of the one already shown.
  std::string uri = "file://" VQ_DIST_DIR "/index.html?load=" + std::to_string(++load_count_);
  // An empty fragment adds no '#', so the page sees no fragment at all.
  if (!fragment.empty()) uri += "#" + std::string(fragment);
  // Both are reset before the load starts, so the wait cannot end on the previous load's flag or
  // error.
  load_done_ = false;
  load_error_.clear();
  webkit_web_view_load_uri(view_, uri.c_str());
  // A fatal assertion here returns only from load, which is why the tests wrap it in
  // ASSERT_NO_FATAL_FAILURE.
  ASSERT_TRUE(run_until(load_done_)) << "loading " << uri << " timed out";
  ASSERT_EQ(load_error_, "");
}

void PageView::change_fragment(std::string_view fragment) {
  // Runs as the body of an async function with fragment as its argument. The listener is added
  // before the hash changes, and listeners run in the order they were added, so the page's own
  // hashchange handling has run by the time the promise resolves.
  constexpr char kBody[] = R"JS(
    const changed = new Promise((resolve) => addEventListener("hashchange", resolve, { once: true }));
    location.hash = fragment;
    await changed;
    return true;)JS";
  GVariantBuilder arguments;
  // Each key of this a{sv} dictionary becomes a named argument of the function.
  g_variant_builder_init(&arguments, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&arguments, "{sv}", "fragment",
                        g_variant_new_string(std::string(fragment).c_str()));
  JsCall call;
  webkit_web_view_call_async_javascript_function(view_, kBody, -1,
                                                 g_variant_builder_end(&arguments), nullptr,
                                                 nullptr, nullptr, on_function_called, &call);
  ASSERT_TRUE(run_until(call.done)) << "no hashchange for #" << fragment;
  ASSERT_EQ(call.error, "");
}

// The length is passed because a string_view need not end in NUL. On a timeout or a script error
// it adds a non-fatal failure and returns an empty string, so the test goes on.
std::string PageView::eval(std::string_view expression) {
  JsCall call;
  webkit_web_view_evaluate_javascript(view_, expression.data(),
                                      static_cast<gssize>(expression.size()), nullptr, nullptr,
                                      nullptr, on_evaluated, &call);
  if (!run_until(call.done)) {
    ADD_FAILURE() << "evaluating " << expression << " timed out";
    return {};
  }
  if (!call.value) {
    ADD_FAILURE() << "evaluating " << expression << ": " << call.error;
    return {};
  }
  // Converted as JavaScript would convert it, so true reads "true" and undefined reads
  // "undefined".
  return to_string(call.value.get());
}

PageState PageView::state() {
  JsCall call;
  webkit_web_view_evaluate_javascript(view_, kStateScript, -1, nullptr, nullptr, nullptr,
                                      on_evaluated, &call);
  PageState s;
  // On failure the default PageState is returned, and the caller's comparison then reports the
  // mismatch.
  if (!run_until(call.done) || !call.value) {
    ADD_FAILURE() << "reading the page state failed: " << call.error;
    return s;
  }
  JSCValue* v = call.value.get();
  s.failed = bool_property(v, "failed");
  s.status = string_property(v, "status");
  s.spinner_shown = bool_property(v, "spinner_shown");
  s.card_shown = bool_property(v, "card_shown");
  s.title = string_property(v, "title");
  s.body = string_property(v, "body");
  const Value links = property(v, "links");
  // The links array is read by its length, then element by element.
  const int count = jsc_value_to_int32(property(links.get(), "length").get());
  for (int i = 0; i < count; ++i) {
    const Value link(jsc_value_object_get_property_at_index(links.get(), static_cast<guint>(i)));
    s.links.push_back({string_property(link.get(), "href"), string_property(link.get(), "target"),
                       string_property(link.get(), "rel"), string_property(link.get(), "text")});
  }
  s.log_shown = bool_property(v, "log_shown");
  s.log = string_property(v, "log");
  s.card_elements = jsc_value_to_int32(property(v, "card_elements").get());
  return s;
}

void PageView::set_appearance(ColorScheme scheme, Motion motion) {
  // These settings are process-wide; the tests confirm through the prefers-color-scheme and
  // prefers-reduced-motion media queries that the engine follows them.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
               scheme == ColorScheme::Dark, "gtk-enable-animations", motion == Motion::Full,
               nullptr);
}

// Letters, digits and - _ . ~ pass through; every other byte becomes % and two uppercase hex
// digits, each byte of a multi-byte UTF-8 character separately. For example, {" becomes %7B%22.
std::string error_fragment(std::string_view json) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "error=";
  for (const char c : json) {
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
        b == '_' || b == '.' || b == '~') {
      out += c;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0xf];
    }
  }
  return out;
}

// Brings up GTK and the one view before the first test and takes it down
// after the last.
class PageEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // Keeps GTK from connecting to the accessibility bus.
    g_setenv("NO_AT_BRIDGE", "1", TRUE);
    // With no display, this fails the whole run with this message.
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    view_ = std::make_unique<PageView>();
    PageView::set_instance(view_.get());
  }
  void TearDown() override {
    // The instance is cleared before the view is destroyed.
    PageView::set_instance(nullptr);
    view_.reset();
  }

 private:
  std::unique_ptr<PageView> view_;
};

// Registered during static initialization, so the environment is in place before any test runs;
// GoogleTest takes ownership of it.
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new PageEnvironment);

}  // namespace vq::page_test
