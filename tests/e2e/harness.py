"""End-to-end harness: runs the real application binary on the private
display that tests/support/with-display.sh provides, and reads what the user
sees through the accessibility bus (AT-SPI) and the X server -- never through
a hook inside the product. Under a Wayland compositor (WAYLAND_DISPLAY set,
DISPLAY not) there is no X server to read or drive: tests that need it are
marked with needs_x11 and skipped there; the rest goes through AT-SPI alone.

Environment (set by CTest): VQ_APP (the binary), VQ_FIXTURE (the fixture
Orvanta), VQ_OPENER_LOG_DIR (optional).
"""

import ctypes
import ctypes.util
import json
import os
import select
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def _start_accessibility_bus():
    """Starts the session's accessibility bus before any application does, so
    the application and this client never race to launch it."""
    for _ in range(50):
        result = subprocess.run(
            ["gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path",
             "/org/a11y/bus", "--method", "org.a11y.Bus.GetAddress"],
            capture_output=True, text=True, timeout=30)
        if result.returncode == 0:
            break
        time.sleep(0.1)
    Atspi.init()
    Atspi.get_desktop(0)


WAYLAND = bool(os.environ.get("WAYLAND_DISPLAY")) and not os.environ.get("DISPLAY")
needs_x11 = unittest.skipIf(WAYLAND, "reads or drives the X server")

if os.environ.get("DISPLAY") or WAYLAND:
    _start_accessibility_bus()

APP = os.environ.get("VQ_APP", "")
FIXTURE = os.environ.get("VQ_FIXTURE", "")
NODE = shutil.which("node") or "/usr/bin/node"
TITLE = "Velmora Quillmoor"
SANITIZER_OPTIONS = ("ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS")
# What a sanitizer writes on standard error when it finds a fault (a leak
# among them) in the application.
SANITIZER_REPORTS = ("ERROR: LeakSanitizer", "ERROR: AddressSanitizer", "runtime error:",
                     "WARNING: ThreadSanitizer")


def wait_for(predicate, timeout=20.0, interval=0.1, what="condition"):
    """Polls predicate until it returns a truthy value; returns that value."""
    deadline = time.monotonic() + timeout
    last_error = None
    while time.monotonic() < deadline:
        try:
            value = predicate()
            if value:
                return value
        except Exception as error:  # the accessibility tree changes under us
            last_error = error
        time.sleep(interval)
    raise AssertionError(f"timed out waiting for {what}" + (f" ({last_error})" if last_error else ""))


def descendants(pid):
    """Pids of every live process below pid (by parent links in /proc)."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        # The command name may hold spaces and parentheses: split after the last ")".
        fields = stat[stat.rfind(")") + 2:].split()
        state, ppid = fields[0], int(fields[1])
        if state == "Z":
            continue
        children.setdefault(ppid, []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def process_alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(") ")[-1][0] != "Z"
    except OSError:
        return False


# ---------------------------------------------------------------- AT-SPI


def _children(accessible):
    try:
        count = accessible.get_child_count()
    except Exception:
        return []
    result = []
    for i in range(count):
        try:
            child = accessible.get_child_at_index(i)
        except Exception:
            child = None
        if child is not None:
            result.append(child)
    return result


def _walk(accessible):
    yield accessible
    for child in _children(accessible):
        yield from _walk(child)


def _text_of(accessible):
    try:
        text = accessible.get_text_iface()
        if text is None:
            return None
        return text.get_text(0, -1)
    except Exception:
        return None


class Frame:
    """One top-level window of the application as the accessibility bus sees it."""

    def __init__(self, accessible):
        self.accessible = accessible

    @property
    def title(self):
        return self.accessible.get_name()

    def nodes(self):
        """(role name, name, text) for every node of the window."""
        out = []
        for node in _walk(self.accessible):
            try:
                out.append((node.get_role_name(), node.get_name() or "", _text_of(node) or ""))
            except Exception:
                continue
        return out

    def find(self, role, name=None):
        for node in _walk(self.accessible):
            try:
                if node.get_role_name() == role and (name is None or node.get_name() == name):
                    return node
            except Exception:
                continue
        return None

    def all_text(self):
        return "\n".join(t for (_, name, text) in self.nodes() for t in (text or name,) if t)

    def page_size(self):
        """(width, height) of the web page shown in the window, as the
        accessibility bus gives the extents of its document."""
        document = self.find("document web")
        if document is None:
            return None
        extents = document.get_component_iface().get_extents(Atspi.CoordType.WINDOW)
        return (extents.width, extents.height)

    def choose_menu_item(self, name):
        """Activates a menu item of the window's menu bar, as a click on it does."""
        item = self.find("menu item", name)
        if item is None:
            raise AssertionError(f"no menu item {name!r}")
        item.get_action_iface().do_action(0)


def atspi_frames(pid):
    desktop = Atspi.get_desktop(0)
    frames = []
    for app in _children(desktop):
        try:
            if app.get_process_id() != pid:
                continue
        except Exception:
            continue
        for child in _children(app):
            try:
                if child.get_role() == Atspi.Role.FRAME:
                    frames.append(Frame(child))
            except Exception:
                continue
    return frames


# ---------------------------------------------------------------- X


def _run(args, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, timeout=20, **kwargs)


def x_windows(pid):
    """Visible top-level X windows of the process, as ids."""
    out = _run(["xdotool", "search", "--onlyvisible", "--pid", str(pid), "--name", "."]).stdout
    return [int(w) for w in out.split()]


def x_named_windows(pid):
    """Top-level X windows of the process with a title, mapped or not."""
    out = _run(["xdotool", "search", "--pid", str(pid), "--name", "."]).stdout
    return [int(w) for w in out.split()]


def x_geometry(window):
    """(x, y, width, height) of the window's client area on the screen."""
    out = _run(["xwininfo", "-id", str(window)]).stdout
    values = {}
    for line in out.splitlines():
        line = line.strip()
        for key in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"):
            if line.startswith(key + ":"):
                values[key] = int(line.split(":")[1])
    return (values["Absolute upper-left X"], values["Absolute upper-left Y"],
            values["Width"], values["Height"])


def x_size_hints(window):
    return _run(["xprop", "-id", str(window), "WM_NORMAL_HINTS"]).stdout


def x_full_screen(window):
    """Whether the window manager shows the window full screen."""
    return "_NET_WM_STATE_FULLSCREEN" in _run(["xprop", "-id", str(window), "_NET_WM_STATE"]).stdout


def x_close(window):
    """Asks the window manager to close the window, as the title bar's button does."""
    _run(["wmctrl", "-i", "-c", hex(window)])


def x_send_delete(window):
    """Sends the window the close request (WM_DELETE_WINDOW) that a window
    manager sends for its title bar's button, straight from here: for a test
    that holds the window manager back. A window already gone is no error."""
    x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.c_void_p]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                    ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                    ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

    class Event(ctypes.Union):
        _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

    ignore_errors = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(
        lambda display, error: 0)
    x11.XSetErrorHandler.argtypes = [ctypes.c_void_p]
    previous = x11.XSetErrorHandler(ctypes.cast(ignore_errors, ctypes.c_void_p))
    display = x11.XOpenDisplay(None)
    if not display:
        raise AssertionError("cannot open the X display")
    try:
        event = Event()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = window
        event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        x11.XSendEvent(display, window, 0, 0, ctypes.byref(event))
        x11.XSync(display, 0)
    finally:
        x11.XCloseDisplay(display)
        x11.XSetErrorHandler(previous)


def x_key(window, keys):
    """Types keys into the window through the X test extension, as a keyboard
    would (events sent to a window directly are ignored by GTK)."""
    _run(["xdotool", "windowactivate", "--sync", str(window)])
    _run(["xdotool", "key", "--clearmodifiers", keys])


def x_move_resize(window, x, y, width, height):
    _run(["wmctrl", "-i", "-r", hex(window), "-e", f"0,{x},{y},{width},{height}"])


# ---------------------------------------------------------------- display servers


class PrivateDisplay:
    """A display server of a test's own, which the test may end: env points
    an application at it."""

    def __init__(self, server, env, others=()):
        self.server = server
        self.env = env
        self.others = list(others)

    def end(self):
        """Ends the server at once, as a crash or a logout does."""
        self.server.kill()
        self.server.wait()

    def cleanup(self):
        for process in [self.server] + self.others:
            if process.poll() is None:
                process.kill()
            process.wait()


def start_x_server(wm=False):
    """A private Xvfb, with openbox when wm is set (where window frames
    matter)."""
    read_end, write_end = os.pipe()
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
        pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as numbers:
        ready, _, _ = select.select([numbers], [], [], 20)
        number = numbers.readline().strip() if ready else ""
    display = PrivateDisplay(server, {"DISPLAY": f":{number}", "WAYLAND_DISPLAY": None})
    if not number:
        display.cleanup()
        raise AssertionError("Xvfb did not start")
    if wm:
        env = dict(os.environ, DISPLAY=f":{number}")
        env.pop("WAYLAND_DISPLAY", None)
        display.others.append(subprocess.Popen(["openbox", "--sm-disable"], env=env,
                                               stdout=subprocess.DEVNULL,
                                               stderr=subprocess.DEVNULL))
        try:
            wait_for(lambda: "window id" in _run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"],
                                                 env=env).stdout,
                     what="openbox to claim the screen")
        except AssertionError:
            display.cleanup()
            raise
    return display


def start_wayland_compositor(runtime_dir=None):
    """A private headless Weston, its socket in runtime_dir (else the
    session's runtime folder)."""
    runtime = runtime_dir or os.environ.get("XDG_RUNTIME_DIR") or tempfile.gettempdir()
    name = f"vq-wayland-{os.getpid()}-{time.monotonic_ns()}"
    server = subprocess.Popen(
        ["weston", "--backend=headless-backend.so", "--use-pixman", f"--socket={name}",
         "--idle-time=0"],
        env=dict(os.environ, XDG_RUNTIME_DIR=runtime),
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    display = PrivateDisplay(server, {"DISPLAY": None, "WAYLAND_DISPLAY": name,
                                      "GDK_BACKEND": "wayland", "XDG_RUNTIME_DIR": runtime})
    try:
        wait_for(lambda: os.path.exists(os.path.join(runtime, name)), what="Weston's socket")
    except AssertionError:
        display.cleanup()
        raise
    return display


# ---------------------------------------------------------------- the app


class Sandbox:
    """A private HOME and environment for one run of the application."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="vq-e2e-")
        self.home = os.path.join(self.dir, "home")
        os.makedirs(self.home)
        self.bin = os.path.join(self.dir, "bin")
        os.makedirs(self.bin)
        self.opener_log = os.path.join(self.dir, "opened.txt")
        self.record_file = os.path.join(self.dir, "orvanta-record.jsonl")
        # A login shell that reports no PATH keeps the search to what we set.
        self.login_shell = self.write_script("login-shell", "#!/bin/sh\nexit 0\n")
        # xdg-open with no desktop detected hands URLs to $BROWSER.
        self.browser = self.write_script(
            "browser", f"#!/bin/sh\nprintf '%s\\n' \"$1\" >> '{self.opener_log}'\n")

    def write_script(self, name, body):
        path = os.path.join(self.bin, name)
        with open(path, "w") as f:
            f.write(body)
        os.chmod(path, 0o755)
        return path

    def env(self, **overrides):
        env = {
            "HOME": self.home,
            "PATH": f"{os.path.dirname(NODE)}:/usr/bin:/bin",
            "SHELL": self.login_shell,
            "DISPLAY": os.environ.get("DISPLAY"),
            "WAYLAND_DISPLAY": os.environ.get("WAYLAND_DISPLAY"),
            "DBUS_SESSION_BUS_ADDRESS": os.environ.get("DBUS_SESSION_BUS_ADDRESS", ""),
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_RUNTIME_DIR": os.environ.get("XDG_RUNTIME_DIR", self.dir),
            "BROWSER": self.browser,
            "VL_AGENTS_SCRIPT": FIXTURE,
            "ORVANTA_RECORD": self.record_file,
            "LANG": "C.UTF-8",
        }
        # Sanitizer builds: the leak check's suppressions and options set by
        # CTest reach the application.
        for name in SANITIZER_OPTIONS:
            env[name] = os.environ.get(name)
        env.update(overrides)
        return {key: value for key, value in env.items() if value is not None}

    def opened(self):
        try:
            with open(self.opener_log) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def records(self, event=None):
        """What the fixture Orvanta recorded: starts, page requests, signals."""
        try:
            with open(self.record_file) as f:
                lines = f.read().splitlines()
        except FileNotFoundError:
            return []
        entries = [json.loads(line) for line in lines if line.strip()]
        return [e for e in entries if event is None or e.get("event") == event]

    def path(self, name):
        return os.path.join(self.dir, name)

    def touch(self, name):
        with open(self.path(name), "w"):
            pass

    def cleanup(self):
        shutil.rmtree(self.dir, ignore_errors=True)


class RunningApp:
    def __init__(self, sandbox, env=None, argv_prefix=None, args=None, app=None):
        self.sandbox = sandbox
        command = (argv_prefix or []) + [app or APP] + (args or [])
        self.stderr_path = os.path.join(sandbox.dir, f"stderr-{time.monotonic_ns()}.txt")
        self.stderr = open(self.stderr_path, "w")
        self.proc = subprocess.Popen(command, env=env or sandbox.env(), cwd=sandbox.home,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=self.stderr)
        self.pid = self.proc.pid

    def frames(self):
        return atspi_frames(self.pid)

    def wait_frames(self, count, timeout=20.0):
        return wait_for(lambda: (f := self.frames()) and len(f) == count and f,
                        timeout, what=f"{count} window(s)")

    def windows(self):
        return x_windows(self.pid)

    def wait_windows(self, count, timeout=20.0):
        return wait_for(lambda: (w := self.windows()) and len(w) == count and w,
                        timeout, what=f"{count} X window(s)")

    def wait_text(self, needle, timeout=20.0):
        def found():
            for frame in self.frames():
                if needle in frame.all_text():
                    return frame
            return None
        try:
            return wait_for(found, timeout, what=f"text {needle!r}")
        except AssertionError as error:
            raise AssertionError(f"{error}\n{self.describe()}") from None

    def window_count(self):
        """Windows on screen: the X server's view on X11, the accessibility
        bus's under Wayland."""
        return len(self.frames()) if WAYLAND else len(self.windows())

    def wait_frame_count(self, count, timeout=20.0):
        """Waits until the application has count windows on the
        accessibility bus (X11 and Wayland alike); returns them."""
        return wait_for(lambda: len(f := self.frames()) == count and f,
                        timeout, what=f"{count} window(s)")

    def describe(self):
        """What the app shows and said, for failure messages."""
        lines = [f"exit status: {self.proc.poll()}",
                 "X windows: " + ("(Wayland)" if WAYLAND else f"{self.windows()}")]
        try:
            for frame in self.frames():
                lines.append(f"window {frame.title!r}: {frame.all_text()[-600:]!r}")
        except Exception as error:
            lines.append(f"(accessibility tree unavailable: {error})")
        lines.append("standard error:\n" + self.stderr_text()[-2000:])
        lines.append(f"orvanta records: {self.sandbox.records()[-10:]}")
        return "\n".join(lines)

    def wait_exit(self, timeout=20.0):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError("the application did not exit")

    def stderr_text(self):
        self.stderr.flush()
        with open(self.stderr_path) as f:
            return f.read()

    def sanitizer_reports(self):
        """Standard error from the first sanitizer report on, if there is one
        (only sanitizer builds write them)."""
        with open(self.stderr_path, errors="replace") as f:
            text = f.read()
        starts = [text.find(marker) for marker in SANITIZER_REPORTS if marker in text]
        if not starts:
            return []
        start = text.rfind("\n", 0, min(starts)) + 1
        return [text[start:start + 6000]]

    def kill(self):
        """Ends the app and everything it started (only our own processes)."""
        if self.proc.poll() is None:
            for pid in descendants(self.pid):
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            self.proc.kill()
            self.proc.wait()
        self.stderr.close()


class AppTestCase(unittest.TestCase):
    def setUp(self):
        if not APP or not os.path.exists(APP):
            self.skipTest("VQ_APP not set")
        self.sandbox = Sandbox()
        self.apps = []

    def tearDown(self):
        reports = []
        for app in self.apps:
            app.kill()
            reports += app.sanitizer_reports()
        self.sandbox.cleanup()
        # A sanitizer's finding fails the test even where the test itself
        # does not look at how the application ended.
        if reports:
            self.fail("sanitizer reports from the application:\n" + "\n".join(reports))

    def start(self, **kwargs):
        app = RunningApp(self.sandbox, **kwargs)
        self.apps.append(app)
        return app
