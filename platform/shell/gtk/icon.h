#pragma once
// The default window icon as a GdkPixbuf. Main thread.

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <optional>

#include "platform/shell/app_context.h"
#include "platform/shell/gtk/gobject_ptr.h"

namespace vq::shell::gtk {

// A pixbuf over the icon's constant pixels (straight-alpha RGBA, which is
// GdkPixbuf's own layout); empty when there is no icon or its size does not
// match its data.
GObjectPtr<GdkPixbuf> make_window_icon(const std::optional<DefaultWindowIcon>& icon);

}  // namespace vq::shell::gtk
