"""Ending the application: closing the last window or Quit stops the
Orvanta and leaves nothing running."""

import os
import signal
import time
import unittest

from harness import (AppTestCase, WAYLAND, descendants, needs_x11, process_alive, wait_for, x_close,
                     x_key)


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


if __name__ == "__main__":
    unittest.main()
