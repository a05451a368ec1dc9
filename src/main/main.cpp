// velmora-quillmoor: the program's entry point. Reads no command-line
// argument: a second copy's arguments reach the running copy through the
// single-instance facility. The one place that picks the GTK backend.

#include "platform/fs/runtime_folder.h"
#include "platform/process/quit_signals_early.h"
#include "platform/shell/gtk/gtk_backend_factory.h"
#include "platform/shell/shell.h"
#include "src/main/shell_main.h"

int main() {
  // Before anything else: a quit signal while the application starts must
  // not end it by the signal's default action.
  vq::process::take_quit_signals_early();
  // Before any library reads it, so that every copy uses the same folder.
  vq::fs::settle_runtime_folder();
  vq::shell::end_process(
      vq::app::shell_main(vq::shell::Builder(vq::shell::gtk::make_gtk_backend())));
}
