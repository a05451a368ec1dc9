"""The windows' state survives a restart, and a restart without changes
keeps it exactly."""

import json
import os
import shutil
import subprocess
import unittest

from harness import (AppTestCase, WAYLAND, needs_x11, wait_for, x_close, x_full_screen, x_geometry,
                     x_key, x_move_resize)


def read_only_mount_prefix(folder):
    """A command prefix that runs a program with folder mounted read-only in a
    mount namespace of its own, where root too cannot write to it; None where
    this process may not make one."""
    if not shutil.which("unshare"):
        return None
    prefix = ["unshare", "--mount", "--propagation", "private"]
    if subprocess.run(prefix + ["true"], capture_output=True).returncode != 0:
        return None
    script = 'mount --bind -o ro "$0" "$0" && exec "$@"'
    return prefix + ["sh", "-c", script, folder]


class WindowState(AppTestCase):
    def setUp(self):
        super().setUp()
        self.state_file = os.path.join(self.sandbox.home, ".config", "com.velmora.quillmoor",
                                       ".window-state.json")

    def saved_state(self):
        with open(self.state_file) as f:
            return json.load(f)

    def run_until_main(self):
        app = self.start(env=self.sandbox.env(ORVANTA_STEPS="link;wait"))
        app.wait_text("The Orvanta is running")
        (main,) = app.wait_windows(1)
        return app, main

    @needs_x11
    def test_size_and_position_of_main_are_restored(self):
        app, main = self.run_until_main()
        x_move_resize(main, 140, 120, 1000, 700)
        wait_for(lambda: x_geometry(main)[2:] == (1000, 700), what="the resize")
        moved = x_geometry(main)
        x_close(main)
        self.assertEqual(app.wait_exit(), 0)

        app, main = self.run_until_main()
        wait_for(lambda: x_geometry(main) == moved, what=f"the saved geometry {moved}",
                 timeout=10)

    @needs_x11
    def test_f11_toggles_full_screen_and_ctrl_w_closes_the_last_window(self):
        """Typed as a user types them. The saved state follows F11, with the
        normal size, and the next run comes back as it was left."""
        for run, full_screen in ((1, True), (2, False)):
            app, main = self.run_until_main()
            wait_for(lambda: x_full_screen(main) != full_screen,
                     what=f"run {run}: the window as the last run left it")
            x_key(main, "F11")
            wait_for(lambda: x_full_screen(main) == full_screen,
                     what=f"run {run}: full screen {full_screen} after F11")
            x_key(main, "ctrl+w")
            self.assertEqual(app.wait_exit(), 0, app.describe())
            saved = self.saved_state()["main"]
            self.assertEqual((saved["fullscreen"], saved["width"], saved["height"]),
                             (full_screen, 1280, 860), f"run {run}")

    def test_a_state_that_cannot_be_saved_is_reported_and_the_old_file_kept(self):
        """The application runs and ends as usual; standard error names the
        file and why it could not be written, and what was there stays."""
        old = b'{"main": {"width": 1000, "height": 700, "maximized": false, "visible": true,' \
              b' "decorated": true, "fullscreen": false}}\n'
        for case in ("a read-only folder", "a file in the folder's place"):
            with self.subTest(case):
                config_home = self.sandbox.path(f"config-{len(self.apps)}")
                folder = os.path.join(config_home, "com.velmora.quillmoor")
                state_file = os.path.join(folder, ".window-state.json")
                prefix = None
                if case == "a read-only folder":
                    kept = state_file
                    os.makedirs(folder)
                    prefix = read_only_mount_prefix(folder)
                    if prefix is None and os.geteuid() == 0:
                        self.skipTest("no read-only mount here, and root writes past modes")
                    if prefix is None:
                        os.chmod(folder, 0o500)
                        self.addCleanup(os.chmod, folder, 0o700)
                        reason = "Permission denied (os error 13)"
                    else:
                        reason = "Read-only file system (os error 30)"
                else:
                    kept = folder
                    os.makedirs(config_home)
                    reason = "Not a directory (os error 20)"
                with open(kept, "wb") as f:
                    f.write(old)
                app = self.start(env=self.sandbox.env(ORVANTA_STEPS="link;wait",
                                                      XDG_CONFIG_HOME=config_home),
                                 argv_prefix=prefix)
                app.wait_text("The Orvanta is running").choose_menu_item("Quit")
                self.assertEqual(app.wait_exit(), 0, app.describe())
                lines = [line for line in app.stderr_text().splitlines()
                         if ".window-state.json" in line]
                self.assertEqual(lines, ["Velmora Quillmoor: the window state could not be saved"
                                         f" to {state_file}: {reason}"])
                with open(kept, "rb") as f:
                    self.assertEqual(f.read(), old)
                # No temporary file left behind either.
                self.assertEqual(os.listdir(os.path.dirname(kept)), [os.path.basename(kept)])

    def test_runs_without_changes_save_the_same_file(self):
        first = None
        for run in range(1, 4):
            gate = self.sandbox.path(f"go-{run}")
            app = self.start(env=self.sandbox.env(ORVANTA_STEPS=f"gate:{gate};link;wait"))
            loading = app.wait_text("Starting the Orvanta on this computer\u2026")
            wait_for(lambda: loading.page_size() == (520, 420),
                     what=f"run {run}: the loading page at 520 x 420")
            self.sandbox.touch(f"go-{run}")
            app.wait_text("The Orvanta is running")
            (main,) = app.wait_frame_count(1)
            wait_for(lambda: main.page_size() == (1280, 860),
                     what=f"run {run}: the main page at 1280 x 860")
            main.choose_menu_item("Quit")
            self.assertEqual(app.wait_exit(), 0)
            with open(self.state_file, "rb") as f:
                saved = f.read()
            if first is None:
                first = saved
                states = json.loads(saved)
                self.assertEqual({label: (s["width"], s["height"]) for label, s in states.items()},
                                 {"loading": (520, 420), "main": (1280, 860)})
                # Wayland never tells where a window is: no position is saved.
                for state in states.values():
                    self.assertEqual("x" in state and "y" in state, not WAYLAND)
            self.assertEqual(saved, first, f"the file after run {run} differs from the first")


if __name__ == "__main__":
    unittest.main()
