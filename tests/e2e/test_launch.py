"""A launch as the user meets it: the loading window, the hand-over to the
main window, and the error pages of a failed launch."""

import os
import signal
import subprocess
import unittest

from harness import (AppTestCase, TITLE, WAYLAND, process_alive, wait_for, x_geometry,
                     x_size_hints)

NODE_DOWNLOAD = "https://nodejs.org/en/download"


IDENTIFIER = "com.velmora.quillmoor"


def _wm_class(window):
    out = subprocess.run(["xprop", "-id", str(window), "WM_CLASS"], capture_output=True,
                         text=True, timeout=20).stdout
    return out.split("=", 1)[1].strip() if "=" in out else out


def _hints(window):
    text = x_size_hints(window)
    values = {}
    for line in text.splitlines():
        line = line.strip()
        for key in ("program specified minimum size", "program specified maximum size"):
            if line.startswith(key + ":"):
                w, h = line.split(":")[1].strip().split(" by ")
                values[key.split()[2]] = (int(w), int(h))
    return values


class GoodLaunch(AppTestCase):
    def test_loading_then_main_at_the_link(self):
        app = self.start(env=self.sandbox.env(
            ORVANTA_STEPS="gate:" + self.sandbox.path("go") + ";link;wait"))

        frame = app.wait_text("Starting the Orvanta on this computer\u2026")
        self.assertEqual(frame.title, TITLE)
        # The sizes are the pages' own; the menu bar is added to the window.
        wait_for(lambda: frame.page_size() == (520, 420), what="the loading page at 520 x 420")
        if not WAYLAND:
            (loading,) = app.wait_windows(1)
            width, height = x_geometry(loading)[2:]
            self.assertEqual(width, 520)
            self.assertGreater(height, 420)
            # Not resizable: the minimum and maximum size are the size.
            hints = _hints(loading)
            self.assertEqual(hints.get("minimum"), (width, height))
            self.assertEqual(hints.get("maximum"), (width, height))
            # The desktop entry's StartupWMClass; both parts, as docks compare either.
            self.assertEqual(_wm_class(loading), f'"{IDENTIFIER}", "{IDENTIFIER}"')

        self.sandbox.touch("go")
        frame = app.wait_text("The Orvanta is running")
        self.assertEqual(frame.title, TITLE)
        (frame,) = app.wait_frame_count(1)
        wait_for(lambda: frame.page_size() == (1280, 860), what="the main page at 1280 x 860")
        if not WAYLAND:
            (main,) = wait_for(lambda: (w := app.windows()) and len(w) == 1 and w[0] != loading and w,
                               what="the loading window to go")
            width, height = x_geometry(main)[2:]
            self.assertEqual(width, 1280)
            menu_bar = height - 860
            self.assertGreater(menu_bar, 0)
            self.assertEqual(_hints(main).get("minimum"), (720, 540 + menu_bar))
            self.assertEqual(_wm_class(main), f'"{IDENTIFIER}", "{IDENTIFIER}"')
        self.assertIn("/", [r["url"] for r in self.sandbox.records("request")])


class FailedLaunch(AppTestCase):
    def test_no_node_shows_case_one_with_download_link(self):
        if os.geteuid() != 0:
            self.skipTest("hiding the system's node needs a private mount namespace (root)")
        # Every place node could be found: the fixed folders hold the system's
        # node, so hide it behind the null device (not a regular file).
        hide = " && ".join(f"/bin/mount --bind /dev/null {p}"
                           for p in ("/usr/bin/node", "/usr/local/bin/node") if os.path.exists(p))
        env = self.sandbox.env(PATH="/usr/bin:/bin")
        app = self.start(env=env, argv_prefix=["/usr/bin/unshare", "--mount", "--propagation",
                                               "private", "/bin/sh", "-c",
                                               f"{hide} && exec \"$0\""])
        frame = app.wait_text("Node.js was not found")
        text = frame.all_text()
        self.assertIn("Quillmoor runs on Node.js 20 or newer. Install it, then open Quillmoor again.",
                      text)
        self.assertEqual(app.window_count(), 1)
        link = frame.find("link", "Download Node.js")
        self.assertIsNotNone(link)
        link.get_action_iface().do_action(0)
        wait_for(lambda: NODE_DOWNLOAD in self.sandbox.opened(), what="the opener to get the link")
        self.assertEqual(app.window_count(), 1)

    def test_missing_program_file_names_the_path(self):
        missing = os.path.join(self.sandbox.dir, "no such dir", "agents.js")
        app = self.start(env=self.sandbox.env(VL_AGENTS_SCRIPT=missing))
        frame = app.wait_text("The Orvanta file is missing from this app")
        self.assertIn(f"Expected it at {missing}. Reinstall Quillmoor.", frame.all_text())

    def test_orvanta_dying_after_its_link_shows_case_four_in_main(self):
        app = self.start(env=self.sandbox.env(
            ORVANTA_STEPS="link;gate:" + self.sandbox.path("go") + ";eprint:first <b>line</b>;"
                          "eprint:second line;exit:3"))
        app.wait_text("The Orvanta is running")
        app.wait_frame_count(1)
        self.sandbox.touch("go")
        frame = app.wait_text("Quillmoor stopped")
        text = frame.all_text()
        self.assertIn("The Orvanta exited (exit status: 3). Quit and open the app again to restart it.",
                      text)
        self.assertIn("first <b>line</b>\nsecond line", text)
        # Shown in "main", which keeps its size.
        (frame,) = app.wait_frame_count(1)
        self.assertEqual(frame.page_size(), (1280, 860))

    def test_stray_bytes_that_are_not_utf8_change_nothing(self):
        # Before and after the link, on both streams: the link is still
        # found, the Orvanta keeps writing to its pipes, and its log shows
        # the stray line with U+FFFD.
        app = self.start(env=self.sandbox.env(
            ORVANTA_STEPS="invalid-stdout;invalid-stderr;link;invalid-stdout;invalid-stderr;"
                          "gate:" + self.sandbox.path("go") + ";console-error:still logging;exit:3"))
        app.wait_text("The Orvanta is running")
        self.sandbox.touch("go")
        frame = app.wait_text("Quillmoor stopped")
        text = frame.all_text()
        self.assertIn("The Orvanta exited (exit status: 3).", text)
        self.assertIn("bad \ufffd\ufffd", text)
        self.assertIn("still logging", text)

    def test_a_huge_log_still_shows_its_error_page(self):
        # Forty lines of a megabyte of control characters, each eight bytes
        # in the page address once escaped and encoded: the record is cut to
        # what the engine takes, newest lines kept.
        app = self.start(env=self.sandbox.env(ORVANTA_STEPS="control-lines:40:1048576;exit:1"))
        frame = app.wait_text("Quillmoor could not start", timeout=60)
        text = frame.all_text()
        self.assertIn("The Orvanta exited (exit status: 1).", text)
        self.assertIn("\n40:", text)
        self.assertIn("\u2026", text)


    def test_a_helper_left_on_the_streams_does_not_hold_up_the_error_page(self):
        # The Orvanta leaves a helper on its standard output and error (stdio
        # inherited; it lives a minute) and exits: its error page comes, with
        # its own last line, while the helper still runs.
        go = self.sandbox.path("go")
        cases = {
            "before the link": ("grandchild:60000;eprint:last words;exit:1",
                                "Quillmoor could not start"),
            "after the link": (f"link;gate:{go};grandchild:60000;eprint:last words;exit:1",
                               "Quillmoor stopped"),
        }
        for name, (steps, title) in cases.items():
            with self.subTest(name):
                for stale in (self.sandbox.record_file, go):
                    if os.path.exists(stale):
                        os.remove(stale)
                app = self.start(env=self.sandbox.env(ORVANTA_STEPS=steps))
                try:
                    if "link" in steps:
                        app.wait_text("The Orvanta is running")
                        self.sandbox.touch(go)
                    helper = wait_for(lambda: self.sandbox.records("grandchild"),
                                      what="the helper")[0]["pid"]
                    self.addCleanup(
                        lambda pid=helper: process_alive(pid) and os.kill(pid, signal.SIGKILL))
                    frame = app.wait_text(title)
                    self.assertTrue(process_alive(helper), "the page waited for the helper to end")
                    text = frame.all_text()
                    self.assertIn("The Orvanta exited (exit status: 1).", text)
                    self.assertIn("last words", text)
                    self.assertNotIn("grandchild ends", text)
                    self.assertEqual(app.window_count(), 1)
                finally:
                    # The next case's copy must not find this one running.
                    app.kill()


class LoginShellPath(AppTestCase):
    def test_a_background_job_on_the_login_shells_output_costs_its_path_nothing(self):
        # A start-up file that leaves a job running with the shell's output
        # (an agent started with "&"): the Orvanta still gets the login PATH.
        login_bin = self.sandbox.path("login-bin")
        os.makedirs(login_bin)
        agent_pid = self.sandbox.path("agent.pid")
        with open(os.path.join(self.sandbox.home, ".profile"), "w") as profile:
            profile.write(f"PATH='{login_bin}':\"$PATH\"\nsleep 60 &\necho $! > '{agent_pid}'\n")
        app = self.start(env=self.sandbox.env(SHELL="/bin/bash"))
        app.wait_text("The Orvanta is running")
        (start,) = self.sandbox.records("start")
        self.assertTrue(start["path"].startswith(login_bin + ":"), start["path"])
        with open(agent_pid) as f:
            agent = int(f.read())
        self.addCleanup(lambda: process_alive(agent) and os.kill(agent, signal.SIGKILL))
        # It went with the login shell's group.
        wait_for(lambda: not process_alive(agent), what="the agent to end")


class NoDisplay(unittest.TestCase):
    def test_status_101_and_the_reason(self):
        from harness import APP, Sandbox
        if not APP:
            self.skipTest("VQ_APP not set")
        sandbox = Sandbox()
        try:
            env = sandbox.env(DISPLAY=None, WAYLAND_DISPLAY=None)
            result = subprocess.run([APP], env=env, capture_output=True, text=True, timeout=30,
                                    stdin=subprocess.DEVNULL)
            self.assertEqual(result.returncode, 101)
            self.assertIn("failed to build Velmora Quillmoor: ", result.stderr)
        finally:
            sandbox.cleanup()


if __name__ == "__main__":
    unittest.main()
