"""Ending the application: closing the last window or Quit stops the
Orvanta and leaves nothing running, and so does any other end: a lost
display, or the application killed outright."""

import json
import os
import signal
import time
import unittest

from harness import (AppTestCase, WAYLAND, descendants, needs_x11, process_alive,
                     start_wayland_compositor, start_x_server, wait_for, x_close, x_key)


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
