#pragma once
// A real WebKitGTK web view on the test's X display, showing dist/index.html
// from a file:// URL. One view serves the whole test binary (created by the
// global test environment), which keeps the page tests fast.
//
// Main thread only. Every wait runs the GLib main loop and fails the current
// test after a generous timeout instead of hanging.

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

typedef struct _WebKitWebView WebKitWebView;
typedef struct _GtkWidget GtkWidget;

namespace vq::page_test {

// What the page shows, read from its DOM and computed styles.
struct PageState {
  struct Link {
    std::string href;  // the attribute as set
    std::string target;
    std::string rel;
    std::string text;
    friend bool operator==(const Link&, const Link&) = default;
  };
  bool failed = false;  // body has the class "failed"
  std::string status;
  bool spinner_shown = false;
  bool card_shown = false;
  std::string title;
  std::string body;  // the whole text of err-body, a link's text included
  std::vector<Link> links;
  bool log_shown = false;
  std::string log;
  // Elements inside the card: 3 (title, body, log) plus any link. More means
  // that some text became markup.
  int card_elements = 0;

  friend bool operator==(const PageState&, const PageState&) = default;
};
void PrintTo(const PageState& state, std::ostream* out);

// Appearance the system asks for, as GTK settings that WebKitGTK follows.
enum class ColorScheme { Light, Dark };
enum class Motion { Full, Reduced };

class PageView {
 public:
  // Creates the window and web view; gtk_init must have run.
  PageView();
  ~PageView();
  PageView(const PageView&) = delete;
  PageView& operator=(const PageView&) = delete;

  // The view of the running test binary.
  static PageView& get();
  static void set_instance(PageView* view);

  // Loads the page as a new document; `fragment` without "#", empty for none.
  void load(std::string_view fragment);
  // Sets location.hash in the loaded document (no reload) and returns once
  // the page's "hashchange" handlers have run.
  void change_fragment(std::string_view fragment);
  // The value of a JavaScript expression, converted to a string.
  std::string eval(std::string_view expression);
  PageState state();

  // Takes effect for documents loaded afterwards.
  void set_appearance(ColorScheme scheme, Motion motion);

 private:
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;  // owned by window_
  unsigned long load_handler_ = 0;
  unsigned long fail_handler_ = 0;
  unsigned load_count_ = 0;
  bool load_done_ = false;
  std::string load_error_;
};

// "error=" + the JSON, percent-encoded as the launcher does it: every byte but
// ASCII letters, digits and "-", "_", ".", "~" becomes %XX.
std::string error_fragment(std::string_view json);

}  // namespace vq::page_test
