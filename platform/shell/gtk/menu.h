#pragma once
// The default menu bar each window carries: the Linux stand-in for the
// application menu ("<product>": About, Quit with Ctrl+Q), then File (Close
// Window, Ctrl+W), Edit (the web view's own keys), View (Full Screen, F11),
// Window and Help. No Hide: without a dock or an application icon to
// bring them back, hidden windows would leave the user with none. Main
// thread.

#include <gtk/gtk.h>

#include <functional>
#include <string>

#include "platform/shell/app_context.h"

namespace vq::shell::gtk {

// What the items do. Each is called on the main thread from the item's
// activation; the closures are freed with the menu bar.
struct MenuActions {
  std::function<void()> about;
  std::function<void()> quit;
  std::function<void()> close_window;
  std::function<void()> minimize;
  std::function<void()> toggle_fullscreen;
  // One of WebKit's editing commands ("Undo", "Copy", ...).
  std::function<void(const char* command)> edit;
};

// A new (floating) menu bar; its accelerators go into `accelerators`, which
// the window adds to itself.
GtkWidget* build_menu_bar(const std::string& product_name, GtkAccelGroup* accelerators,
                          MenuActions actions);

// "0.1.0", "1.2.3-rc.1+build.5"
std::string format_version(const SemanticVersion& version);

// Shows the About dialog for the product, transient for `parent`; the
// dialog closes itself. Returns it (owned by GTK) so the caller can close it
// early.
GtkWidget* show_about_dialog(GtkWindow* parent, const AppContext& context);

}  // namespace vq::shell::gtk
