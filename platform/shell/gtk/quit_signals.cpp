#include "platform/shell/gtk/quit_signals.h"

#include <glib-unix.h>
#include <signal.h>

#include "platform/process/quit_signals_early.h"

namespace vq::shell::gtk {

QuitSignals::QuitSignals(std::function<void()> on_quit) : on_quit_(std::move(on_quit)) {
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    source_ids_.push_back(g_unix_signal_add(
        signal_number,
        [](gpointer self) -> gboolean {
          static_cast<QuitSignals*>(self)->on_quit_();
          return G_SOURCE_CONTINUE;
        },
        this));
  }
  // One that came while the application was starting was only recorded
  // (ours replace that handler above, so none is lost in between).
  if (process::take_deferred_quit_signal() != 0) on_quit_();
}

QuitSignals::~QuitSignals() {
  for (unsigned id : source_ids_) g_source_remove(id);
}

}  // namespace vq::shell::gtk
