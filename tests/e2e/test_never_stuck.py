"""Never frozen, always able to quit, never blank, never invisible: the
application on a desktop where the system opener waits for the browser, a
page opens the print dialog or bursts window.open, the web process ends, or
the saved window state says hidden."""

import json
import os
import signal
import time
import unittest

import gi

gi.require_version("Gdk", "3.0")
from gi.repository import Gdk  # noqa: E402

from harness import (AppTestCase, descendants, process_alive, wait_for, x_close,  # noqa: E402
                     x_geometry, x_key)

# The opener queue's bound on openers alive at once (src/windows/opener_queue.h).
OPENERS_AT_ONCE = 4


def pixel(window, dx, dy):
    """(r, g, b) of the screen at (dx, dy) inside the window's client area."""
    x, y, _, _ = x_geometry(window)
    Gdk.init([])
    shot = Gdk.pixbuf_get_from_window(Gdk.get_default_root_window(), x + dx, y + dy, 1, 1)
    return tuple(shot.get_pixels()[:3])


def page(body, script=""):
    return ("<!doctype html><html><head><meta charset='utf-8'><title>Page</title></head>"
            f"<body><h1>The Orvanta is running</h1>{body}<script>{script}</script></body></html>")


class NeverStuck(AppTestCase):
    def setUp(self):
        super().setUp()
        self.browsers = self.sandbox.path("browser-pids")
        self.gates = self.sandbox.path("gates")
        os.makedirs(self.gates)
        # Stands in for a browser that xdg-open runs in the foreground: it
        # records its link, then stays until the gate named by the link's
        # last path segment exists (a link ending in "/forever" never gets one).
        self.sandbox.write_script(
            "browser",
            "#!/bin/sh\n"
            f"echo $$ >> '{self.browsers}'\n"
            f"echo \"start $1\" >> '{self.sandbox.opener_log}'\n"
            f"while [ ! -e '{self.gates}'/\"${{1##*/}}\" ]; do sleep 0.05; done\n"
            f"echo \"end $1\" >> '{self.sandbox.opener_log}'\n")

    def tearDown(self):
        # Browsers outlive the application by design; these are ours to end.
        try:
            with open(self.browsers) as f:
                for pid in f.read().split():
                    try:
                        os.kill(int(pid), signal.SIGKILL)
                    except ProcessLookupError:
                        pass
        except FileNotFoundError:
            pass
        super().tearDown()

    def launch(self, html, steps="link;wait"):
        path = self.sandbox.path("page.html")
        with open(path, "w") as f:
            f.write(html)
        app = self.start(env=self.sandbox.env(ORVANTA_STEPS=steps, ORVANTA_PAGE=path))
        frame = app.wait_text("The Orvanta is running")
        (main,) = app.wait_windows(1)
        (start,) = self.sandbox.records("start")
        return app, frame, main, start["pid"]

    def assert_clean_exit(self, app, orvanta_pid):
        self.assertEqual(app.wait_exit(30), 0, app.describe())
        self.assertFalse(process_alive(orvanta_pid), "the Orvanta outlived the application")
        self.assertEqual([r["signal"] for r in self.sandbox.records("signal")], ["SIGTERM"])

    def openers(self):
        return [line for line in self.sandbox.opened() if line.startswith("start ")]

    def opener_never_returns(self, quit_by):
        html = page("<p><a id='away' target='_blank' href='https://example.com/forever'>away</a></p>"
                    "<p id='after'>waiting</p>",
                    "document.getElementById('away').addEventListener('click', () => setTimeout(() => {"
                    " document.body.style.background = 'rgb(0, 200, 0)';"
                    " document.getElementById('after').textContent = 'the page went on'; }, 300));")
        app, frame, main, orvanta = self.launch(html)
        link = wait_for(lambda: frame.find("link", "away"), what="the link")
        link.get_action_iface().do_action(0)
        wait_for(lambda: self.openers() == ["start https://example.com/forever"],
                 what="the opener to run")
        # The window answers and redraws while the opener runs on.
        app.wait_text("the page went on")
        wait_for(lambda: pixel(main, 400, 400) == (0, 200, 0), what="the page redrawn")

        def is_opener(pid):
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    return b"xdg-open" in f.read()
            except OSError:
                return False
        opener_pids = [pid for pid in descendants(app.pid) if is_opener(pid)]
        self.assertTrue(opener_pids, "no opener among the application's processes")
        quit_by(app, main)
        self.assert_clean_exit(app, orvanta)
        for pid in opener_pids:
            self.assertFalse(process_alive(pid), "an opener outlived the application")
        with open(self.browsers) as f:
            browser = int(f.read().split()[-1])
        self.assertTrue(process_alive(browser), "the browser was ended with its opener")

    def test_an_opener_that_never_returns_leaves_the_window_working_and_sigterm_ends_it(self):
        self.opener_never_returns(lambda app, main: os.kill(app.pid, signal.SIGTERM))

    def test_an_opener_that_never_returns_leaves_the_window_working_and_ctrl_q_ends_it(self):
        self.opener_never_returns(lambda app, main: x_key(main, "ctrl+q"))

    def test_a_burst_of_window_open_calls_reaches_the_opener_in_order_a_few_at_a_time(self):
        count = 12
        html = page("<p id='done'>bursting</p>",
                    f"for (let i = 0; i < {count}; i++) window.open('https://example.com/burst/' + i);"
                    "document.getElementById('done').textContent = 'burst sent';")
        app, frame, main, orvanta = self.launch(html)
        # The page is not held up by the openers.
        app.wait_text("burst sent")
        first = wait_for(lambda: len(self.openers()) == OPENERS_AT_ONCE and self.openers(),
                         what="the first openers")
        self.assertEqual(sorted(first),
                         sorted(f"start https://example.com/burst/{i}" for i in range(OPENERS_AT_ONCE)))
        # Time for more to start, were the bound not kept.
        time.sleep(1)
        self.assertEqual(len(self.openers()), OPENERS_AT_ONCE)
        # Each opener that ends lets the next link go, in the order asked for.
        for ends in range(count - OPENERS_AT_ONCE):
            open(os.path.join(self.gates, str(ends)), "w").close()
            following = f"start https://example.com/burst/{ends + OPENERS_AT_ONCE}"
            wait_for(lambda: following in self.openers(), what=following)
            self.assertEqual(self.openers()[-1], following)
            started, ended = len(self.openers()), sum(1 for line in self.sandbox.opened()
                                                      if line.startswith("end "))
            self.assertLessEqual(started - ended, OPENERS_AT_ONCE)
        self.assertEqual(len(self.openers()), count)
        self.assertEqual(len(app.windows()), 1)
        os.kill(app.pid, signal.SIGTERM)
        self.assert_clean_exit(app, orvanta)

    def print_dialog_then(self, quit_by):
        # The page prints only once its text has been read: window.print()
        # holds the web process, which then cannot answer the accessibility bus.
        app, frame, main, orvanta = self.launch(page(
            "<p><a id='print' href='#' onclick='setTimeout(() => window.print(), 100);"
            " return false;'>print</a></p>"))
        wait_for(lambda: frame.find("link", "print"), what="the print link").get_action_iface().do_action(0)
        windows = app.wait_windows(2, timeout=60)
        (dialog,) = [w for w in windows if w != main]
        quit_by(app, main, dialog)
        self.assert_clean_exit(app, orvanta)

    def test_the_print_dialog_does_not_keep_sigterm_from_ending_the_application(self):
        self.print_dialog_then(lambda app, main, dialog: os.kill(app.pid, signal.SIGTERM))

    def test_the_print_dialog_does_not_keep_ctrl_q_in_it_from_ending_the_application(self):
        self.print_dialog_then(lambda app, main, dialog: x_key(dialog, "ctrl+q"))

    def test_the_print_dialog_does_not_keep_closing_the_window_from_ending_the_application(self):
        self.print_dialog_then(lambda app, main, dialog: x_close(main))

    def test_main_shows_its_page_again_after_its_web_process_is_killed(self):
        # Each load of the page shows a text of its own.
        app, frame, main, orvanta = self.launch(page(
            "<p id='load'></p>",
            "document.getElementById('load').textContent = 'load ' + performance.timeOrigin;"))

        def shown_load():
            for line in "\n".join(f.all_text() for f in app.frames()).splitlines():
                if line.startswith("load "):
                    return line
            return None

        def web_processes():
            found = []
            for pid in descendants(app.pid):
                try:
                    with open(f"/proc/{pid}/comm") as f:
                        if f.read().startswith("WebKitWebProces"):
                            found.append(pid)
                except OSError:
                    pass
            return found

        first = wait_for(shown_load, what="the page's load text")
        killed = wait_for(web_processes, what="the web process")
        for pid in killed:
            os.kill(pid, signal.SIGKILL)
        again = wait_for(lambda: (load := shown_load()) and load != first and load,
                         what="the page loaded again")
        self.assertNotEqual(again, first)
        self.assertTrue([p for p in web_processes() if p not in killed])
        self.assertEqual(len(app.windows()), 1)
        os.kill(app.pid, signal.SIGTERM)
        self.assert_clean_exit(app, orvanta)

    def test_windows_saved_hidden_are_shown_all_the_same(self):
        folder = os.path.join(self.sandbox.home, ".config", "com.velmora.quillmoor")
        os.makedirs(folder)
        hidden = {"x": 100, "y": 100, "width": 900, "height": 700, "maximized": False,
                  "visible": False, "decorated": True, "fullscreen": False}
        state_file = os.path.join(folder, ".window-state.json")
        with open(state_file, "w") as f:
            json.dump({"loading": dict(hidden, width=520, height=420), "main": hidden}, f)
        app = self.start(env=self.sandbox.env(ORVANTA_STEPS="gate:" + self.sandbox.path("go") +
                                              ";link;wait"))
        app.wait_windows(1)  # "loading", on screen
        self.sandbox.touch("go")
        app.wait_text("The Orvanta is running")
        (main,) = app.wait_windows(1)
        x_close(main)
        self.assertEqual(app.wait_exit(), 0)
        with open(state_file) as f:
            saved = json.load(f)
        self.assertIs(saved["main"]["visible"], True)


if __name__ == "__main__":
    unittest.main()
