#pragma once
// Losing the display: the X server or the Wayland compositor ends while the
// application runs, or while it is still opening its connection.
//
// Left to itself GDK ends the process at once (_exit(1)) wherever it meets
// the broken connection: in Xlib's I/O error handler on X11, and on Wayland
// when flushing, reading or dispatching, each right after a g_message() in
// the "Gdk" log domain. The application would end without its exit event,
// so without saving its window state and stopping the Orvanta. Instead
// every such end comes here, and the loss is reported to the core, which
// delivers the exit event and ends the process with status 1.
//
// During start-up nothing has been started yet: the loss ends the process
// with status 1 and the same message. That includes the GL library, which
// GDK asks about the X server while it opens the display and which
// dereferences the missing reply of a dead connection: a crash there while
// the display's socket has hung up is taken as the loss it is.
//
// Threads: watch_for_display_loss(), display_opened(), report_display_loss()
// and stop_reporting_display_loss() on the main thread; display_lost() and
// display_connection_lost() from any thread.

#include <gdk/gdk.h>

#include "platform/shell/backend.h"

namespace vq::shell::gtk {

// Before the display is opened (idempotent): the log writer, the Xlib I/O
// error handler, and the crash guard for the opening.
void watch_for_display_loss();
// Once GDK has opened `display` (or failed to): ends the crash guard, and
// on X11 puts our I/O error handler back in place of the one GDK installs
// while it opens the display.
void display_opened(GdkDisplay* display);

// From now on a loss met on the main thread is reported to `host` (not
// owned; must outlive the reporting) before the process ends.
void report_display_loss(BackendHost* host);
// Ends the reporting to `host`; a later loss only ends the process.
void stop_reporting_display_loss(BackendHost* host);

// Says the display is gone, reports it (on the main thread) and ends the
// process with status 1.
[[noreturn]] void display_lost(const char* display_name);

// Whether the display has been found gone: what GDK would ask the display
// server now only falls back on what it knew before.
bool display_connection_lost();

}  // namespace vq::shell::gtk
