#pragma once
// SIGTERM, SIGINT and SIGHUP from the first instant of the process, before
// the window shell's own handlers exist. Without this, a quit signal that
// comes while the application is still starting (opening the display,
// making the web context) would end it by the signal's default action:
// a failure status, and whatever had been started already left behind.
//
//  - Until defer_quit_signals(): nothing has been started that must be
//    stopped, so the process ends at once with status 0 (from the handler).
//  - After it: the signal is only recorded; whoever installs the real
//    handlers takes it with take_deferred_quit_signal() and quits as soon
//    as it can.
//
// Threads: take_quit_signals_early() first thing in main, before any thread
// exists; the other two from any thread. The handler is async-signal-safe.

namespace vq::process {

void take_quit_signals_early();

// From here on a quit signal is recorded, not acted on. Call it before
// starting anything the application must stop on its way out.
void defer_quit_signals();

// The quit signal recorded since defer_quit_signals(), or 0; each recorded
// signal is returned once.
int take_deferred_quit_signal();

}  // namespace vq::process
