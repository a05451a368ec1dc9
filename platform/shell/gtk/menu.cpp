/*
 * Builds the menu bar each window carries, and the About dialog. Each item's action lives on the
 * heap as a std::function passed as signal data: on_item_activated calls it, and delete_action
 * frees it when the handler goes, so each closure lives as long as its item. Edit items wrap the
 * window's one edit callback with a fixed WebKit command. Accelerators go into the caller's group,
 * which the window adds to itself.
 */
#include "platform/shell/gtk/menu.h"

#include <webkit2/webkit2.h>

#include <memory>
#include <utility>

namespace vq::shell::gtk {
namespace {

// The data is the std::function that add_item allocated; items without an action get no handler,
// so it is never null here.
void on_item_activated(GtkMenuItem*, gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
}

// The destroy notifier for the handler's data: it runs when the handler is disconnected, at the
// latest with the item, and frees the closure.
void delete_action(gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); }

// Appends a mnemonic-labelled item; an empty action leaves the item inert, with no handler
// connected.
GtkWidget* add_item(GtkWidget* menu, const char* label, std::function<void()> action) {
  GtkWidget* item = gtk_menu_item_new_with_mnemonic(label);
  if (action) {
    g_signal_connect_data(item, "activate", G_CALLBACK(on_item_activated),
                          new std::function<void()>(std::move(action)), delete_action,
                          GConnectFlags(0));
  }
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  return item;
}

GtkWidget* add_menu(GtkWidget* bar, const char* label) {
  GtkWidget* top = gtk_menu_item_new_with_mnemonic(label);
  GtkWidget* menu = gtk_menu_new();
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
  gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
  return menu;
}

void add_separator(GtkWidget* menu) {
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
}

}  // namespace

// Example: 1, 2, 3 with pre_release "rc.1" and build_metadata "build.5" gives
// "1.2.3-rc.1+build.5"; an empty part adds neither its separator nor its text.
std::string format_version(const SemanticVersion& v) {
  std::string text =
      std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
  if (!v.pre_release.empty()) text += "-" + v.pre_release;
  if (!v.build_metadata.empty()) text += "+" + v.build_metadata;
  return text;
}

GtkWidget* build_menu_bar(const std::string& product_name, GtkAccelGroup* accelerators,
                          MenuActions actions) {
  GtkWidget* bar = gtk_menu_bar_new();

  // Labels come from the product name: no mnemonic parsing for it.
  GtkWidget* app_top = gtk_menu_item_new_with_label(product_name.c_str());
  GtkWidget* app = gtk_menu_new();
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(app_top), app);
  gtk_menu_shell_append(GTK_MENU_SHELL(bar), app_top);
  add_item(app, ("About " + product_name).c_str(), std::move(actions.about));
  add_separator(app);
  GtkWidget* quit = add_item(app, "_Quit", std::move(actions.quit));
  gtk_widget_add_accelerator(quit, "activate", accelerators, GDK_KEY_q, GDK_CONTROL_MASK,
                             GTK_ACCEL_VISIBLE);

  // The keys a Linux desktop gives these items. As accelerators of the
  // window they act in every window that carries this menu, and before the
  // web view sees the key; the page keeps every other key.
  GtkWidget* file = add_menu(bar, "_File");
  // close_window is copied, not moved, because the Window menu's Close item below takes it as
  // well; moving it here would leave that item empty and inert.
  GtkWidget* close = add_item(file, "_Close Window", actions.close_window);
  gtk_widget_add_accelerator(close, "activate", accelerators, GDK_KEY_w, GDK_CONTROL_MASK,
                             GTK_ACCEL_VISIBLE);

  GtkWidget* edit = add_menu(bar, "_Edit");
  auto edit_item = [&](const char* label, const char* command) {
    // Each item copies the edit callback and keeps its command, a WebKit string constant, so the
    // pointer stays valid; without a callback the item does nothing.
    add_item(edit, label, [run = actions.edit, command] {
      if (run) run(command);
    });
  };
  edit_item("_Undo", WEBKIT_EDITING_COMMAND_UNDO);
  edit_item("_Redo", WEBKIT_EDITING_COMMAND_REDO);
  add_separator(edit);
  edit_item("Cu_t", WEBKIT_EDITING_COMMAND_CUT);
  edit_item("_Copy", WEBKIT_EDITING_COMMAND_COPY);
  edit_item("_Paste", WEBKIT_EDITING_COMMAND_PASTE);
  edit_item("Select _All", WEBKIT_EDITING_COMMAND_SELECT_ALL);

  GtkWidget* view = add_menu(bar, "_View");
  GtkWidget* full_screen = add_item(view, "_Full Screen", std::move(actions.toggle_fullscreen));
  gtk_widget_add_accelerator(full_screen, "activate", accelerators, GDK_KEY_F11, GdkModifierType(0),
                             GTK_ACCEL_VISIBLE);

  GtkWidget* window = add_menu(bar, "_Window");
  add_item(window, "_Minimize", std::move(actions.minimize));
  add_item(window, "_Close", std::move(actions.close_window));

  // Help gets an empty submenu.
  add_menu(bar, "_Help");
  return bar;
}

GtkWidget* show_about_dialog(GtkWindow* parent, const AppContext& context) {
  GtkWidget* dialog = gtk_about_dialog_new();
  GtkAboutDialog* about = GTK_ABOUT_DIALOG(dialog);
  gtk_about_dialog_set_program_name(about, context.identity.product_name.c_str());
  gtk_about_dialog_set_version(about, format_version(context.identity.version).c_str());
  // Copyright and the publisher (as the only author) come from the bundle
  // settings; absent, the dialog shows neither.
  const auto& bundle = context.config.bundle;
  if (bundle.copyright) gtk_about_dialog_set_copyright(about, bundle.copyright->c_str());
  if (bundle.publisher) {
    const gchar* authors[] = {bundle.publisher->c_str(), nullptr};
    gtk_about_dialog_set_authors(about, authors);
  }
  if (parent) gtk_window_set_transient_for(GTK_WINDOW(dialog), parent);
  // Any response, the window's close included, destroys the dialog, and GTK owns it throughout.
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(dialog);
  return dialog;
}

}  // namespace vq::shell::gtk
