// The loading page's script and styles in a real engine (WebKitGTK), loaded
// from dist/ with the fragments the launcher gives it.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/page/page_view.h"

namespace vq::page_test {
namespace {

using Link = PageState::Link;

// The status lines and the fallback title the page is expected to show; kStopped replaces a
// missing, empty or unreadable title.
constexpr char kStarting[] = "Starting the Orvanta on this computer\u2026";
constexpr char kNotRunning[] = "The Orvanta is not running.";
constexpr char kStopped[] = "Quillmoor stopped";

// The page before any error record: spinner shown, card hidden, and three elements inside the
// card.
PageState starting_state() {
  PageState s;
  s.status = kStarting;
  s.spinner_shown = true;
  s.card_elements = 3;
  return s;
}

// The card holds three elements plus one anchor per link; the log counts as shown only when a log
// is passed, which is why the empty-log case passes none.
PageState failed_state(std::string title, std::string body, std::vector<Link> links = {},
                       std::optional<std::string> log = std::nullopt) {
  PageState s;
  s.failed = true;
  s.status = kNotRunning;
  s.card_shown = true;
  s.title = std::move(title);
  s.body = std::move(body);
  s.card_elements = 3 + static_cast<int>(links.size());
  s.links = std::move(links);
  s.log_shown = log.has_value();
  s.log = log.value_or("");
  return s;
}

// Links from a record open in a new window without a referrer.
Link new_window_link(std::string href, std::string text) {
  return {std::move(href), "_blank", "noreferrer", std::move(text)};
}

struct RenderCase {
  const char* name;
  std::string fragment;
  PageState expected;
};

// Each case loads the page afresh with its fragment and compares the whole snapshot, so an
// unexpected element or link also fails.
TEST(LoadingPage, RendersTheFragmentItIsLoadedWith) {
  // A record's link label is appended to the body after a space: body "Get it from" with label
  // "nodejs.org" reads "Get it from nodejs.org". A fragment not beginning with error= leaves the
  // starting state, and anything after error= that does not decode to a JSON object falls back to
  // kStopped with an empty body.
  const RenderCase cases[] = {
      {"no fragment", "", starting_state()},
      {"another fragment", "details", starting_state()},
      {"error= not at the start", "x" + error_fragment(R"({"title":"T","body":"B"})"),
       starting_state()},
      {"title and body", error_fragment(R"({"title":"No Node.js","body":"Install it."})"),
       failed_state("No Node.js", "Install it.")},
      {"markup characters stay characters",
       error_fragment(
           R"({"title":"<b>bold</b> & co","body":"<img src=x onerror=\"window.hit=1\"> 1 < 2",)"
           R"("link":{"label":"<i>here</i>","url":"https://example.org/?a=1&b=<2>"},)"
           R"("log":"<script>window.hit=2</script>\n&amp;"})"),
       failed_state("<b>bold</b> & co", "<img src=x onerror=\"window.hit=1\"> 1 < 2 <i>here</i>",
                    {new_window_link("https://example.org/?a=1&b=<2>", "<i>here</i>")},
                    "<script>window.hit=2</script>\n&amp;")},
      {"escapes and non-ASCII text",
       error_fragment(R"({"title":"Café ✓ \"q\"","body":"a\\b\tc\u001b","log":"x\ny\r\n"})"),
       failed_state("Café ✓ \"q\"", "a\\b\tc\x1b", {}, "x\ny\r\n")},
      {"link with label and url",
       error_fragment(R"({"title":"T","body":"Get it from","link":{"label":"nodejs.org",)"
                      R"("url":"https://nodejs.org/"}})"),
       failed_state("T", "Get it from nodejs.org",
                    {new_window_link("https://nodejs.org/", "nodejs.org")})},
      {"empty title", error_fragment(R"({"title":"","body":"B"})"), failed_state(kStopped, "B")},
      {"missing title", error_fragment(R"({"body":"B"})"), failed_state(kStopped, "B")},
      {"empty body", error_fragment(R"({"title":"T","body":""})"), failed_state("T", "")},
      {"empty log", error_fragment(R"({"title":"T","body":"B","log":""})"), failed_state("T", "B")},
      {"log of one space", error_fragment(R"({"title":"T","body":"B","log":" "})"),
       failed_state("T", "B", {}, " ")},
      {"broken percent-escape", "error=%7B%22title%22%3A%22T%22%2C%22body%22%3A%22%E0%A4%A%22%7D",
       failed_state(kStopped, "")},
      {"escape of invalid UTF-8", "error=%7B%22title%22%3A%22%FF%22%7D",
       failed_state(kStopped, "")},
      {"broken JSON", error_fragment(R"({"title":"T","body":"B")"), failed_state(kStopped, "")},
      {"nothing after error=", "error=", failed_state(kStopped, "")},
      // Valid JSON that is no record at all counts as broken.
      {"JSON null", error_fragment("null"), failed_state(kStopped, "")},
      {"JSON string", error_fragment(R"("<b>T</b>")"), failed_state(kStopped, "")},
  };
  // All tests share one view; load gives each case a new document.
  PageView& view = PageView::get();
  for (const RenderCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(view.load(c.fragment));
    EXPECT_EQ(view.state(), c.expected);
    // Nothing from the record ran as script.
    EXPECT_EQ(view.eval("String(window.hit)"), "undefined");
  }
}

// The marker set after the first load survives only if no fragment change below reloads the page.
TEST(LoadingPage, EveryRecordReplacesTheLastWithoutReload) {
  PageView& view = PageView::get();
  ASSERT_NO_FATAL_FAILURE(view.load(""));
  view.eval("window.sameDocument = 'yes'");

  // The loading window: only the fragment changes.
  ASSERT_NO_FATAL_FAILURE(view.change_fragment(error_fragment(
      R"({"title":"First","body":"Get Node.js from","link":{"label":"here","url":"https://a.example/"},)"
      R"("log":"line 1\nline 2"})")));
  // The link label joins the body text, and the log is shown.
  EXPECT_EQ(view.state(),
            failed_state("First", "Get Node.js from here",
                         {new_window_link("https://a.example/", "here")}, "line 1\nline 2"));

  // The second record's body, log and missing link replace all of the first.
  ASSERT_NO_FATAL_FAILURE(
      view.change_fragment(error_fragment(R"({"title":"Second","body":"It exited."})")));
  EXPECT_EQ(view.state(), failed_state("Second", "It exited."));

  // A fragment without a record leaves the failed state as it is.
  ASSERT_NO_FATAL_FAILURE(view.change_fragment("elsewhere"));
  EXPECT_EQ(view.state(), failed_state("Second", "It exited."));

  // A record with a link, coming after one without, shows the link again.
  ASSERT_NO_FATAL_FAILURE(view.change_fragment(error_fragment(
      R"({"title":"Third","body":"B","link":{"label":"x","url":"https://b.example/"}})")));
  EXPECT_EQ(view.state(),
            failed_state("Third", "B x", {new_window_link("https://b.example/", "x")}));
  // %7B decodes to a lone '{', which is broken JSON, so the fallback title replaces Third and its
  // link.
  ASSERT_NO_FATAL_FAILURE(view.change_fragment("error=%7B"));
  EXPECT_EQ(view.state(), failed_state(kStopped, ""));

  // Still the first document: each change above went through hashchange only.
  EXPECT_EQ(view.eval("window.sameDocument"), "yes");
}

// The log holds JSON escapes, so it decodes to sixty short lines and one 400-character word; the
// page must cap the log box at 220 pixels, scroll it vertically and wrap the word instead of
// scrolling sideways.
TEST(LoadingPage, LongLogsWrapAndScroll) {
  std::string log;
  // In C++ "\\n" is the two characters backslash and n, which the page's JSON parsing turns into a
  // newline.
  for (int i = 0; i < 60; ++i) log += "line " + std::to_string(i) + "\\n";
  log += std::string(400, 'w');
  PageView& view = PageView::get();
  ASSERT_NO_FATAL_FAILURE(
      view.load(error_fragment(R"({"title":"T","body":"B","log":")" + log + "\"}")));
  EXPECT_EQ(view.eval("(() => { const log = document.getElementById('err-log');"
                      " return [log.clientHeight <= 220, log.scrollHeight > log.clientHeight,"
                      " log.scrollWidth <= log.clientWidth].join(); })()"),
            "true,true,true");
}

// The colours in use, element by element, in both schemes.
struct ColourCase {
  // Label for failure messages.
  const char* what;
  // A script expression whose string result is compared.
  const char* expression;
  // Expected computed colour in the light scheme, as the engine formats it.
  const char* light;
  const char* dark;
};

// Appearance is set through process-wide GTK settings, so TearDown restores light and full motion
// for the tests that follow.
class Appearance : public ::testing::Test {
 protected:
  void TearDown() override { PageView::get().set_appearance(ColorScheme::Light, Motion::Full); }

  // A failed page with a link and a log, so every coloured part is there.
  void load_failed_page(ColorScheme scheme, Motion motion) {
    PageView& view = PageView::get();
    // Set before loading, so the new document starts in the requested scheme.
    view.set_appearance(scheme, motion);
    ASSERT_NO_FATAL_FAILURE(view.load(error_fragment(
        R"({"title":"T","body":"B","link":{"label":"L","url":"https://a.example/"},"log":"x"})")));
  }
};

// Each scheme gets its own load, and the media query is checked first so that a wrong colour is
// not blamed on the styles when the engine ignored the setting.
TEST_F(Appearance, ColoursFollowTheSystemScheme) {
  // The link and the spinner head keep the same colour in both schemes.
  const ColourCase cases[] = {
      {"page background", "getComputedStyle(document.body).backgroundColor", "rgb(247, 247, 245)",
       "rgb(15, 18, 22)"},
      {"text", "getComputedStyle(document.querySelector('h1')).color", "rgb(28, 31, 36)",
       "rgb(233, 235, 239)"},
      {"status", "getComputedStyle(document.getElementById('status')).color", "rgb(107, 111, 118)",
       "rgb(151, 161, 173)"},
      {"log", "getComputedStyle(document.getElementById('err-log')).color", "rgb(107, 111, 118)",
       "rgb(151, 161, 173)"},
      {"card background", "getComputedStyle(document.querySelector('.err')).backgroundColor",
       "rgb(255, 255, 255)", "rgb(26, 31, 39)"},
      {"card border", "getComputedStyle(document.querySelector('.err')).borderLeftColor",
       "rgb(220, 220, 214)", "rgb(43, 51, 64)"},
      {"spinner track", "getComputedStyle(document.querySelector('.spin')).borderBottomColor",
       "rgb(220, 220, 214)", "rgb(43, 51, 64)"},
      {"spinner head", "getComputedStyle(document.querySelector('.spin')).borderTopColor",
       "rgb(23, 149, 207)", "rgb(23, 149, 207)"},
      {"error title", "getComputedStyle(document.getElementById('err-title')).color",
       "rgb(179, 38, 30)", "rgb(255, 123, 123)"},
      {"link", "getComputedStyle(document.querySelector('#err-body a')).color", "rgb(23, 149, 207)",
       "rgb(23, 149, 207)"},
  };
  PageView& view = PageView::get();
  for (const ColorScheme scheme : {ColorScheme::Light, ColorScheme::Dark}) {
    const bool dark = scheme == ColorScheme::Dark;
    SCOPED_TRACE(dark ? "dark" : "light");
    ASSERT_NO_FATAL_FAILURE(load_failed_page(scheme, Motion::Full));
    ASSERT_EQ(view.eval("matchMedia('(prefers-color-scheme: dark)').matches"),
              dark ? "true" : "false")
        << "the engine did not take up the GTK setting";
    for (const ColourCase& c : cases) {
      EXPECT_EQ(view.eval(c.expression), dark ? c.dark : c.light) << c.what;
    }
  }
}

// Full motion gives an endless linear 0.9-second spin; reduced motion removes the animation
// altogether.
TEST_F(Appearance, SpinnerTurnsUnlessReducedMotionIsAsked) {
  constexpr char kAnimation[] =
      "(() => { const s = getComputedStyle(document.querySelector('.spin'));"
      " return [s.animationName, s.animationDuration, s.animationTimingFunction,"
      " s.animationIterationCount].join(); })()";
  PageView& view = PageView::get();
  view.set_appearance(ColorScheme::Light, Motion::Full);
  ASSERT_NO_FATAL_FAILURE(view.load(""));
  EXPECT_EQ(view.eval(kAnimation), "spin,0.9s,linear,infinite");

  // The page is loaded again after the change, so the new setting applies from the start.
  view.set_appearance(ColorScheme::Light, Motion::Reduced);
  ASSERT_NO_FATAL_FAILURE(view.load(""));
  ASSERT_EQ(view.eval("matchMedia('(prefers-reduced-motion: reduce)').matches"), "true")
      << "the engine did not take up the GTK setting";
  EXPECT_EQ(view.eval("getComputedStyle(document.querySelector('.spin')).animationName"), "none");
}

}  // namespace
}  // namespace vq::page_test
