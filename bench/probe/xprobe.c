// What the benchmark driver reads from the X server, from outside the
// measured process, with times on CLOCK_MONOTONIC (the clock of Python's
// time.monotonic on Linux, so the driver can subtract them).
//
//   bench_xprobe shown PID [TIMEOUT_MS]
//     Waits until a viewable top-level window of process PID (by
//     _NET_WM_PID, from the window manager's _NET_CLIENT_LIST) shows the
//     loading page: its bottom-left pixel has the page's background colour
//     #f7f7f5 and at least kMinAccentPixels pixels have the logo's #1795cf.
//     Each damage report of the window triggers a look, and a look is taken
//     at least every kPollMs anyway. Prints "<seconds> <window id>", the
//     time at which the deciding pixels were read.
//   bench_xprobe key PID [TIMEOUT_MS]
//     Activates the newest viewable window of PID, waits for it to have the
//     input focus, then types Ctrl+Q through XTest. Prints the time the Q
//     key went down.
//   bench_xprobe quit PID [TIMEOUT_MS]
//     As key, then waits until none of the windows of PID that were viewable
//     when the key went down is viewable any more (unmapped or destroyed).
//     Prints "<key down> <last window gone>".
//
// Exits with 1 when the time-out passes first, 2 on bad use or no display.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <X11/keysym.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <time.h>

enum { kMinAccentPixels = 400, kPollMs = 3, kMaxWindows = 64 };
static const unsigned long kPageBackground = 0xf7f7f5;
static const unsigned long kLogoAccent = 0x1795cf;

static double now_seconds(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

static int ignore_x_errors(Display* display, XErrorEvent* event) {
  (void)display;
  (void)event;
  return 0;  // windows may vanish between listing and looking
}

// Viewable client windows of pid in mapping order; returns their number.
static int client_windows(Display* display, long pid, Window* out, int capacity) {
  Atom client_list = XInternAtom(display, "_NET_CLIENT_LIST", False);
  Atom wm_pid = XInternAtom(display, "_NET_WM_PID", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = NULL;
  if (XGetWindowProperty(display, DefaultRootWindow(display), client_list, 0, 4096, False, XA_WINDOW, &type,
                         &format, &count, &after, &data) != Success ||
      data == NULL) {
    return 0;
  }
  int found = 0;
  Window* windows = (Window*)data;
  for (unsigned long i = 0; i < count && found < capacity; ++i) {
    unsigned char* pid_data = NULL;
    unsigned long pid_count;
    if (XGetWindowProperty(display, windows[i], wm_pid, 0, 1, False, XA_CARDINAL, &type, &format, &pid_count,
                           &after, &pid_data) == Success &&
        pid_data != NULL) {
      long window_pid = pid_count == 1 ? *(long*)pid_data : -1;
      XFree(pid_data);
      XWindowAttributes attributes;
      if (window_pid == pid && XGetWindowAttributes(display, windows[i], &attributes) &&
          attributes.map_state == IsViewable) {
        out[found++] = windows[i];
      }
    }
  }
  XFree(data);
  return found;
}

static unsigned long pixel_at(Display* display, Window window, int x, int y) {
  XImage* image = XGetImage(display, window, x, y, 1, 1, AllPlanes, ZPixmap);
  if (image == NULL) return 0;
  unsigned long pixel = XGetPixel(image, 0, 0) & 0xffffff;
  XDestroyImage(image);
  return pixel;
}

// Whether the window shows the loading page; *captured_at is the time its
// pixels were read. A one-pixel look first keeps the X server's work small
// while nothing is painted yet.
static int shows_loading_page(Display* display, Window window, double* captured_at) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) return 0;
  // Bottom left: the page in both programs (the application's windows have
  // a menu bar at the top).
  if (pixel_at(display, window, 4, attributes.height - 5) != kPageBackground) return 0;
  *captured_at = now_seconds();
  XImage* image = XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
  if (image == NULL) return 0;
  int accent = 0;
  for (int y = 0; y < image->height && accent < kMinAccentPixels; ++y) {
    for (int x = 0; x < image->width; ++x) {
      if ((XGetPixel(image, x, y) & 0xffffff) == kLogoAccent) ++accent;
    }
  }
  XDestroyImage(image);
  return accent >= kMinAccentPixels;
}

// Waits up to ms for an X event; returns whether one is pending.
static int wait_for_event(Display* display, int ms) {
  if (XPending(display)) return 1;
  int fd = ConnectionNumber(display);
  fd_set fds;
  FD_ZERO(&fds);
  FD_SET(fd, &fds);
  struct timeval tv = {ms / 1000, (ms % 1000) * 1000};
  select(fd + 1, &fds, NULL, NULL, &tv);
  return XPending(display);
}

static int run_shown(Display* display, long pid, double deadline) {
  int damage_event, damage_error;
  int have_damage = XDamageQueryExtension(display, &damage_event, &damage_error);
  Window watched[kMaxWindows];
  int watched_count = 0;
  while (now_seconds() < deadline) {
    Window windows[kMaxWindows];
    int count = client_windows(display, pid, windows, kMaxWindows);
    for (int i = 0; i < count; ++i) {
      int known = 0;
      for (int j = 0; j < watched_count; ++j) known |= watched[j] == windows[i];
      if (!known && watched_count < kMaxWindows) {
        watched[watched_count++] = windows[i];
        if (have_damage) XDamageCreate(display, windows[i], XDamageReportNonEmpty);
      }
      double captured_at = 0;
      if (shows_loading_page(display, windows[i], &captured_at)) {
        printf("%.6f 0x%lx\n", captured_at, windows[i]);
        return 0;
      }
    }
    if (wait_for_event(display, kPollMs)) {
      while (XPending(display)) {
        XEvent event;
        XNextEvent(display, &event);
        if (have_damage && event.type == damage_event + XDamageNotify) {
          XDamageSubtract(display, ((XDamageNotifyEvent*)&event)->damage, None, None);
        }
      }
    }
  }
  return 1;
}

static int has_focus(Display* display, Window window) {
  Window focus;
  int revert;
  XGetInputFocus(display, &focus, &revert);
  // The focus may sit on the window or on one of its descendants.
  while (focus != None && focus != PointerRoot) {
    if (focus == window) return 1;
    Window root, parent, *children = NULL;
    unsigned int n;
    if (!XQueryTree(display, focus, &root, &parent, &children, &n)) return 0;
    if (children) XFree(children);
    if (parent == root) return 0;
    focus = parent;
  }
  return 0;
}

// Whether any of the windows is still viewable.
static int any_viewable(Display* display, const Window* windows, int count) {
  for (int i = 0; i < count; ++i) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, windows[i], &attributes) && attributes.map_state == IsViewable) return 1;
  }
  return 0;
}

static int run_key(Display* display, long pid, double deadline, int wait_gone) {
  Window windows[kMaxWindows];
  int count = 0;
  while ((count = client_windows(display, pid, windows, kMaxWindows)) == 0) {
    if (now_seconds() >= deadline) return 1;
    wait_for_event(display, 5);
  }
  Window target = windows[count - 1];
  XEvent event;
  memset(&event, 0, sizeof event);
  event.xclient.type = ClientMessage;
  event.xclient.window = target;
  event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = 2;  // from a pager: honoured at once
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
             &event);
  XSync(display, False);
  while (!has_focus(display, target)) {
    if (now_seconds() >= deadline) return 1;
    wait_for_event(display, 2);
  }
  // Their unmapping or destruction wakes the wait below.
  for (int i = 0; wait_gone && i < count; ++i) XSelectInput(display, windows[i], StructureNotifyMask);
  KeyCode control = XKeysymToKeycode(display, XK_Control_L);
  KeyCode q = XKeysymToKeycode(display, XK_q);
  XTestFakeKeyEvent(display, control, True, CurrentTime);
  XSync(display, False);
  double pressed = now_seconds();
  XTestFakeKeyEvent(display, q, True, CurrentTime);
  XTestFakeKeyEvent(display, q, False, CurrentTime);
  XTestFakeKeyEvent(display, control, False, CurrentTime);
  XSync(display, False);
  if (!wait_gone) {
    printf("%.6f 0x%lx\n", pressed, target);
    return 0;
  }
  while (any_viewable(display, windows, count)) {
    if (now_seconds() >= deadline) return 1;
    if (wait_for_event(display, 1)) {
      while (XPending(display)) XNextEvent(display, &event);
    }
  }
  printf("%.6f %.6f\n", pressed, now_seconds());
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 3 || (strcmp(argv[1], "shown") != 0 && strcmp(argv[1], "key") != 0 && strcmp(argv[1], "quit") != 0)) {
    fprintf(stderr, "usage: bench_xprobe shown|key|quit PID [TIMEOUT_MS]\n");
    return 2;
  }
  long pid = strtol(argv[2], NULL, 10);
  double deadline = now_seconds() + (argc > 3 ? atof(argv[3]) : 20000.0) / 1000.0;
  Display* display = XOpenDisplay(NULL);
  if (display == NULL) {
    fprintf(stderr, "bench_xprobe: cannot open the display\n");
    return 2;
  }
  XSetErrorHandler(ignore_x_errors);
  int status = strcmp(argv[1], "shown") == 0 ? run_shown(display, pid, deadline)
                                              : run_key(display, pid, deadline, strcmp(argv[1], "quit") == 0);
  fflush(stdout);
  XCloseDisplay(display);
  return status;
}
