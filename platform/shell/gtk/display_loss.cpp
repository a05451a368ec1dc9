#include "platform/shell/gtk/display_loss.h"

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#ifdef GDK_WINDOWING_X11
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

namespace vq::shell::gtk {
namespace {

std::atomic<BackendHost*> display_host{nullptr};
std::atomic<std::thread::id> display_thread{};
std::atomic<bool> connection_lost{false};

// Whether the peer of a socket has gone: the display server's end of the
// connection closed (POLLHUP and POLLERR are reported unasked).
bool hung_up(int fd) {
  pollfd entry{fd, POLLRDHUP, 0};
  return ::poll(&entry, 1, 0) == 1 && (entry.revents & (POLLHUP | POLLERR | POLLRDHUP)) != 0;
}

bool connection_broken(GdkDisplay* display) {
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_DISPLAY(display)) {
    return hung_up(ConnectionNumber(gdk_x11_display_get_xdisplay(display)));
  }
#endif
#ifdef GDK_WINDOWING_WAYLAND
  if (GDK_IS_WAYLAND_DISPLAY(display)) {
    // A flush that meets a closed socket (EPIPE) leaves no error on the
    // wl_display, so the socket itself is asked as well.
    wl_display* wayland = gdk_wayland_display_get_wl_display(display);
    return wl_display_get_error(wayland) != 0 || hung_up(wl_display_get_fd(wayland));
  }
#endif
  (void)display;
  return false;
}

std::string_view field_text(const GLogField& field) {
  if (!field.value) return {};
  const auto* text = static_cast<const char*>(field.value);
  return field.length < 0 ? std::string_view(text) : std::string_view(text, field.length);
}

// GDK reports a broken connection with a message in its own log domain and
// then ends the process. Every such message is caught: any GDK message
// while the display's socket has hung up, and, while the display is still
// being opened (there is none to ask yet), the report of GDK's own Xlib I/O
// error handler, the one handler that can run then.
GLogWriterOutput write_log(GLogLevelFlags level, const GLogField* fields, gsize count,
                           gpointer data) {
  std::string_view domain, message;
  for (gsize i = 0; i < count; ++i) {
    if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0) domain = field_text(fields[i]);
    if (std::strcmp(fields[i].key, "MESSAGE") == 0) message = field_text(fields[i]);
  }
  // Any level: the Wayland reports are messages, the X11 one a debug
  // message that GLib's writer drops unless asked for.
  if (domain == "Gdk") {
    GdkDisplay* display = gdk_display_get_default();
    if (display ? connection_broken(display)
                : message.find("Fatal IO error") != std::string_view::npos) {
      g_log_writer_default(level, fields, count, data);
      display_lost(display ? gdk_display_get_name(display) : std::getenv("DISPLAY"));
    }
  }
  return g_log_writer_default(level, fields, count, data);
}

#ifdef GDK_WINDOWING_X11
// Xlib's handler for a broken connection: it must not return (Xlib would end
// the process). Later Xlib calls on the dead connection fail at once, so the
// exit event can still read what GTK knows of its windows.
int on_x_connection_lost(Display* display) {
  display_lost(display ? DisplayString(display) : nullptr);
}
#endif

// --- the crash guard while the display is opened ---------------------------

// Written before the guard is armed: the handler only reads them.
char crash_message[512];
size_t crash_message_length = 0;
struct sigaction previous_segv, previous_bus;

// A connection to an X server: its socket ("/tmp/.X11-unix/X<n>", abstract
// or not) or its TCP port (6000 + n).
bool peer_is_x_server(int fd) {
  sockaddr_storage address;
  socklen_t length = sizeof address;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return false;
  if (address.ss_family == AF_UNIX) {
    const auto* local = reinterpret_cast<const sockaddr_un*>(&address);
    const size_t path_length = length - offsetof(sockaddr_un, sun_path);
    static constexpr char kXSocket[] = "/.X11-unix/X";
    return ::memmem(local->sun_path, path_length, kXSocket, sizeof kXSocket - 1) != nullptr;
  }
  int port = -1;
  if (address.ss_family == AF_INET) {
    port = ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
  } else if (address.ss_family == AF_INET6) {
    port = ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
  }
  return port >= 6000 && port < 6100;
}

// Signal context: only async-signal-safe calls.
void on_crash_while_opening(int signal_number, siginfo_t* info, void*) {
  for (int fd = 0; fd < 1024; ++fd) {
    if (peer_is_x_server(fd) && hung_up(fd)) {
      [[maybe_unused]] ssize_t written = ::write(2, crash_message, crash_message_length);
      ::_exit(1);
    }
  }
  // A crash of its own: the handler that was in place takes it, when the
  // faulting instruction runs again or, for a signal sent, at once.
  ::sigaction(signal_number, signal_number == SIGSEGV ? &previous_segv : &previous_bus, nullptr);
  if (info->si_code <= 0) ::raise(signal_number);
}

void arm_crash_guard() {
  const char* name = std::getenv("DISPLAY");
  crash_message_length = static_cast<size_t>(
      std::snprintf(crash_message, sizeof crash_message, "lost the connection to the display %s\n",
                    name ? name : ""));
  if (crash_message_length >= sizeof crash_message) crash_message_length = sizeof crash_message - 1;
  struct sigaction action = {};
  action.sa_sigaction = on_crash_while_opening;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGSEGV, &action, &previous_segv);
  ::sigaction(SIGBUS, &action, &previous_bus);
}

void disarm_crash_guard() {
  ::sigaction(SIGSEGV, &previous_segv, nullptr);
  ::sigaction(SIGBUS, &previous_bus, nullptr);
}

}  // namespace

void watch_for_display_loss() {
  // GLib takes one writer for the life of the process.
  static std::once_flag writer_set;
  std::call_once(writer_set, [] { g_log_set_writer_func(write_log, nullptr, nullptr); });
  display_thread = std::this_thread::get_id();
#ifdef GDK_WINDOWING_X11
  XSetIOErrorHandler(on_x_connection_lost);
#endif
  arm_crash_guard();
}

void display_opened(GdkDisplay* display) {
  disarm_crash_guard();
#ifdef GDK_WINDOWING_X11
  // Replaces GDK's own handler (Xlib keeps one for the process).
  if (display && GDK_IS_X11_DISPLAY(display)) XSetIOErrorHandler(on_x_connection_lost);
#endif
  (void)display;
}

void report_display_loss(BackendHost* host) {
  display_thread = std::this_thread::get_id();
  display_host = host;
}

void stop_reporting_display_loss(BackendHost* host) {
  BackendHost* mine = host;
  display_host.compare_exchange_strong(mine, nullptr);
}

[[noreturn]] void display_lost(const char* display_name) {
  connection_lost = true;
  std::fprintf(stderr, "lost the connection to the display %s\n",
               display_name && *display_name ? display_name : "");
  BackendHost* host = display_host.load();
  // The core runs only on the main thread; from any other (no such caller is
  // known) the process ends here, and the Orvanta gets its parent-death
  // signal.
  if (host && std::this_thread::get_id() == display_thread.load()) host->on_display_lost();
  end_process(1);
}

bool display_connection_lost() { return connection_lost.load(); }

}  // namespace vq::shell::gtk
