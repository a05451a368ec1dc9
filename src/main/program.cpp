// The program proper, in the library that the first stage (main.cpp) loads
// once it catches quit signals. The one place that picks the GTK backend.

#include "platform/fs/runtime_folder.h"
#include "platform/process/quit_signals_early.h"
#include "platform/shell/gtk/gtk_backend_factory.h"
#include "platform/shell/shell.h"
#include "src/main/program_entry.h"
#include "src/main/shell_main.h"

extern "C" void vq_program_main() {
  // Again, here: this library has its own copy of the early handler's
  // state, and it is this copy that the window shell defers and reads.
  // Until now the first stage's handler ended the process at once, which
  // is right while nothing has been started.
  vq::process::take_quit_signals_early();
  // Before any library reads it, so that every copy uses the same folder.
  vq::fs::settle_runtime_folder();
  vq::shell::end_process(
      vq::app::shell_main(vq::shell::Builder(vq::shell::gtk::make_gtk_backend())));
}
