// velmora-quillmoor: the first stage. Reads no command-line argument: a
// second copy's arguments reach the running copy through the
// single-instance facility.
//
// The program itself lives in a library that links GTK, WebKit and some
// hundred and seventy more; loading them takes the system a good fraction
// of a second on a busy machine. Linked to the program directly, a quit
// signal in that time would end it by the signal's default action, before
// its first instruction. This stage links only the C library, so it runs
// at once, catches quit signals, and only then loads the rest.

#include <dlfcn.h>
#include <limits.h>
#include <stdio.h>
#include <unistd.h>

#include "platform/process/quit_signals_early.h"
#include "src/main/program_entry.h"
#include "src/main/program_library.h"

namespace {

// The status of a program that could not be built, as the window shell's.
constexpr int kCannotBuild = 101;

int cannot_build(const char* why) {
  fprintf(stderr, "failed to build Velmora Quillmoor: %s\n", why);
  return kCannotBuild;
}

}  // namespace

int main() {
  // Before anything else: a quit signal while the application starts must
  // not end it by the signal's default action.
  vq::process::take_quit_signals_early();

  char executable[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", executable, sizeof executable - 1);
  if (length <= 0) return cannot_build("cannot read /proc/self/exe");
  executable[length] = '\0';
  char library[PATH_MAX];
  if (!vq::app::program_library_path(executable, VQ_PROGRAM_FOLDER, VQ_PROGRAM_LIBRARY, library,
                                     sizeof library)) {
    return cannot_build("the program library's path is too long");
  }
  // Never unloaded: the program ends the process itself.
  void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return cannot_build(dlerror());
  void* entry = dlsym(handle, VQ_PROGRAM_ENTRY);
  if (entry == nullptr) return cannot_build(dlerror());
  reinterpret_cast<void (*)()>(entry)();
}
