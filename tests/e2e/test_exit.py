"""Ending the application: closing the last window or Quit stops the
Orvanta and leaves nothing running, and so does any other end: a lost
display, or the application killed outright."""

import json
import os
import signal
import time
import unittest

from harness import (AppTestCase, WAYLAND, descendants, needs_x11, process_alive,
                     start_wayland_compositor, start_x_server, wait_for, x_close, x_key,
                     x_named_windows, x_send_delete)

# Set for sanitizer builds by the build (their leak check's suppressions).
SANITIZED = "LSAN_OPTIONS" in os.environ


def catches_quit_signals(pid):
    """Whether the process has handlers for SIGTERM, SIGINT and SIGHUP."""
    try:
        with open(f"/proc/{pid}/status") as f:
            caught = next(int(line.split()[1], 16) for line in f if line.startswith("SigCgt:"))
    except (OSError, StopIteration):
        return False
    wanted = [signal.SIGTERM, signal.SIGINT, signal.SIGHUP]
    return all(caught & (1 << (number - 1)) for number in wanted)


class Ending(AppTestCase):
    def launch(self, steps="link;wait"):
        """The running app, its main window (the X window; the accessible
        frame under Wayland) and the Orvanta's pid."""
        app = self.start(env=self.sandbox.env(ORVANTA_STEPS=steps))
        app.wait_text("The Orvanta is running")
        (main,) = app.wait_frame_count(1) if WAYLAND else app.wait_windows(1)
        (start,) = self.sandbox.records("start")
        return app, main, start["pid"]

    def quit(self, main):
        """Quit as a user would: the shortcut on X11; under Wayland, where
        nothing outside the compositor can type, the menu."""
        if WAYLAND:
            main.choose_menu_item("Quit")
        else:
            x_key(main, "ctrl+q")

    def assert_clean_exit(self, app, orvanta_pid, timeout=20):
        self.assertEqual(app.wait_exit(timeout), 0)
        self.assertFalse(process_alive(orvanta_pid), "the Orvanta outlived the application")
        self.assertEqual(descendants(app.pid), [])

    @needs_x11
    def test_closing_the_last_window_stops_the_orvanta(self):
        app, main, orvanta = self.launch()
        x_close(main)
        self.assert_clean_exit(app, orvanta)
        self.assertEqual([r["signal"] for r in self.sandbox.records("signal")], ["SIGTERM"])

    @needs_x11
    def test_quit_shortcut_stops_the_orvanta(self):
        app, main, orvanta = self.launch()
        x_key(main, "ctrl+q")
        self.assert_clean_exit(app, orvanta)
        self.assertEqual([r["signal"] for r in self.sandbox.records("signal")], ["SIGTERM"])

    def test_quit_from_the_menu_stops_the_orvanta(self):
        app, _, orvanta = self.launch()
        (frame,) = app.wait_frame_count(1)
        frame.choose_menu_item("Quit")
        self.assert_clean_exit(app, orvanta)
        self.assertEqual([r["signal"] for r in self.sandbox.records("signal")], ["SIGTERM"])

    def test_sigterm_to_the_application_quits_it_like_the_menu(self):
        app, main, orvanta = self.launch()
        os.kill(app.pid, signal.SIGTERM)
        self.assert_clean_exit(app, orvanta)
        self.assertEqual([r["signal"] for r in self.sandbox.records("signal")], ["SIGTERM"])

    def test_a_quit_signal_while_starting_ends_with_status_0_and_leaves_nothing(self):
        # From the first instant the program runs to the loop's first turns:
        # none may end the application by the signal's default action or
        # leave a helper or an Orvanta behind. The moments are counted from
        # points the test can see: the spawn itself (the system is then
        # still loading the program's libraries, GTK's and WebKit's among
        # them), the program catching quit signals, and the first file in
        # its private runtime folder (the single-instance facility's, made
        # before the display opens).
        moments = [(signal.SIGTERM, "spawn", 0.02), (signal.SIGTERM, "spawn", 0.05),
                   (signal.SIGTERM, "spawn", 0.1),
                   (signal.SIGTERM, "catching", 0.0), (signal.SIGINT, "catching", 0.0),
                   (signal.SIGHUP, "catching", 0.0), (signal.SIGTERM, "catching", 0.05),
                   (signal.SIGTERM, "single instance", 0.0), (signal.SIGTERM, "catching", 0.2),
                   (signal.SIGHUP, "catching", 0.5), (signal.SIGTERM, "catching", 1.0)]
        for index, (signal_number, anchor, delay) in enumerate(moments):
            with self.subTest(signal=signal_number.name, after=anchor, delay=delay):
                # The compositor's socket lies in the session's runtime folder,
                # where single instance's files outlive a run.
                if WAYLAND and anchor == "single instance":
                    self.skipTest("needs a runtime folder of its own")
                # Sanitizer builds load the program's libraries before the
                # first stage runs, and their runtime's own start takes longer.
                if SANITIZED and anchor == "spawn":
                    self.skipTest("the libraries load before the first stage here")
                runtime = self.sandbox.path(f"runtime-{index}")
                os.mkdir(runtime, 0o700)
                app = self.start(env=self.sandbox.env(
                    XDG_RUNTIME_DIR=os.environ["XDG_RUNTIME_DIR"] if WAYLAND else runtime))
                if anchor == "catching":
                    wait_for(lambda: catches_quit_signals(app.pid), interval=0.001,
                             what="the quit signals caught")
                elif anchor == "single instance":
                    wait_for(lambda: os.listdir(runtime), interval=0.001,
                             what="single instance's files")
                time.sleep(delay)
                os.kill(app.pid, signal_number)
                self.assertEqual(app.wait_exit(), 0, app.describe())
                wait_for(lambda: not self.processes_of_this_run(), timeout=10,
                         what="every process of the run gone")
                for start in self.sandbox.records("start"):
                    self.assertFalse(process_alive(start["pid"]))

    def processes_of_this_run(self):
        """Live processes started by this test's runs (they all inherit its
        private HOME): helpers of the application, web processes, Orvantas."""
        marker = f"HOME={self.sandbox.home}\0".encode()
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit() or int(entry) == os.getpid():
                continue
            try:
                with open(f"/proc/{entry}/environ", "rb") as f:
                    environment = f.read() + b"\0"
            except OSError:
                continue
            if marker in environment and process_alive(int(entry)):
                found.append(int(entry))
        return found

    def test_an_orvanta_ignoring_sigterm_is_killed_after_the_grace_period(self):
        app, main, orvanta = self.launch("ignore-term;link;wait")
        started = time.monotonic()
        self.quit(main)
        self.assert_clean_exit(app, orvanta, timeout=30)
        elapsed = time.monotonic() - started
        # SIGKILL follows 5 s after SIGTERM; a generous window against a slow machine.
        self.assertGreaterEqual(elapsed, 4.5)
        self.assertEqual([r["signal"] for r in self.sandbox.records("signal")], ["SIGTERM"])

    @needs_x11
    def test_closing_the_loading_window_while_starting_ends_the_application(self):
        app = self.start(env=self.sandbox.env(ORVANTA_STEPS="gate:" + self.sandbox.path("go") +
                                              ";link;wait"))
        (loading,) = app.wait_windows(1)
        wait_for(lambda: self.sandbox.records("start"), what="the Orvanta to start")
        orvanta = self.sandbox.records("start")[0]["pid"]
        x_close(loading)
        self.assert_clean_exit(app, orvanta)

    @needs_x11
    def test_closing_the_loading_window_while_main_is_being_shown_ends_the_application(self):
        # The window manager held back: "main" is built and waits to be
        # mapped, so the user still sees only the loading window, and closes
        # it (the close request a window manager sends).
        wm = os.environ.get("VQ_WM_PID")
        if not wm:
            self.skipTest("no window manager of our own to hold back")
        go = self.sandbox.path("go")
        app = self.start(env=self.sandbox.env(ORVANTA_STEPS=f"gate:{go};link;wait"))
        (loading,) = app.wait_windows(1)
        wait_for(lambda: self.sandbox.records("start"), what="the Orvanta to start")
        orvanta = self.sandbox.records("start")[0]["pid"]
        os.kill(int(wm), signal.SIGSTOP)
        try:
            self.sandbox.touch("go")
            wait_for(lambda: [w for w in x_named_windows(app.pid) if w != loading],
                     what="the main window to be built")
            x_send_delete(loading)
            self.assert_clean_exit(app, orvanta)
        finally:
            os.kill(int(wm), signal.SIGCONT)
        self.assertEqual([r["signal"] for r in self.sandbox.records("signal")], ["SIGTERM"])

    def saved_state(self):
        path = os.path.join(self.sandbox.home, ".config", "com.velmora.quillmoor",
                            ".window-state.json")
        with open(path) as f:
            return json.load(f)

    @needs_x11
    def test_windows_leave_the_screen_at_once_while_a_slow_orvanta_is_stopped(self):
        ways = {"ctrl+q": lambda app, main: x_key(main, "ctrl+q"),
                "SIGTERM": lambda app, main: os.kill(app.pid, signal.SIGTERM)}
        for way, end in ways.items():
            with self.subTest(way):
                if os.path.exists(self.sandbox.record_file):
                    os.remove(self.sandbox.record_file)
                app, main, orvanta = self.launch("ignore-term;link;wait")
                started = time.monotonic()
                end(app, main)
                # The stop holds the application for 5 s; its windows must not.
                wait_for(lambda: not app.windows(), timeout=2.5, interval=0.05,
                         what="every window withdrawn")
                self.assertIsNone(app.proc.poll(), "withdrawn only by the end of the process")
                self.assert_clean_exit(app, orvanta, timeout=30)
                self.assertGreaterEqual(time.monotonic() - started, 4.5)
                self.assertEqual([r["signal"] for r in self.sandbox.records("signal")], ["SIGTERM"])
                # Saved before the windows went.
                self.assertTrue(self.saved_state()["main"]["visible"])

    @unittest.skipIf(WAYLAND, "starts and ends display servers of its own: once is enough")
    def test_losing_the_display_stops_the_orvanta(self):
        servers = {"X server": start_x_server, "Wayland compositor": start_wayland_compositor}
        for kind, start_server in servers.items():
            with self.subTest(kind):
                if os.path.exists(self.sandbox.record_file):
                    os.remove(self.sandbox.record_file)
                display = start_server()
                self.addCleanup(display.cleanup)
                # An Orvanta that only SIGKILL ends: the stop must run in full,
                # not only the kernel's SIGTERM at the end of the process.
                app = self.start(env=self.sandbox.env(ORVANTA_STEPS="ignore-term;link;wait",
                                                      **display.env))
                # "main" has asked the Orvanta for its page.
                wait_for(lambda: self.sandbox.records("request"),
                         what="the main window's page request")
                orvanta = self.sandbox.records("start")[0]["pid"]
                started = time.monotonic()
                display.end()
                status = app.wait_exit(30)
                self.assertNotEqual(status, 0, "losing the display is not a normal end")
                self.assertGreaterEqual(time.monotonic() - started, 4.5)
                self.assertFalse(process_alive(orvanta), "the Orvanta outlived the application")
                self.assertEqual([r["signal"] for r in self.sandbox.records("signal")],
                                 ["SIGTERM"])
                self.assertEqual(descendants(app.pid), [])
                self.assertIn("main", self.saved_state())

    def test_quit_does_not_wait_for_a_helper_left_on_the_streams(self):
        # The Orvanta's helper shares its standard output and error and lives
        # a minute; the quit ends the application while it still runs, and
        # leaves it alone.
        for name, steps in {"before the link": "grandchild:60000;wait",
                            "after the link": "grandchild:60000;link;wait"}.items():
            with self.subTest(name):
                if os.path.exists(self.sandbox.record_file):
                    os.remove(self.sandbox.record_file)
                app = self.start(env=self.sandbox.env(ORVANTA_STEPS=steps))
                try:
                    helper = wait_for(lambda: self.sandbox.records("grandchild"),
                                      what="the helper")[0]["pid"]
                    self.addCleanup(
                        lambda pid=helper: process_alive(pid) and os.kill(pid, signal.SIGKILL))
                    if "link" in steps:
                        app.wait_text("The Orvanta is running")
                    (frame,) = app.wait_frame_count(1)
                    orvanta = self.sandbox.records("start")[0]["pid"]
                    frame.choose_menu_item("Quit")
                    self.assert_clean_exit(app, orvanta)
                    self.assertTrue(process_alive(helper),
                                    "the quit waited for the helper, or ended it")
                finally:
                    # The next case's copy must not find this one running.
                    app.kill()

    def test_killing_the_application_during_the_login_shell_probe_ends_the_shell(self):
        shell_pid = self.sandbox.path("shell.pid")
        shell = self.sandbox.write_script(
            "hanging-login-shell", f"#!/bin/sh\necho $$ > '{shell_pid}'\nexec sleep 60\n")
        app = self.start(env=self.sandbox.env(SHELL=shell))

        def read_pid():
            with open(shell_pid) as f:
                return int(f.read())
        login_shell = wait_for(lambda: os.path.exists(shell_pid) and read_pid(),
                               what="the login shell")
        self.addCleanup(lambda: process_alive(login_shell) and os.kill(login_shell, signal.SIGKILL))
        os.kill(app.pid, signal.SIGKILL)
        app.proc.wait(20)
        wait_for(lambda: not process_alive(login_shell), timeout=10,
                 what="the login shell to end with the application")
        self.assertEqual(self.sandbox.records("start"), [])

    def test_killing_the_application_outright_stops_the_orvanta_alone(self):
        app, main, orvanta = self.launch("grandchild:60000;link;wait")
        (grandchild,) = [r["pid"] for r in self.sandbox.records("grandchild")]
        self.addCleanup(lambda: process_alive(grandchild) and os.kill(grandchild, signal.SIGKILL))
        os.kill(app.pid, signal.SIGKILL)
        app.proc.wait(20)
        wait_for(lambda: not process_alive(orvanta), timeout=10, what="the Orvanta to end")
        self.assertEqual([r["signal"] for r in self.sandbox.records("signal")], ["SIGTERM"])
        # What the Orvanta started itself is left alone.
        self.assertTrue(process_alive(grandchild))


if __name__ == "__main__":
    unittest.main()
