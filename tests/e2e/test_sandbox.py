"""Web content in WebKit's sandbox: every web process of both windows runs
inside bubblewrap, and the Orvanta's page still works there; where the
system cannot start the sandbox, the application runs without it and says
so once."""

import os
import shutil
import signal
import subprocess
import tempfile
import unittest

from harness import (APP, Atspi, AppTestCase, _text_of, _walk, descendants, process_alive,
                     wait_for, x_key)

WEB_PROCESS = "WebKitWebProcess"
NOTICE = "web pages run without WebKit's sandbox"

PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>Sandboxed</title></head><body>
<h1>The Orvanta is running</h1>
<p id="reply">no reply yet</p>
<p><a target="_blank" href="https://example.com/from-the-sandbox">web in new window</a></p>
<p><input type="file" id="pick"></p>
<p id="picked">nothing picked</p>
<script>
window.__VQ_INTERNALS__.invoke("greet", {a: 1}).then(
  () => { document.getElementById("reply").textContent = "command answered"; },
  (error) => { document.getElementById("reply").textContent = "command refused: " + error; });
document.getElementById("pick").addEventListener("change", async (event) => {
  const file = event.target.files[0];
  document.getElementById("picked").textContent =
    "picked " + file.name + " holding " + (await file.text()).trim();
});
</script></body></html>
"""


def _exe(pid):
    try:
        return os.path.basename(os.readlink(f"/proc/{pid}/exe"))
    except OSError:
        return None


def _parent(pid):
    with open(f"/proc/{pid}/stat") as f:
        stat = f.read()
    return int(stat[stat.rfind(")") + 2:].split()[1])


def _namespace(pid, kind):
    return os.readlink(f"/proc/{pid}/ns/{kind}")


def web_processes(app):
    return [pid for pid in descendants(app.pid) if _exe(pid) == WEB_PROCESS]


def _file_chooser(pid):
    """The app's file chooser dialog on the accessibility bus, once showing."""
    desktop = Atspi.get_desktop(0)
    for index in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(index)
        if app is None or app.get_process_id() != pid:
            continue
        for child in (app.get_child_at_index(i) for i in range(app.get_child_count())):
            if (child is not None and child.get_role() == Atspi.Role.FILE_CHOOSER
                    and child.get_state_set().contains(Atspi.StateType.SHOWING)):
                return child
    return None


def _showing(dialog, role, name=None):
    for node in _walk(dialog):
        if (node.get_role() == role and (name is None or node.get_name() == name)
                and node.get_state_set().contains(Atspi.StateType.SHOWING)):
            return node
    return None


def choose_file(app, window, dialog, path):
    """Opens path in the file chooser as a user would: Ctrl+L shows the
    location field, the path goes in, Open. Each step is asked again until
    it shows, since the dialog takes its input only once it is ready."""
    def location_field():
        subprocess.run(["xdotool", "windowactivate", "--sync", str(window)], capture_output=True, timeout=20)
        subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+l"], capture_output=True, timeout=20)
        return wait_for(lambda: _showing(dialog, Atspi.Role.TEXT), timeout=2.0, what="the location field")

    field = wait_for(location_field, timeout=20.0, interval=0.0, what="the location field")
    field.get_editable_text_iface().set_text_contents(path)
    wait_for(lambda: _text_of(field) == path, what="the path in the location field")

    def opened():
        _showing(dialog, Atspi.Role.PUSH_BUTTON, "Open").get_action_iface().do_action(0)
        return wait_for(lambda: window not in app.windows(), timeout=2.0, what="the chooser to close")

    wait_for(opened, timeout=20.0, interval=0.0, what="the chosen file to be opened")


def bubblewrap_runs():
    """Whether bwrap can make its namespaces on this machine at all."""
    try:
        return subprocess.run(["/usr/bin/bwrap", "--ro-bind", "/", "/", "--unshare-pid",
                               "--unshare-net", "true"], capture_output=True, timeout=60).returncode == 0
    except OSError:
        return False


class Sandboxed(AppTestCase):
    def setUp(self):
        super().setUp()
        if not bubblewrap_runs():
            self.skipTest("bubblewrap cannot make its namespaces on this machine")

    def assert_all_sandboxed(self, app, phase):
        """Every web process of the app is a child of bwrap, with its own
        process and network namespaces."""
        pids = wait_for(lambda: web_processes(app), what=f"web processes ({phase})")
        for pid in pids:
            self.assertEqual(_exe(_parent(pid)), "bwrap", f"{phase}: web process {pid}")
            for kind in ("pid", "net"):
                self.assertNotEqual(_namespace(pid, kind), _namespace(app.pid, kind),
                                    f"{phase}: web process {pid} shares the {kind} namespace")
        return pids

    def test_both_windows_sandboxed_and_the_page_still_works(self):
        page = self.sandbox.path("page.html")
        with open(page, "w") as f:
            f.write(PAGE)
        chosen = self.sandbox.path("chosen.txt")
        with open(chosen, "w") as f:
            f.write("words from outside the sandbox\n")
        gate = self.sandbox.path("go")
        app = self.start(env=self.sandbox.env(ORVANTA_STEPS=f"gate:{gate};link;wait",
                                              ORVANTA_PAGE=page))

        app.wait_text("Starting the Orvanta on this computer\u2026")
        self.assert_all_sandboxed(app, "loading")
        self.sandbox.touch("go")

        frame = app.wait_text("command refused: Command greet not allowed by ACL")
        app.wait_windows(1)
        self.assert_all_sandboxed(app, "main")
        self.assertNotIn(NOTICE, app.stderr_text())

        # The opener, for a link the page opens in a new window.
        link = wait_for(lambda: frame.find("link", "web in new window"), what="the link")
        link.get_action_iface().do_action(0)
        wait_for(lambda: self.sandbox.opened() == ["https://example.com/from-the-sandbox"],
                 what="the opener to get the link")
        self.assertEqual(len(app.windows()), 1)

        # The file chooser opens, and the chosen file reaches the page.
        # (The file lies in /tmp, which the web process sees as its own empty tmpfs.)
        (main,) = app.windows()
        button = wait_for(lambda: frame.find("push button"), what="the file input")
        button.get_action_iface().do_action(0)
        (chooser,) = wait_for(lambda: [w for w in app.windows() if w != main], what="the file chooser")
        choose_file(app, chooser, wait_for(lambda: _file_chooser(app.pid), what="the chooser's widgets"),
                    chosen)
        app.wait_text("picked chosen.txt holding words from outside the sandbox")
        self.assert_all_sandboxed(app, "after the file chooser")

        # Quit leaves none of the sandbox's processes behind.
        started = descendants(app.pid)
        self.assertIn("bwrap", [_exe(pid) for pid in started])
        x_key(main, "ctrl+q")
        self.assertEqual(app.wait_exit(), 0)
        wait_for(lambda: not any(process_alive(pid) for pid in started),
                 what="every process the application started to end")


class WithoutBubblewrap(AppTestCase):
    def test_runs_unsandboxed_and_says_so_once(self):
        if os.geteuid() != 0:
            self.skipTest("hiding bwrap needs a private mount namespace (root)")
        app = self.start(
            env=self.sandbox.env(ORVANTA_STEPS="link;wait"),
            argv_prefix=["/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                         "/bin/mount --bind /dev/null /usr/bin/bwrap && exec \"$0\""])
        app.wait_text("The Orvanta is running")
        pids = wait_for(lambda: web_processes(app), what="web processes")
        for pid in pids:
            self.assertNotEqual(_exe(_parent(pid)), "bwrap")
        lines = [line for line in app.stderr_text().splitlines() if NOTICE in line]
        self.assertEqual(lines, ["Velmora Quillmoor: web pages run without WebKit's sandbox: "
                                 "/usr/bin/bwrap is not installed"])


# Runs the application with a /tmp of its own, in a mount namespace of its
# own (root only): a copy whose single-instance socket falls back to /tmp then
# meets only copies started in the same namespace, not those of other test
# runs on the machine. What the session needs in /tmp is bound back in.
# Arguments: a folder outside /tmp to keep the old one in view, then the
# paths to bind back.
PRIVATE_TMP = r"""
old=$1; shift
mount --rbind /tmp "$old" && mount -t tmpfs -o mode=1777 tmpfs /tmp || exit 97
for path; do
  inside=${path#/tmp/}
  if [ -d "$old/$inside" ]; then mkdir -p "/tmp/$inside"
  else mkdir -p "$(dirname "/tmp/$inside")" && : > "/tmp/$inside"; fi
  mount --rbind "$old/$inside" "/tmp/$inside" || exit 97
done
cd "$HOME" && exec "$0"
"""


def session_paths_in_tmp(sandbox):
    """What the application needs of /tmp: the X server's socket, the test's
    own folder, the checkout (the program, the fixture Orvanta and the
    sanitizers' suppressions, when it lies in /tmp) and the session's runtime
    folder and bus."""
    checkout = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    paths = ["/tmp/.X11-unix", sandbox.dir, checkout, os.path.realpath(checkout)]
    runtime = os.environ.get("XDG_RUNTIME_DIR")
    if runtime:
        paths.append(runtime)
    bus = os.environ.get("DBUS_SESSION_BUS_ADDRESS", "")
    if bus.startswith("unix:path="):
        paths.append(bus[len("unix:path="):].split(",")[0])
    return [path for path in dict.fromkeys(paths)
            if path.startswith("/tmp/") and os.path.exists(path)]


class RuntimeFolders(AppTestCase):
    """Whatever $XDG_RUNTIME_DIR holds, the application runs with a window
    (sandboxed where the sandbox can start, else saying why once), and a
    second copy started after it hands over to it."""

    def setUp(self):
        super().setUp()
        if os.geteuid() != 0:
            self.skipTest("a private /tmp needs a mount namespace (root)")

    def make_values(self):
        folder = lambda name, mode: (os.mkdir(self.sandbox.path(name), mode),
                                     os.chmod(self.sandbox.path(name), mode),
                                     self.sandbox.path(name))[2]
        self.sandbox.touch("a-file")
        in_var_tmp = tempfile.mkdtemp(prefix="vq-runtime-", dir="/var/tmp")
        self.addCleanup(shutil.rmtree, in_var_tmp, True)
        os.chmod(in_var_tmp, 0o700)
        # (what, value or None for unset, whether the sandbox must be on)
        return [
            ("unset", None, True),
            ("missing", self.sandbox.path("not-yet/run"), True),
            ("relative", "relative/run", True),
            ("a file", self.sandbox.path("a-file"), True),
            ("read-only", folder("read-only", 0o500), None),
            ("world-writable", folder("world-writable", 0o777), None),
            ("a private folder under /var/tmp", in_var_tmp, None),
        ]

    def test_every_value_runs_with_a_window_and_one_copy(self):
        for what, value, sandboxed in self.make_values():
            with self.subTest(what):
                if os.path.exists(self.sandbox.record_file):
                    os.remove(self.sandbox.record_file)
                env = self.sandbox.env(ORVANTA_STEPS="link;wait", XDG_RUNTIME_DIR=value)
                old_tmp = tempfile.mkdtemp(prefix="vq-old-tmp-", dir="/var/tmp")
                self.addCleanup(os.rmdir, old_tmp)
                first = self.start(env=env, argv_prefix=[
                    "/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                    PRIVATE_TMP], args=[old_tmp] + session_paths_in_tmp(self.sandbox))
                first.wait_text("The Orvanta is running")

                second = subprocess.run(
                    ["/usr/bin/nsenter", f"--mount=/proc/{first.pid}/ns/mnt", "--", APP],
                    env=env, cwd=self.sandbox.home, capture_output=True, timeout=60,
                    stdin=subprocess.DEVNULL)
                self.assertEqual(second.returncode, 0, second.stderr)
                self.assertIsNone(first.proc.poll(), first.describe())
                self.assertEqual(len(self.sandbox.records("start")), 1, first.describe())

                notices = [line for line in first.stderr_text().splitlines() if NOTICE in line]
                self.assertLessEqual(len(notices), 1)
                pids = wait_for(lambda: web_processes(first), what="web processes")
                in_bwrap = all(_exe(_parent(pid)) == "bwrap" for pid in pids)
                self.assertNotEqual(in_bwrap, bool(notices), f"{pids} {notices}")
                if sandboxed:
                    self.assertTrue(in_bwrap, notices)

                os.kill(first.pid, signal.SIGTERM)
                self.assertEqual(first.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main()
