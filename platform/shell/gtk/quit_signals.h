#pragma once
// The Linux stand-in for the desktop asking an application to quit (a
// session ending, `kill`, Ctrl+C in the terminal that started it): SIGTERM,
// SIGINT and SIGHUP are taken as Quit, so the application ends the way it
// does from its menu and stops what it started instead of leaving it behind.
//
// A quit signal recorded before these handlers existed (see
// platform/process/quit_signals_early.h) is acted on in the constructor.
//
// Main thread. The handlers run from the main loop (not in signal context).

#include <functional>
#include <vector>

namespace vq::shell::gtk {

class QuitSignals {
 public:
  explicit QuitSignals(std::function<void()> on_quit);
  ~QuitSignals();  // removes the handlers
  QuitSignals(const QuitSignals&) = delete;
  QuitSignals& operator=(const QuitSignals&) = delete;

 private:
  std::function<void()> on_quit_;
  std::vector<unsigned> source_ids_;
};

}  // namespace vq::shell::gtk
