"""Losing the display: the X server or the Wayland compositor ends under the
application, at any moment from its start on. It saves the window state as
at any other exit, stops the Orvanta and ends with status 1; during start-up
it ends with status 1 (or, when the display could not be opened at all,
with the build failure), and never crashes. Each test starts and ends
display servers of its own."""

import json
import os
import signal
import subprocess
import time
import unittest
from concurrent.futures import ThreadPoolExecutor

from harness import (AppTestCase, RunningApp, Sandbox, WAYLAND, descendants, process_alive,
                     start_wayland_compositor, start_x_server, wait_for)

LOST = "lost the connection to the display"
BUILD_FAILED = "failed to build Velmora Quillmoor"
# A page that never stops drawing: GDK flushes and reads the connection all
# the time, so it meets the lost compositor early.
BUSY_PAGE = """<!doctype html><title>busy</title><p id="n">0</p>
<script>let n = 0; (function tick() { document.getElementById("n").textContent = ++n;
requestAnimationFrame(tick); })();</script>
"""


def x_run(display, args):
    return subprocess.run(args, capture_output=True, text=True, timeout=20,
                          env=dict(os.environ, **{k: v for k, v in display.env.items() if v}))


def x_visible_window(display, pid):
    out = x_run(display, ["xdotool", "search", "--onlyvisible", "--pid", str(pid),
                          "--name", "."]).stdout.split()
    return int(out[0]) if len(out) == 1 else None


def x_frame_position(display, window):
    """Where the window's frame lies: the client area's origin less the
    frame's left and top extents; None until the window manager framed it."""
    extents = x_run(display, ["xprop", "-id", str(window), "_NET_FRAME_EXTENTS"]).stdout
    if "=" not in extents:
        return None
    left, _, top, _ = (int(v) for v in extents.split("=")[1].split(","))
    info = x_run(display, ["xwininfo", "-id", str(window)]).stdout
    values = dict(line.strip().split(":", 1) for line in info.splitlines() if ":" in line)
    return (int(values["Absolute upper-left X"]) - left,
            int(values["Absolute upper-left Y"]) - top)


@unittest.skipIf(WAYLAND, "starts and ends display servers of its own: once is enough")
class DisplayLoss(AppTestCase):
    def own_sandbox(self):
        """A sandbox whose runtime folder is its own, so that applications
        on different displays run side by side, none handing over to
        another."""
        sandbox = Sandbox()
        self.addCleanup(sandbox.cleanup)
        return sandbox

    def start_in(self, sandbox, display, **env):
        app = RunningApp(sandbox, env=sandbox.env(**{"XDG_RUNTIME_DIR": sandbox.dir,
                                                     **display.env, **env}))
        self.apps.append(app)
        return app

    def wait_for_page_request(self, app, sandbox):
        """Until "main" has asked the Orvanta for its page. Generous: the
        rounds run side by side, each with web processes of its own."""
        try:
            wait_for(lambda: sandbox.records("request"), timeout=90,
                     what="the main window's page request")
        except AssertionError as error:
            raise AssertionError(f"{error}\n{app.describe()}") from None

    def state_file(self, sandbox):
        return os.path.join(sandbox.home, ".config", "com.velmora.quillmoor",
                            ".window-state.json")

    def test_restored_state_is_saved_unchanged_when_the_display_goes(self):
        # Where the display places windows, the position too.
        restored = {"width": 1000, "height": 700, "maximized": False, "visible": True,
                    "decorated": True, "fullscreen": False}
        servers = {"X server with openbox": (lambda sandbox: start_x_server(wm=True),
                                             {"x": 100, "y": 80}),
                   "Wayland compositor": (start_wayland_compositor, {})}
        for kind, (start_server, position) in servers.items():
            with self.subTest(kind):
                sandbox = self.own_sandbox()
                display = start_server(sandbox.dir)
                self.addCleanup(display.cleanup)
                main = dict(restored, **position)
                os.makedirs(os.path.dirname(self.state_file(sandbox)))
                with open(self.state_file(sandbox), "w") as f:
                    json.dump({"main": main}, f)
                app = self.start_in(sandbox, display, ORVANTA_STEPS="link;wait")
                self.wait_for_page_request(app, sandbox)
                if position:
                    window = wait_for(lambda: x_visible_window(display, app.pid),
                                      timeout=60, what="the main window on screen")
                    wait_for(lambda: x_frame_position(display, window) == (100, 80),
                             timeout=60, what="the main window's frame at the restored 100,80")
                display.end()
                self.assertEqual(app.wait_exit(30), 1, app.describe())
                with open(self.state_file(sandbox)) as f:
                    self.assertEqual(json.load(f)["main"], main)

    def test_losing_the_wayland_compositor_always_stops_the_orvanta(self):
        # GDK meets the closed socket first in some rounds, when it flushes
        # what the page's drawing left to send; the rounds give it the
        # chance.
        def one_round(number):
            sandbox = self.own_sandbox()
            display = start_wayland_compositor(sandbox.dir)
            self.addCleanup(display.cleanup)
            page = sandbox.path("busy.html")
            with open(page, "w") as f:
                f.write(BUSY_PAGE)
            # An Orvanta that only SIGKILL ends: the application's own stop
            # must run, the kernel's SIGTERM at its end is not enough.
            app = self.start_in(sandbox, display, ORVANTA_STEPS="ignore-term;link;wait",
                                ORVANTA_PAGE=page)
            self.wait_for_page_request(app, sandbox)
            orvanta = sandbox.records("start")[0]["pid"]
            self.addCleanup(lambda: process_alive(orvanta) and os.kill(orvanta, signal.SIGKILL))
            # Into the page's drawing, at a different moment each round.
            time.sleep(0.05 * (number % 8))
            display.end()
            status = app.wait_exit(30)
            return (number, status, process_alive(orvanta), descendants(app.pid),
                    LOST in app.stderr_text(), app.describe())

        with ThreadPoolExecutor(max_workers=4) as pool:
            results = list(pool.map(one_round, range(24)))
        for number, status, orvanta_alive, left, said_lost, description in results:
            with self.subTest(round=number):
                self.assertEqual(status, 1, description)
                self.assertFalse(orvanta_alive, "the Orvanta outlived the application")
                self.assertEqual(left, [])
                self.assertTrue(said_lost, description)

    def test_losing_the_x_server_during_start_up_never_crashes(self):
        # Seconds after the launch: before the display is opened, while GDK
        # opens it and asks the GL library about it, and on into the start
        # of the windows.
        moments = [0.0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.8, 1.0, 1.5]

        def one_round(moment):
            sandbox = self.own_sandbox()
            display = start_x_server()
            self.addCleanup(display.cleanup)
            app = self.start_in(sandbox, display, ORVANTA_STEPS="link;wait")
            time.sleep(moment)
            display.end()
            status = app.wait_exit(30)
            return moment, status, app.stderr_text(), app.stderr_path

        with ThreadPoolExecutor(max_workers=4) as pool:
            results = list(pool.map(one_round, moments * 2))
        for moment, status, stderr, path in results:
            with self.subTest(moment=moment):
                # The display went away (1), or was never opened: the
                # build failure (101).
                self.assertIn(status, (1, 101), stderr[-2000:])
                self.assertIn(LOST if status == 1 else BUILD_FAILED, stderr, path)


if __name__ == "__main__":
    unittest.main()
