#!/usr/bin/python3
"""Start-up, hand-over, quit, memory and idle-CPU benchmark of Velmora
Quillmoor, side by side with the bare engine (bench_minimal_webview).

Run by hand from the repository root after a build (see README.md,
"Benchmarks"):

    bench/run-bench.py [--runs 7] [--warmup 1] [--build build/default]

It starts its own display (tests/support/with-display.sh --wm: Xvfb,
openbox, a private D-Bus session and a private runtime folder, which holds
the single-instance socket), so a running copy of the application, or a
test, cannot take the socket or the display from it. As root it also runs in
a private network namespace (its own loopback). Runs of the application and of the minimal program alternate, so
the load of a noisy machine falls on both alike; the ratios are those of the
medians.

Figures (times on CLOCK_MONOTONIC, read from outside the measured process):
  start     spawn to the loading page shown: a viewable window of the process
            with the page's background and the logo's colour painted
            (bench_xprobe shown)
  handover  the fixture Orvanta printing its link to its page loaded in the
            window "main": the page reports its load event to the fixture,
            which records both times (ORVANTA_REPORT_LOAD). The link comes
            --link-delay seconds after the loading page is shown, as from an
            Orvanta that takes a while to start: the application's fixture
            waits for a gate file, the minimal program's is started then.
            The application makes the view of "main" while the Orvanta
            starts, so its yardstick is the minimal program given the same
            head start (--minimal-second prepared); a second line compares
            it with the minimal program that makes its second view only when
            the link comes
  quit      Ctrl+Q typed into the focused window to the exit of the process,
            with an Orvanta that ends at once on SIGTERM
  gone      Ctrl+Q to the moment none of the process's windows is viewable
            any more (bench_xprobe quit), the same runs
  second    spawn to exit of a later copy of the application, which hands
            over to the running first copy; the minimal program's figure is
            the spawn to exit of bench_minimal_webview --exit-at-once, a
            program linked against the same libraries that ends at once
  memory    private (RssAnon) and proportional (Pss) memory summed over the
            process tree, WebKit's processes included and the Orvanta (a
            Node.js process) left out, a few seconds after the hand-over
  idle CPU  utime + stime of the shell's own process while the Orvanta idles

The application runs with WebKit's sandbox for its web processes, as it
does for users. To show what the sandbox costs, each scenario also runs it
without the sandbox, through the switch WebKit itself reads
(WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1, which the application honours
as well); its figures are printed beside the others.

The minimal program shows the same pages: the loading page from dist/ as a
file: URL, then, as a second window in the same process, the link that the
fixture prints into its standard input, after which it closes the first
window as the application does. Its second view is made, with a web process
of its own, once the loading page has loaded, and takes the link when it
comes (--minimal-second changes that). Its memory yardstick is a separate run with
one view only, on the Orvanta's page, in a window of the size of "main".
"""

import argparse
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FIXTURE = os.path.join(ROOT, "tests", "fixtures", "orvanta.js")  # --fixture overrides
LOADING_PAGE = "file://" + os.path.join(ROOT, "dist", "index.html")
TIMEOUT_S = 30.0


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=7, help="measured runs of each scenario (default 7)")
    parser.add_argument("--warmup", type=int, default=1, help="unmeasured runs first (default 1)")
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "default"), help="build folder")
    parser.add_argument("--app", help="application binary (default: <build>/src/main/velmora-quillmoor)")
    parser.add_argument("--fixture", default=FIXTURE, help="the fixture Orvanta (default tests/fixtures/orvanta.js)")
    parser.add_argument("--link-delay", type=float, default=0.5,
                        help="seconds from the loading page shown to the Orvanta's link (default 0.5)")
    parser.add_argument("--settle", type=float, default=3.0, help="seconds after the hand-over before memory is read")
    parser.add_argument("--idle", type=float, default=10.0, help="seconds of idle CPU measurement")
    parser.add_argument("--only", choices=["start", "handover", "second"], help="run one scenario only")
    parser.add_argument("--login-shell", default="/bin/sh",
                        help="SHELL for the application's PATH probe (default /bin/sh, which reads no "
                             "interactive start-up files of bash or zsh; give \"$SHELL\" to include yours)")
    parser.add_argument("--program", choices=["both", "app", "minimal"], default="both",
                        help="measure both programs (default) or one")
    parser.add_argument("--minimal-second", choices=["prepared", "new", "related"], default="prepared",
                        help="the minimal program's second view, the hand-over's yardstick: one made with its "
                             "own web process while the Orvanta starts (default), a new one made when the "
                             "link comes, or one that shares the first view's web process; unless it is "
                             "\"new\", a new one is measured too and printed on a line of its own")
    parser.add_argument("--raw", help="write every run's figures to this JSON file")
    parser.add_argument("--no-isolate", action="store_true", help="do not use a private network namespace (as root)")
    parser.add_argument("--keep-logs", action="store_true",
                        help="keep the work folder (<build>/bench-runs/...) with the programs' output")
    return parser.parse_args()


# ---------------------------------------------------------------- set-up


def reexec_inside_display(args):
    """Runs this script again in namespaces of its own and on a private display."""
    if os.environ.get("VQ_BENCH_INSIDE") == "1":
        return
    env = dict(os.environ, VQ_BENCH_INSIDE="1")
    inner = [os.path.join(ROOT, "tests", "support", "with-display.sh"), "--wm",
             sys.executable, os.path.abspath(__file__)] + sys.argv[1:]
    if os.geteuid() == 0 and not args.no_isolate and shutil.which("unshare") and shutil.which("ip"):
        # No private /tmp: it would hide a checkout that lives under /tmp.
        script = 'ip link set lo up && exec "$@"'
        command = ["unshare", "--net", "sh", "-c", script, "sh"] + inner
    else:
        command = inner
    os.execvpe(command[0], command, env)


class Tools:
    def __init__(self, args):
        self.app = args.app or os.path.join(args.build, "src", "main", "velmora-quillmoor")
        self.minimal = os.path.join(args.build, "bench", "minimal", "bench_minimal_webview")
        self.probe = os.path.join(args.build, "bench", "probe", "bench_xprobe")
        self.node = shutil.which("node")
        self.fixture = os.path.abspath(args.fixture)
        needed = [self.minimal, self.probe] + ([self.app] if args.program != "minimal" else [])
        missing = [path for path in needed if not os.access(path, os.X_OK)]
        if missing:
            sys.exit("run-bench: not built: " + ", ".join(missing) + " (cmake --build --preset default)")
        if not self.node or not os.path.exists(self.fixture):
            sys.exit("run-bench: needs node and " + self.fixture)


# ---------------------------------------------------------------- processes


class Launched:
    """A process started in its own process group, with the time it ended."""

    def __init__(self, argv, env, log, stdin=None, stdout=None):
        self.spawned_at = time.monotonic()
        self.popen = subprocess.Popen(argv, env=env, stdin=stdin if stdin is not None else subprocess.DEVNULL,
                                      stdout=stdout if stdout is not None else log, stderr=log,
                                      start_new_session=True)
        self.pid = self.popen.pid
        self.exited_at = None
        self._done = threading.Event()
        threading.Thread(target=self._wait, daemon=True).start()

    def _wait(self):
        self.popen.wait()
        self.exited_at = time.monotonic()
        self._done.set()

    def wait(self, timeout):
        return self._done.wait(timeout)

    def end(self):
        """Ends the process group the process leads, stragglers included."""
        for sig in (signal.SIGTERM, signal.SIGKILL):
            try:
                os.killpg(self.pid, sig)
            except ProcessLookupError:
                return
            if sig == signal.SIGTERM:
                self.wait(2.0)
                time.sleep(0.2)


RUN_MARK = "VQ_BENCH_RUN"
# WebKit's own switch that keeps its web processes out of the sandbox.
NO_SANDBOX = "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"


def marked_processes(mark):
    """Processes whose environment carries RUN_MARK=mark: everything a run
    started, however it was reparented (WebKit's processes included)."""
    needle = f"{RUN_MARK}={mark}".encode() + b"\0"
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/environ", "rb") as file:
                if needle in file.read() + b"\0":
                    found.append(int(name))
        except OSError:
            continue
    return found


def settle(mark, timeout_s=10.0):
    """Waits until every process of a run has ended (the next run must not
    share the machine with the last one's leftovers), then ends any that
    remain by their pid."""
    deadline = time.monotonic() + timeout_s
    while time.monotonic() < deadline:
        if not marked_processes(mark):
            return
        time.sleep(0.05)
    for pid in marked_processes(mark):
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def probe(tools, command, pid, timeout_s=TIMEOUT_S, times=1):
    """Runs bench_xprobe; returns the time it printed (the first `times`
    times as a list when more than one), or raises."""
    result = subprocess.run([tools.probe, command, str(pid), str(int(timeout_s * 1000))],
                            capture_output=True, text=True, timeout=timeout_s + 5)
    if result.returncode != 0:
        raise RuntimeError(f"bench_xprobe {command}: no answer within {timeout_s} s")
    values = [float(field) for field in result.stdout.split()[:times]]
    return values[0] if times == 1 else values


def read_records(path):
    try:
        with open(path, encoding="utf-8") as file:
            return [json.loads(line) for line in file if line.strip()]
    except FileNotFoundError:
        return []


def wait_for_record(path, event, timeout_s=TIMEOUT_S, alive=None):
    deadline = time.monotonic() + timeout_s
    while time.monotonic() < deadline:
        for entry in read_records(path):
            if entry.get("event") == event:
                return entry
        if alive is not None and not alive():
            raise RuntimeError(f"the program ended before the fixture recorded {event!r}")
        time.sleep(0.005)
    raise RuntimeError(f"the fixture recorded no {event!r} within {timeout_s} s")


# ---------------------------------------------------------------- /proc


def process_table():
    table = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat", encoding="utf-8", errors="replace") as file:
                stat = file.read()
            exe = os.path.basename(os.readlink(f"/proc/{name}/exe"))
        except OSError:
            continue
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        table[int(name)] = (ppid, exe)
    return table


def tree_of(root_pid):
    """The process and its descendants, without Node.js processes (the
    Orvanta) and what they started."""
    table = process_table()
    children = {}
    for pid, (ppid, _) in table.items():
        children.setdefault(ppid, []).append(pid)
    found, todo = [], [root_pid]
    while todo:
        pid = todo.pop()
        if pid not in table or table[pid][1] == "node":
            continue
        found.append(pid)
        todo.extend(children.get(pid, []))
    return found


def field_kib(path, key):
    try:
        with open(path, encoding="utf-8") as file:
            for line in file:
                if line.startswith(key + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def tree_memory_mib(root_pid):
    """Private and Pss memory of the tree in MiB, in total and by program
    (the root process is "shell")."""
    total_private = total_pss = 0.0
    by_program = {}
    table = process_table()
    for pid in tree_of(root_pid):
        private = field_kib(f"/proc/{pid}/status", "RssAnon") / 1024.0
        pss = field_kib(f"/proc/{pid}/smaps_rollup", "Pss") / 1024.0
        name = "shell" if pid == root_pid else table.get(pid, (0, "?"))[1]
        entry = by_program.setdefault(name, [0.0, 0.0])
        entry[0] += private
        entry[1] += pss
        total_private += private
        total_pss += pss
    return total_private, total_pss, by_program


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat", encoding="utf-8", errors="replace") as file:
        fields = file.read()
    rest = fields[fields.rindex(")") + 2:].split()
    return (int(rest[11]) + int(rest[12])) / os.sysconf("SC_CLK_TCK")


# ---------------------------------------------------------------- scenarios


class Bench:
    def __init__(self, args, tools, work):
        self.args = args
        self.tools = tools
        self.work = work
        self.run_number = 0
        os.makedirs(os.path.join(work, "cache"), exist_ok=True)
        os.makedirs(os.path.join(work, "data"), exist_ok=True)

    def fresh_run(self, name, sandbox=True):
        """A folder for one run: its log, the fixture's record, its own
        configuration folder (so no window state saved by an earlier run
        changes the windows)."""
        self.run_number += 1
        folder = os.path.join(self.work, f"{self.run_number:03d}-{name}")
        os.makedirs(os.path.join(folder, "config"))
        env = dict(os.environ)
        for key in list(env):
            if key.startswith("ORVANTA_") or key in ("VL_AGENTS_SCRIPT", NO_SANDBOX):
                del env[key]
        if not sandbox:
            env[NO_SANDBOX] = "1"
        env.update({
            "SHELL": self.args.login_shell,
            "XDG_CONFIG_HOME": os.path.join(folder, "config"),
            "XDG_CACHE_HOME": os.path.join(self.work, "cache"),
            "XDG_DATA_HOME": os.path.join(self.work, "data"),
            "ORVANTA_RECORD": os.path.join(folder, "record.jsonl"),
            "ORVANTA_REPORT_LOAD": "1",
            RUN_MARK: folder,
        })
        log = open(os.path.join(folder, "log.txt"), "wb")
        return folder, env, log

    def quit_and_time(self, program):
        pressed, gone = probe(self.tools, "quit", program.pid, times=2)
        if not program.wait(TIMEOUT_S):
            raise RuntimeError("the program did not end after Ctrl+Q")
        return {"quit": program.exited_at - pressed, "quit_gone": gone - pressed}

    # Figure 1, both programs: the first window on the loading page.
    def start_app(self, sandbox=True):
        _, env, log = self.fresh_run("start-app" if sandbox else "start-app-unsandboxed", sandbox)
        env.update({"VL_AGENTS_SCRIPT": self.tools.fixture, "ORVANTA_STEPS": "wait"})
        app = Launched([self.tools.app], env, log)
        try:
            shown = probe(self.tools, "shown", app.pid)
            self.quit_and_time(app)
            return {"start": shown - app.spawned_at}
        finally:
            app.end()
            settle(env[RUN_MARK])
            log.close()

    def start_minimal(self):
        _, env, log = self.fresh_run("start-minimal")
        minimal = Launched([self.tools.minimal, LOADING_PAGE], env, log)
        try:
            shown = probe(self.tools, "shown", minimal.pid)
            self.quit_and_time(minimal)
            return {"start": shown - minimal.spawned_at}
        finally:
            minimal.end()
            settle(env[RUN_MARK])
            log.close()

    # Figures 2 to 5: hand-over, memory, idle CPU, quit (the hand-over alone
    # when only_handover).
    def after_handover(self, program, record_path, is_alive, only_handover=False):
        loaded = wait_for_record(record_path, "loaded", alive=is_alive)
        link = wait_for_record(record_path, "link")
        figures = {"handover": (loaded["at_ms"] - link["at_ms"]) / 1000.0}
        if only_handover:
            return figures
        time.sleep(self.args.settle)
        private, pss, by_program = tree_memory_mib(program.pid)
        figures.update({"private": private, "pss": pss, "memory_by_program": by_program})
        before = cpu_seconds(program.pid)
        time.sleep(self.args.idle)
        figures["idle_cpu"] = (cpu_seconds(program.pid) - before) / self.args.idle * 100.0
        figures.update(self.quit_and_time(program))
        return figures

    def handover_app(self, sandbox=True):
        folder, env, log = self.fresh_run("handover-app" if sandbox else "handover-app-unsandboxed", sandbox)
        gate = os.path.join(folder, "gate")
        env.update({"VL_AGENTS_SCRIPT": self.tools.fixture, "ORVANTA_STEPS": f"gate:{gate};link;wait"})
        app = Launched([self.tools.app], env, log)
        try:
            probe(self.tools, "shown", app.pid)
            time.sleep(self.args.link_delay)
            open(gate, "w").close()
            return self.after_handover(app, os.path.join(folder, "record.jsonl"), lambda: app.exited_at is None)
        finally:
            app.end()
            settle(env[RUN_MARK])
            log.close()

    def handover_minimal(self, second=None):
        """The minimal program's hand-over with its second view made as
        --minimal-second says; with second="new", the hand-over alone (the
        naive line), under its own key."""
        second = second or self.args.minimal_second
        naive = second != self.args.minimal_second
        folder, env, log = self.fresh_run("handover-minimal-" + second)
        read_end, write_end = os.pipe()
        argv = [self.tools.minimal, "--second-from-stdin", "--close-first"]
        if second == "related":
            argv.append("--related")
        elif second == "prepared":
            argv.append("--prepare-second")
        minimal = Launched(argv + [LOADING_PAGE], env, log, stdin=read_end)
        os.close(read_end)
        orvanta = None
        try:
            # The second view comes later: once the loading page is shown.
            probe(self.tools, "shown", minimal.pid)
            time.sleep(self.args.link_delay)
            orvanta = Launched([self.tools.node, self.tools.fixture, "--no-open"], env, log, stdout=write_end)
            os.close(write_end)
            write_end = None
            figures = self.after_handover(minimal, os.path.join(folder, "record.jsonl"),
                                          lambda: minimal.exited_at is None, only_handover=naive)
            return {"handover_naive": figures["handover"]} if naive else figures
        finally:
            if write_end is not None:
                os.close(write_end)
            minimal.end()
            if orvanta is not None:
                orvanta.end()
            settle(env[RUN_MARK])
            log.close()

    # Figure 6: a second launch, which hands over to the running copy.
    def second_app(self):
        _, env, log = self.fresh_run("second-app")
        env.update({"VL_AGENTS_SCRIPT": self.tools.fixture, "ORVANTA_STEPS": "wait"})
        first = Launched([self.tools.app], env, log)
        try:
            probe(self.tools, "shown", first.pid)
            # Let the first copy go idle, so its start-up does not share the
            # machine with the later copy.
            time.sleep(1.0)
            later = Launched([self.tools.app], env, log)
            if not later.wait(TIMEOUT_S):
                later.end()
                raise RuntimeError("the later copy did not end")
            if later.popen.returncode != 0:
                raise RuntimeError(f"the later copy ended with status {later.popen.returncode}")
            return {"second": later.exited_at - later.spawned_at}
        finally:
            first.end()
            settle(env[RUN_MARK])
            log.close()

    def second_minimal(self):
        _, env, log = self.fresh_run("second-minimal")
        try:
            program = Launched([self.tools.minimal, "--exit-at-once"], env, log)
            if not program.wait(TIMEOUT_S):
                program.end()
                raise RuntimeError("bench_minimal_webview --exit-at-once did not end")
            return {"second": program.exited_at - program.spawned_at}
        finally:
            settle(env[RUN_MARK])
            log.close()

    def one_view_minimal(self):
        """The memory yardstick: the minimal program with one view on the
        Orvanta's page, in a window of the size of "main"."""
        folder, env, log = self.fresh_run("one-view-minimal")
        orvanta = Launched([self.tools.node, self.tools.fixture, "--no-open"], env, log, stdout=subprocess.PIPE)
        minimal = None
        try:
            link = orvanta.popen.stdout.readline().decode().strip()
            minimal = Launched([self.tools.minimal, "--main-size", link], env, log)
            wait_for_record(os.path.join(folder, "record.jsonl"), "loaded", alive=lambda: minimal.exited_at is None)
            time.sleep(self.args.settle)
            private, pss, by_program = tree_memory_mib(minimal.pid)
            return {"private_one_view": private, "pss_one_view": pss, "memory_by_program_one_view": by_program}
        finally:
            if minimal is not None:
                minimal.end()
            orvanta.end()
            settle(env[RUN_MARK])
            log.close()


# ---------------------------------------------------------------- report


def spread(values):
    return min(values), statistics.median(values), max(values)


ROWS = [
    # key, label, unit scale, unit, app key, minimal key, goal (ratio or absolute)
    ("start", "spawn -> loading page shown", 1000, "ms", "start", "start", ("ratio", 1.05)),
    ("handover", "link printed -> loaded in main", 1000, "ms", "handover", "handover", ("ratio", 1.05)),
    ("handover_naive", "  minimal, second view made late", 1000, "ms", "handover", "handover_naive", None),
    ("quit", "Ctrl+Q -> process exit", 1000, "ms", "quit", "quit", ("median", 150)),
    ("quit_gone", "Ctrl+Q -> last window gone", 1000, "ms", "quit_gone", "quit_gone", ("median", 50)),
    ("second", "second launch: spawn -> exit", 1000, "ms", "second", "second", ("ratio", 1.5)),
    ("private", "private memory (RssAnon)", 1, "MiB", "private", "private_one_view", ("ratio", 1.10)),
    ("pss", "proportional memory (Pss)", 1, "MiB", "pss", "pss_one_view", ("ratio", 1.10)),
    ("private2", "  minimal after its hand-over", 1, "MiB", "private", "private", None),
    ("pss2", "  minimal after its hand-over", 1, "MiB", "pss", "pss", None),
    ("idle_cpu", "idle CPU of the shell process", 1, "%", "idle_cpu", "idle_cpu", ("median", 0.5)),
]


def report(app_runs, minimal_runs, args, unsandboxed_runs=()):
    def column(runs, key):
        return [run[key] for run in runs if key in run]

    print()
    print(f"{'figure':34} {'unit':4} {'application min/median/max':>28} {'minimal min/median/max':>28}"
          f" {'ratio':>6}  goal")
    for _, label, scale, unit, app_key, minimal_key, goal in ROWS:
        app_values = column(app_runs, app_key)
        minimal_values = column(minimal_runs, minimal_key)
        if not app_values and not minimal_values:
            continue

        def cell(values):
            if not values:
                return "-"
            low, mid, high = (value * scale for value in spread(values))
            return f"{low:8.1f} {mid:8.1f} {high:8.1f}"

        ratio = ""
        if app_values and minimal_values and statistics.median(minimal_values) > 0:
            ratio = f"{statistics.median(app_values) / statistics.median(minimal_values):6.2f}"
        verdict = ""
        if goal and app_values:
            kind, limit = goal
            if kind == "ratio" and ratio:
                verdict = f"<= {limit:.2f}x: " + ("met" if float(ratio) <= limit else "MISSED")
            elif kind == "median":
                median = statistics.median(app_values) * scale
                bound = "<" if unit == "%" else "<="
                met = median < limit if unit == "%" else median <= limit
                verdict = f"median {bound} {limit:g} {unit}: " + ("met" if met else "MISSED")
        print(f"{label:34} {unit:4} {cell(app_values):>28} {cell(minimal_values):>28} {ratio:>6}  {verdict}")
    if any("handover" in run for run in minimal_runs):
        print(f"hand-over: the minimal program's second view is {SECOND_VIEWS[args.minimal_second]}"
              " (--minimal-second " + args.minimal_second + ")"
              + ("; on the line \"minimal, second view made late\" it is made when the link comes"
                 if any("handover_naive" in run for run in minimal_runs) else ""))
    print_sandbox_cost(app_runs, unsandboxed_runs)
    print_breakdown(app_runs, minimal_runs, unsandboxed_runs)
    print(f"\n{args.runs} measured runs after {args.warmup} warm-up run(s) of each scenario; "
          "ratio = application median / minimal median.")


SECOND_VIEWS = {
    "prepared": "made with its own web process while the Orvanta starts, as the application's is",
    "new": "made when the link comes",
    "related": "made when the link comes, in the first view's web process",
}

SANDBOX_ROWS = ["start", "handover", "quit", "private", "pss", "idle_cpu"]


def print_sandbox_cost(app_runs, unsandboxed_runs):
    """The application with WebKit's sandbox and without it: medians and
    their difference."""
    lines = []
    for key, label, scale, unit, app_key, _, _ in ROWS:
        if key not in SANDBOX_ROWS:
            continue
        with_it = [run[app_key] for run in app_runs if app_key in run]
        without = [run[app_key] for run in unsandboxed_runs if app_key in run]
        if not with_it or not without:
            continue
        a, b = statistics.median(with_it) * scale, statistics.median(without) * scale
        lines.append(f"{label:34} {unit:4} {a:10.1f} {b:10.1f} {a - b:+10.1f}"
                     + (f" {a / b:6.2f}" if b > 0 else ""))
    if lines:
        print("\nthe sandbox's cost, application medians:")
        print(f"{'figure':34} {'unit':4} {'with it':>10} {'without':>10} {'difference':>10}  ratio")
        print("\n".join(lines))


def print_breakdown(app_runs, minimal_runs, unsandboxed_runs=()):
    """Median memory of each program of the trees (private / Pss, MiB)."""
    sources = [("application", app_runs, "memory_by_program"),
               ("application without the sandbox", unsandboxed_runs, "memory_by_program"),
               ("minimal", minimal_runs, "memory_by_program"),
               ("minimal, one view", minimal_runs, "memory_by_program_one_view")]
    lines = []
    for title, runs, key in sources:
        tables = [run[key] for run in runs if key in run]
        if not tables:
            continue
        names = sorted({name for table in tables for name in table})
        parts = []
        for name in names:
            private = statistics.median(table.get(name, [0, 0])[0] for table in tables)
            pss = statistics.median(table.get(name, [0, 0])[1] for table in tables)
            parts.append(f"{name} {private:.1f}/{pss:.1f}")
        lines.append(f"  {title}: " + ", ".join(parts))
    if lines:
        print("memory by program, median private/Pss MiB:")
        print("\n".join(lines))


def main():
    args = parse_args()
    reexec_inside_display(args)
    tools = Tools(args)
    # Beside the build, where --keep-logs leaves them.
    os.makedirs(os.path.join(args.build, "bench-runs"), exist_ok=True)
    work = tempfile.mkdtemp(prefix="run-", dir=os.path.join(args.build, "bench-runs"))
    bench = Bench(args, tools, work)
    app_runs, minimal_runs, unsandboxed_runs = [], [], []
    # Each scenario: its steps, as (step, the runs it adds to, program).
    scenarios = []
    if args.only in (None, "start"):
        scenarios.append(("start", [(bench.start_app, app_runs, "app"),
                                    (bench.start_minimal, minimal_runs, "minimal"),
                                    (lambda: bench.start_app(sandbox=False), unsandboxed_runs, "app")]))
    if args.only in (None, "handover"):
        steps = [(bench.handover_app, app_runs, "app"),
                 (bench.handover_minimal, minimal_runs, "minimal"),
                 (lambda: bench.handover_app(sandbox=False), unsandboxed_runs, "app")]
        if args.minimal_second != "new":
            steps.insert(2, (lambda: bench.handover_minimal("new"), minimal_runs, "minimal"))
        scenarios.append(("handover", steps))
        scenarios.append(("one view", [(bench.one_view_minimal, minimal_runs, "minimal")]))
    if args.only in (None, "second"):
        scenarios.append(("second launch", [(bench.second_app, app_runs, "app"),
                                            (bench.second_minimal, minimal_runs, "minimal")]))
    try:
        for name, scenario_steps in scenarios:
            for number in range(args.warmup + args.runs):
                measured = number >= args.warmup
                tag = f"run {number - args.warmup + 1}" if measured else "warm-up"
                print(f"{name}: {tag}", file=sys.stderr, flush=True)
                # Alternate which program goes first, so neither always
                # runs right after the other's clean-up.
                first = number % len(scenario_steps)
                steps = scenario_steps[first:] + scenario_steps[:first]
                for step, runs, program in steps:
                    if args.program not in ("both", program):
                        continue
                    figures = step()
                    if not measured:
                        continue
                    # One record per run of each program, scenarios merged.
                    index = number - args.warmup
                    while len(runs) <= index:
                        runs.append({})
                    runs[index].update(figures)
    finally:
        if args.keep_logs:
            print(f"logs in {work}", file=sys.stderr)
        else:
            shutil.rmtree(work, ignore_errors=True)
    report(app_runs, minimal_runs, args, unsandboxed_runs)
    if args.raw:
        with open(args.raw, "w", encoding="utf-8") as file:
            json.dump({"application": app_runs, "minimal": minimal_runs,
                       "application without the sandbox": unsandboxed_runs}, file, indent=1)


if __name__ == "__main__":
    main()
