"""A second launch hands over to the running copy and ends at once."""

import os
import subprocess
import time
import unittest

from harness import APP, AppTestCase, process_alive, wait_for, x_key


def map_state(window):
    out = subprocess.run(["xwininfo", "-id", str(window)], capture_output=True, text=True).stdout
    for line in out.splitlines():
        if "Map State:" in line:
            return line.split(":")[1].strip()
    return None


def active_window():
    out = subprocess.run(["xdotool", "getactivewindow"], capture_output=True, text=True).stdout
    return int(out.strip()) if out.strip() else None


class SecondLaunch(AppTestCase):
    def test_second_copy_exits_zero_and_brings_the_first_forward(self):
        first = self.start(env=self.sandbox.env(ORVANTA_STEPS="link;wait"))
        first.wait_text("The Orvanta is running")
        (main,) = first.wait_windows(1)
        # A later copy decides before it opens a display or a bus, so it hands
        # over without either.
        launches = [
            ("from the desktop", {}),
            ("without a display or a session bus",
             {"DISPLAY": None, "WAYLAND_DISPLAY": None, "DBUS_SESSION_BUS_ADDRESS": None}),
        ]
        for name, env in launches:
            with self.subTest(name):
                subprocess.run(["xdotool", "windowminimize", "--sync", str(main)], timeout=20)
                wait_for(lambda: map_state(main) != "IsViewable", what="the window to minimize")

                second = subprocess.run([APP, "--some", "argument"], env=self.sandbox.env(**env),
                                        cwd=self.sandbox.dir, capture_output=True, timeout=30,
                                        stdin=subprocess.DEVNULL)
                self.assertEqual((second.returncode, second.stderr), (0, b""))

                wait_for(lambda: map_state(main) == "IsViewable", what="the window to come back")
                wait_for(lambda: active_window() == main, what="the window to get the focus")
                # Still one copy, one window, one Orvanta.
                self.assertEqual(first.windows(), [main])
                self.assertEqual(len(self.sandbox.records("start")), 1)


class RelaunchWhileEnding(AppTestCase):
    """A copy started while the first one quits (its windows gone, its
    Orvanta still being stopped) must not hand over to it: it waits until
    the first has ended and then runs with a window and an Orvanta of its
    own, never beside the first one's Orvanta."""

    def test_relaunches_during_a_quit_end_with_one_running_copy(self):
        for copies in (1, 4):
            with self.subTest(copies=copies):
                if os.path.exists(self.sandbox.record_file):
                    os.remove(self.sandbox.record_file)
                # An Orvanta that ignores SIGTERM keeps the first copy ending
                # for the whole grace period.
                env = self.sandbox.env(ORVANTA_STEPS="ignore-term;link;wait")
                first = self.start(env=env)
                first.wait_text("The Orvanta is running")
                (main,) = first.wait_windows(1)
                (first_start,) = self.sandbox.records("start")
                x_key(main, "ctrl+q")
                time.sleep(1)
                self.assertIsNone(first.proc.poll(), "the first copy should still be ending")

                later = [self.start(env=env) for _ in range(copies)]
                self.assertEqual(first.wait_exit(30), 0)
                wait_for(lambda: len(self.sandbox.records("start")) == 2, timeout=30,
                         what="the Orvanta of the copy that took over")
                self.assertFalse(process_alive(first_start["pid"]),
                                 "two Orvantas ran at once")
                # Exactly one copy runs on; the others handed over to it.
                wait_for(lambda: sum(app.proc.poll() is None for app in later) == 1,
                         timeout=30, what="one running copy")
                (running,) = [app for app in later if app.proc.poll() is None]
                for app in later:
                    if app is not running:
                        self.assertEqual(app.wait_exit(), 0)
                running.wait_text("The Orvanta is running")
                self.assertEqual(len(running.wait_windows(1)), 1)
                (second_start,) = self.sandbox.records("start")[1:]
                self.assertTrue(process_alive(second_start["pid"]))
                self.assertNotIn("still running", running.stderr_text())
                running.kill()


if __name__ == "__main__":
    unittest.main()
