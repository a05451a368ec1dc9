#pragma once
// The GTK 3 + WebKitGTK 4.1 backend as the rest of the program sees it: the
// one header of platform/shell/gtk that others include, so nothing of GTK or
// WebKit reaches them. The program's entry point hands the result to
// shell::Builder.

#include <memory>

#include "platform/shell/backend.h"

namespace vq::shell::gtk {

// A new backend, not yet connected to a display (Builder::build does that).
// Any thread; the backend is then used on the thread that runs the app.
std::shared_ptr<Backend> make_gtk_backend();

}  // namespace vq::shell::gtk
