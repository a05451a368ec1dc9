"""A second launch hands over to the running copy and ends at once."""

import subprocess
import unittest

from harness import APP, AppTestCase, wait_for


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


if __name__ == "__main__":
    unittest.main()
