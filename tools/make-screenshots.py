#!/usr/bin/python3
"""Remakes the README's screenshots in docs/ from the real application with
the sample Orvanta (tests/fixtures/orvanta.js), on a private display:

    tools/make-screenshots.py [--build build/default]

It builds the application if needed, then runs it on its own display
(tests/support/with-display.sh --wm: Xvfb, openbox, a private D-Bus
session); as root also in private mount and network namespaces, so a copy of
the application running on this machine cannot take its single-instance
socket. Each run gets a fresh home folder, so no saved window state changes
the windows. The pictures are the windows' contents, menu bar included:

    docs/screenshot-loading.png   the loading window while the Orvanta starts
    docs/screenshot-main.png      "main" on the sample Orvanta's page
    docs/screenshot-error.png     the error page of an Orvanta that stopped
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FIXTURE = os.path.join(ROOT, "tests", "fixtures", "orvanta.js")
DOCS = os.path.join(ROOT, "docs")
TIMEOUT_S = 30.0
# Time for a page to finish painting after its window appeared.
PAINT_S = 2.0


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "default"), help="build folder")
    return parser.parse_args()


def build(args):
    if not os.path.isdir(args.build):
        subprocess.run(["cmake", "--preset", "default"], cwd=ROOT, check=True)
    subprocess.run(["cmake", "--build", args.build, "--target", "velmora-quillmoor"], cwd=ROOT,
                   check=True)


def reexec_inside_display():
    env = dict(os.environ, VQ_SCREENSHOTS_INSIDE="1")
    inner = [os.path.join(ROOT, "tests", "support", "with-display.sh"), "--wm",
             "/usr/bin/python3", os.path.abspath(__file__)] + sys.argv[1:]
    if os.geteuid() == 0 and shutil.which("unshare") and shutil.which("ip"):
        script = 'mount -t tmpfs tmpfs /tmp && ip link set lo up && exec "$@"'
        command = ["unshare", "--mount", "--net", "--propagation", "private", "sh", "-c", script,
                   "sh"] + inner
    else:
        command = inner
    os.execvpe(command[0], command, env)


def visible_windows(pid):
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid), "--name", "."],
                         capture_output=True, text=True, timeout=20).stdout
    return [int(w) for w in out.split()]


def wait_for_window(app, other_than=None):
    """The one visible window of the process that is not `other_than`."""
    deadline = time.monotonic() + TIMEOUT_S
    while time.monotonic() < deadline:
        windows = [w for w in visible_windows(app.pid) if w != other_than]
        if len(windows) == 1 and (other_than is None or other_than not in visible_windows(app.pid)):
            return windows[0]
        if app.poll() is not None:
            sys.exit(f"make-screenshots: the application ended with status {app.returncode}")
        time.sleep(0.1)
    sys.exit("make-screenshots: no window appeared")


def capture(window, name):
    import gi
    gi.require_version("Gdk", "3.0")
    gi.require_version("GdkX11", "3.0")
    from gi.repository import Gdk, GdkX11

    Gdk.init([])
    display = Gdk.Display.get_default()
    foreign = GdkX11.X11Window.foreign_new_for_display(display, window)
    pixbuf = Gdk.pixbuf_get_from_window(foreign, 0, 0, foreign.get_width(), foreign.get_height())
    if pixbuf is None:
        sys.exit(f"make-screenshots: could not read window {window}")
    path = os.path.join(DOCS, name)
    pixbuf.savev(path, "png", [], [])
    print(f"{os.path.relpath(path, ROOT)}: {pixbuf.get_width()} x {pixbuf.get_height()}")


class App:
    """The application with the sample Orvanta and a home folder of its own."""

    def __init__(self, binary, work, steps):
        home = tempfile.mkdtemp(dir=work)
        env = {
            "HOME": home,
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "SHELL": "/bin/sh",
            "DISPLAY": os.environ["DISPLAY"],
            "DBUS_SESSION_BUS_ADDRESS": os.environ.get("DBUS_SESSION_BUS_ADDRESS", ""),
            "XDG_RUNTIME_DIR": os.environ.get("XDG_RUNTIME_DIR", home),
            "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(home, ".cache"),
            "VL_AGENTS_SCRIPT": FIXTURE,
            "ORVANTA_STEPS": steps,
            "LANG": "C.UTF-8",
        }
        self.proc = subprocess.Popen([binary], env=env, cwd=home, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.pid = self.proc.pid

    def poll(self):
        return self.proc.poll()

    @property
    def returncode(self):
        return self.proc.returncode

    def quit(self):
        """SIGTERM quits as the menu's Quit does, stopping the Orvanta too."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(15)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def main():
    args = parse_args()
    binary = os.path.join(args.build, "src", "main", "velmora-quillmoor")
    if os.environ.get("VQ_SCREENSHOTS_INSIDE") != "1":
        build(args)
        reexec_inside_display()
    os.makedirs(DOCS, exist_ok=True)
    work = tempfile.mkdtemp(prefix="vq-screenshots-")
    try:
        gate = os.path.join(work, "go")
        app = App(binary, work, f"gate:{gate};link;wait")
        try:
            loading = wait_for_window(app)
            time.sleep(PAINT_S)
            capture(loading, "screenshot-loading.png")
            open(gate, "w").close()
            main_window = wait_for_window(app, other_than=loading)
            time.sleep(PAINT_S)
            capture(main_window, "screenshot-main.png")
        finally:
            app.quit()

        app = App(binary, work, "eprint:Error: listen EADDRINUSE: address already in use 127.0.0.1:4173;"
                                "eprint:    at Server.setupListenHandle (node:net:1817:16);exit:1")
        try:
            window = wait_for_window(app)
            time.sleep(PAINT_S)
            capture(window, "screenshot-error.png")
        finally:
            app.quit()
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
