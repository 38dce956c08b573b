#!/usr/bin/python3
"""The desktop app beside the floor of its stack: figures, never a verdict.

Sets orvix-node beside orvix-bare-window (a bare WebKitGTK window showing the
same dashboard page from the same compiled-in assets and local API) on private
desktops: Xvfb, a D-Bus session of their own, private XDG folders, an
xfce4-panel that hosts the tray icon, and orvix-helper-sim as the helper.
"bare-matched" is the bare window with the app's WebKit settings, "bare-default"
with WebKit's own; --programs names others, --app adds other builds of the app.

  shots   a screenshot of each program's window, in BUILD/bench-shots.
  memory  VmRSS, Pss, dirty private memory (smaps_rollup) and the memory
          the program holds as if alone on the machine (below) of each
          program and of each of its processes: window shown; closed
          (hidden in the tray) for --hidden seconds; shown again, with the
          time from the window's map to its first painted page (the median
          of --reshows showings, each after 10 s hidden); and started
          hidden for --hidden seconds.
  start   time from exec to the first painted page, as orvix-paint-watch sees
          it from the X server for all: the median of --starts starts each,
          the programs taking turns so that the machine's load meets them alike.
  idle    CPU time (utime+stime) of each program and its processes over
          --idle seconds with the window hidden, the programs side by side on
          desktops of their own, with each thread's wake-ups (context switches).
  wakeups each thread's waits that ended on their own clock (strace) over
          --wakeups seconds hidden: how many, and how far apart.

Pss shares a page among the processes that map it, on the whole machine:
other WebKit programs running meanwhile make it smaller, and so do the
libraries' pages that they share. The dirty private figure (the processes' own
heaps) does not move with them; the script counts them beside each figure.
"Alone" is what a program costs as if it ran alone on the machine: each
resident page of its processes counted once (the kernel's page frame numbers,
from /proc/PID/pagemap, tell which pages two processes share), and a process's
share of it divides each page among the program's own processes that map it.
It needs root; without it the column is missing.

Usage: bench/desktop_bench.py [--build DIR] [--only shots,memory,start,idle,wakeups]
                              [--programs NAME,...] [--app NAME=PATH]...
                              [--hidden SECONDS] [--reshows N] [--idle SECONDS]
                              [--wakeups SECONDS]
                              [--starts N]
"""

import argparse
import ctypes
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from array import array
from collections import Counter

TICK = os.sysconf("SC_CLK_TCK")
PAGE = os.sysconf("SC_PAGE_SIZE")
MIB = 1024.0

# The programs set beside each other. "matched" is the bare window with the
# WebKit settings the app's shell uses (its options and, for the bare-matched
# programs, the environment the app sets where the user has not);
# "default" is WebKit's own settings.
BARE_MATCHED = ["--accel=never", "--cache=viewer", "--ephemeral"]
LIGHTER = {"WEBKIT_DISABLE_DMABUF_RENDERER": "1", "JSC_useJIT": "0", "MALLOC_ARENA_MAX": "2"}
PROGRAMS = {
    "app": None,
    "bare-matched": BARE_MATCHED,
    "bare-default": [],
}
VARIANTS = {
    "bare-accel-never": ["--accel=never"],
    "bare-cache-viewer": ["--cache=viewer"],
    "bare-matched-limit-40": BARE_MATCHED + ["--memory-limit=40"],
    "bare-matched-limit-100": BARE_MATCHED + ["--memory-limit=100"],
    "bare-matched-limit-200": BARE_MATCHED + ["--memory-limit=200"],
}
# App programs other than BUILD/orvix-node (--app NAME=PATH): builds with other
# settings, set beside the same bare windows.
APPS = {}

PANEL_XML = """<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="32"/>
      <property name="plugin-ids" type="array"><value type="int" value="1"/></property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
"""


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def others(ours):
    """WebKit web processes on the machine that are not among ours."""
    return sum(1 for pid in pids()
               if pid not in ours and comm(pid).startswith("WebKitWebProces"))


def pids():
    return [int(p) for p in os.listdir("/proc") if p.isdigit()]


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""


def name(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            arg0 = f.read().split(b"\0")[0].decode(errors="replace")
        return os.path.basename(arg0) or comm(pid)
    except OSError:
        return comm(pid)


def parent(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return int(f.read().rsplit(")", 1)[1].split()[1])
    except (OSError, IndexError, ValueError):
        return 0


def tree(root):
    """root and every process below it, root first."""
    kids = {}
    for pid in pids():
        kids.setdefault(parent(pid), []).append(pid)
    out, todo = [], [root]
    while todo:
        pid = todo.pop(0)
        out.append(pid)
        todo.extend(sorted(kids.get(pid, [])))
    return out


def memory(pid):
    """KiB: VmRSS, Pss and dirty private memory; None once gone."""
    try:
        fields = {}
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                parts = line.split()
                if len(parts) >= 2 and parts[0].endswith(":"):
                    fields[parts[0][:-1]] = int(parts[1])
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    fields["VmRSS"] = int(line.split()[1])
    except (OSError, ValueError):
        return None
    return {
        "rss": fields.get("VmRSS", 0),
        "pss": fields.get("Pss", 0),
        "dirty": fields.get("Private_Dirty", 0),
    }


def cpu(pid):
    """Clock ticks of user and system time of a process or thread (/proc/.../stat)."""
    path = pid if isinstance(pid, str) else f"/proc/{pid}"
    try:
        with open(f"{path}/stat") as f:
            rest = f.read().rsplit(")", 1)[1].split()
        return int(rest[11]) + int(rest[12])
    except (OSError, IndexError, ValueError):
        return None


def threads(pid):
    """Each thread: (tid, name) -> (cpu ticks, voluntary context switches).

    A thread that sleeps and wakes switches out voluntarily once per wake-up,
    so these count its wake-ups."""
    out = {}
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return out
    for tid in tids:
        base = f"/proc/{pid}/task/{tid}"
        try:
            switches = 0
            with open(f"{base}/status") as f:
                for line in f:
                    if line.startswith("voluntary_ctxt_switches:"):
                        switches = int(line.split()[1])
            with open(f"{base}/comm") as f:
                label = f.read().strip()
        except (OSError, ValueError):
            continue
        ticks = cpu(base)
        if ticks is not None:
            out[(int(tid), label)] = (ticks, switches)
    return out


def mb(kib):
    return f"{kib / MIB:7.1f}"


PRESENT = 1 << 63
FRAME = (1 << 55) - 1  # bits 0-54 of a pagemap entry
PIECE = 1 << 18  # pagemap entries read at once (2 MiB)


def frames(pid):
    """The page frames that hold pid's resident pages; empty once it is gone.

    Only the areas with resident pages are looked up: the script engine
    reserves gigabytes of addresses that hold nothing."""
    areas, out = [], set()
    try:
        with open(f"/proc/{pid}/smaps") as f:
            for line in f:
                if line[0] in "0123456789abcdef":
                    start, end = (int(x, 16) for x in line.split(" ", 1)[0].split("-"))
                    areas.append([start, end, 0])
                elif line.startswith("Rss:") and areas:
                    areas[-1][2] = int(line.split()[1])
        with open(f"/proc/{pid}/pagemap", "rb") as f:
            for start, end, rss in areas:
                if not rss:
                    continue
                # A piece at a time: an area can span terabytes (a sanitizer's shadow).
                for first in range(start // PAGE, end // PAGE, PIECE):
                    f.seek(first * 8)
                    entries = array("Q")
                    entries.frombytes(f.read(min(PIECE, end // PAGE - first) * 8))
                    out.update(e & FRAME for e in entries if e & PRESENT)
    except (OSError, ValueError):
        return set()
    # Without root the kernel gives every frame as 0.
    out.discard(0)
    return out


def alone(pids):
    """KiB: each process's share of the memory the group holds as if alone
    on the machine, and that memory (its distinct resident pages)."""
    held = {pid: frames(pid) for pid in pids}
    mappers = Counter()
    for f in held.values():
        mappers.update(f)
    share = {pid: sum(1.0 / mappers[x] for x in f) * PAGE / 1024 for pid, f in held.items()}
    return share, len(mappers) * PAGE / 1024


class Desktop:
    """An X server, a D-Bus session, private XDG folders, a panel with a tray
    and the simulated helper: everything goes with close()."""

    def __init__(self, build, panel=True):
        self.build = build
        self.dir = tempfile.mkdtemp(prefix="orvix-bench-")
        self.children = []
        self.session = None
        try:
            self.start(panel)
        except BaseException:
            self.close()
            raise

    def start(self, panel):
        build = self.build
        for d in ("home", "config", "cache", "data", "run"):
            os.makedirs(f"{self.dir}/{d}", mode=0o700)
        r, w = os.pipe()
        self.x = self.spawn(["Xvfb", "-displayfd", str(w), "-screen", "0", "1024x768x24",
                             "-nolisten", "tcp"], env={"PATH": os.environ["PATH"]}, fds=(w,))
        os.close(w)
        with os.fdopen(r) as f:
            self.display = ":" + f.readline().strip()
        self.bus = ""
        self.session = self.spawn(
            ["dbus-run-session", "--", "sh", "-c",
             'echo "$DBUS_SESSION_BUS_ADDRESS"; exec cat >/dev/null'],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.bus = self.session.stdout.readline().decode().strip()
        self.sock = f"{self.dir}/run/api.sock"
        self.spawn([f"{build}/orvix-helper-sim", "serve", self.sock])
        for _ in range(100):
            if os.path.exists(self.sock):
                break
            time.sleep(0.1)
        else:
            raise RuntimeError("orvix-helper-sim did not start serving")
        if panel:
            conf = f"{self.dir}/config/xfce4/xfconf/xfce-perchannel-xml"
            os.makedirs(conf)
            with open(f"{conf}/xfce4-panel.xml", "w") as f:
                f.write(PANEL_XML)
            self.spawn(["xfce4-panel", "--disable-wm-check"])
            time.sleep(3)

    def env(self, extra=None):
        e = {
            "PATH": os.environ["PATH"],
            "HOME": f"{self.dir}/home",
            "LANG": "C.UTF-8",
            "DISPLAY": self.display,
            "XDG_CONFIG_HOME": f"{self.dir}/config",
            "XDG_CACHE_HOME": f"{self.dir}/cache",
            "XDG_DATA_HOME": f"{self.dir}/data",
            "XDG_RUNTIME_DIR": f"{self.dir}/run",
            "ORVIX_HELPER_SOCK": getattr(self, "sock", ""),
        }
        if self.bus:
            e["DBUS_SESSION_BUS_ADDRESS"] = self.bus
        e.update(extra or {})
        return e

    def spawn(self, argv, env=None, fds=(), stdin=subprocess.DEVNULL, stdout=None):
        log = open(f"{self.dir}/{os.path.basename(argv[0])}.log", "ab")
        p = subprocess.Popen(argv, env=env or self.env(), pass_fds=fds, stdin=stdin,
                             stdout=stdout or log, stderr=log, start_new_session=True)
        self.children.append(p)
        return p

    def close(self):
        if self.session and self.session.stdin:
            self.session.stdin.close()
        for p in reversed(self.children):
            end(p.pid, p)
        shutil.rmtree(self.dir, ignore_errors=True)


def end(pid, popen=None, limit=10):
    """Ends a program we started and everything below it.

    A number is signalled only while it still names the process it named at
    first (the same start time): on a busy machine a freed number soon names
    a stranger's process. Nothing is reaped before the end, so that ours stay
    theirs meanwhile."""
    below = [(p, started(p)) for p in tree(pid)]

    def ours(p, at):
        return at is not None and started(p) == at

    for sig in (signal.SIGTERM, signal.SIGKILL):
        for p, at in below:
            if ours(p, at) and state(p) not in ("", "Z"):
                try:
                    os.kill(p, sig)
                except OSError:
                    pass
        until = time.time() + limit
        while time.time() < until and any(ours(p, at) and state(p) not in ("", "Z")
                                           for p, at in below):
            time.sleep(0.1)
    # What left the tree but kept the group, while the leader still holds its number.
    if below and ours(*below[0]):
        try:
            os.killpg(pid, signal.SIGKILL)
        except OSError:
            pass
    if popen:
        popen.wait()
    reap()


def started(pid):
    """The start time of a process (clock ticks after boot); None once gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return int(f.read().rsplit(")", 1)[1].split()[19])
    except (OSError, IndexError, ValueError):
        return None


def state(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except OSError:
        return ""


def reap():
    """Programs whose watcher has gone are this script's children (a subreaper)."""
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return


class Run:
    """One program on a desktop, started through orvix-paint-watch."""

    def __init__(self, desk, program, hidden=False, timing=False):
        self.desk, self.program = desk, program
        build = desk.build
        extra = {}
        if program == "app" or program in APPS:
            argv = [APPS.get(program, f"{build}/orvix-node")]
            if hidden:
                extra["ORVIX_GUI_HIDDEN"] = "1"
        else:
            argv = [f"{build}/orvix-bare-window"] + PROGRAMS.get(program, VARIANTS.get(program, []))
            if program.startswith("bare-matched"):
                extra.update(LIGHTER)
            if hidden:
                argv.append("--hidden")
            if timing:
                argv.append("--timing")
        self.argv, self.env = argv, desk.env(extra)
        self.marks = {}
        self.window = None
        if hidden:
            self.watch = None
            self.pid = desk.spawn(argv, env=desk.env(extra)).pid
            return
        self.watch = desk.spawn([f"{build}/orvix-paint-watch", "--limit=60", "Orvix Node"] + argv,
                                env=desk.env(extra), stdout=subprocess.PIPE)
        clock = self.watch.stdout.readline().split()
        self.marks["clock"] = float(clock[1])
        self.pid = int(self.watch.stdout.readline().split()[1])

    def painted(self):
        """Reads the watcher's marks to its end: map, paint and settled in ms
        after exec; a bare window's own marks (--timing) as well."""
        for line in self.watch.stdout:
            word, *value = line.decode().split()
            if word == "done":
                break
            value = value[0]
            if word == "window":
                self.window = value
            else:
                self.marks[word] = float(value)
        self.watch.wait()
        if "paint" not in self.marks:
            raise RuntimeError(f"{self.program}: no painted window within the limit")
        # The bare window's marks are on the monotonic clock, as the watcher's exec is.
        for word in ("committed", "finished", "frame"):
            if word in self.marks and "clock" in self.marks:
                self.marks[word] -= self.marks["clock"]
        return self.marks

    def reshow(self):
        """Shows the hidden window again as the user would, and gives the ms
        from the ask to the window's map and to its first painted page: the
        app through a second start, which hands over to the running one, the
        bare window through SIGUSR1."""
        if self.program.startswith("bare-"):
            ask = ["kill", "-USR1", str(self.pid)]
        else:
            ask = self.argv
        watch = self.desk.spawn([f"{self.desk.build}/orvix-paint-watch", "--limit=30",
                                 f"--window={self.window}", "Orvix Node"] + ask,
                                env=self.env, stdout=subprocess.PIPE)
        marks = {}
        for line in watch.stdout:
            word, *value = line.decode().split()
            if word == "done":
                break
            if value and word in ("map", "paint", "settled"):
                marks[word] = float(value[0])
        watch.wait()
        return marks

    def close(self):
        """Closes the window as the user would (the window manager's close)."""
        subprocess.run([f"{self.desk.build}/orvix-desktop-probe", "close", self.window],
                       env=self.desk.env(), check=True)

    def shot(self, path):
        subprocess.run(["import", "-window", self.window, path], env=self.desk.env(), check=True)

    def sample(self):
        out = []
        for pid in tree(self.pid):
            m = memory(pid)
            if m:
                out.append((pid, name(pid), m))
        return out

    def end(self):
        end(self.pid)


def show_memory(title, rows):
    total = {"rss": 0, "pss": 0, "dirty": 0}
    share, held = alone([pid for pid, _, _ in rows])
    print(f"  {title}")
    for pid, label, m in rows:
        print(f"    {label:24} VmRSS {mb(m['rss'])}  Pss {mb(m['pss'])}  dirty {mb(m['dirty'])}"
              f"  alone {mb(share.get(pid, 0))}")
        for k in total:
            total[k] += m[k]
    total["alone"] = held
    print(f"    {'all':24} VmRSS {mb(total['rss'])}  Pss {mb(total['pss'])}  dirty {mb(total['dirty'])}"
          f"  alone {mb(held)}   (load {load()}; other WebKit web processes on the machine: "
          f"{others({pid for pid, _, _ in rows})})")
    return total


def show_again(run):
    """Shows the hidden window; ms from its map to its first painted page."""
    marks = run.reshow()
    nan = float("nan")
    paint = marks.get("paint", nan) - marks.get("map", nan)
    print(f"  shown again: map {marks.get('map', nan):.0f} ms after the ask, "
          f"painted {paint:.0f} ms after the map")
    return paint


def bench_memory(build, programs, seconds, reshows):
    print(f"\n== memory, MiB (window shown; closed into the tray for {seconds} s; shown again; "
          f"started hidden for {seconds} s) ==")
    if os.geteuid() != 0:
        print("  (not root: the page frames are hidden, and the alone figures are 0)")
    totals = {}
    for program in programs:
        desk = Desktop(build)
        try:
            print(f"\n{program}")
            run = Run(desk, program)
            run.painted()
            time.sleep(5)
            shown = show_memory("shown", run.sample())
            run.close()
            time.sleep(seconds)
            hidden = show_memory(f"hidden for {seconds} s (closed into the tray)", run.sample())
            paints = [show_again(run)]
            time.sleep(5)
            again = show_memory("shown again, 5 s later", run.sample())
            # More turns, each hidden long enough for the app's page-out.
            for _ in range(reshows - 1):
                run.close()
                time.sleep(10)
                paints.append(show_again(run))
                time.sleep(3)
            paint = statistics.median(paints)
            if reshows > 1:
                print(f"  map to paint over {reshows} showings: median {paint:.0f} ms, "
                      f"all: {' '.join(f'{x:.0f}' for x in paints)}")
            run.end()
            time.sleep(1)
            run = Run(desk, program, hidden=True)
            time.sleep(seconds)
            started = show_memory(f"started hidden, {seconds} s later", run.sample())
            run.end()
            totals[program] = (shown, hidden, again, started, paint)
        finally:
            desk.close()
    print(f"\n  all processes:         Pss shown  hidden  started hidden  dirty hidden"
          f"   alone shown  hidden  shown again  started hidden   map to paint, ms")
    for program, (shown, hidden, again, started, paint) in totals.items():
        print(f"    {program:22} {mb(shown['pss'])} {mb(hidden['pss'])}  {mb(started['pss'])}"
              f"       {mb(hidden['dirty'])}      {mb(shown['alone'])} {mb(hidden['alone'])}"
              f"      {mb(again['alone'])}         {mb(started['alone'])}   {paint:7.0f}")
    return totals


def bench_idle(build, seconds, programs):
    print(f"\n== idle: CPU over {seconds} s, window closed into the tray, "
          f"{' and '.join(programs)} side by side ==")
    desks, runs = [], []
    try:
        for program in programs:
            desk = Desktop(build)
            desks.append(desk)
            runs.append(Run(desk, program))
        for run in runs:
            run.painted()
        time.sleep(5)
        for run in runs:
            run.close()
        time.sleep(30)
        print(f"  load at the start: {load()}")
        before = [snapshot(run) for run in runs]
        time.sleep(seconds)
        after = [snapshot(run) for run in runs]
        print(f"  load at the end:   {load()}")
        totals = {}
        for run, b, a in zip(runs, before, after):
            totals[run.program] = report_idle(run, b, a, seconds)
        if "app" in totals:
            for program, ticks in totals.items():
                if program != "app" and ticks:
                    print(f"  app / {program}: {totals['app'] / ticks:.2f}x")
        for run in runs:
            show_memory(f"{run.program}: memory after {seconds} s hidden", run.sample())
        return totals
    finally:
        for run in runs:
            run.end()
        for desk in desks:
            desk.close()


def snapshot(run):
    return {pid: (name(pid), cpu(pid), threads(pid)) for pid in tree(run.pid)}


def report_idle(run, before, after, seconds):
    print(f"\n  {run.program}")
    total = 0
    for pid, (label, ticks, tb) in after.items():
        if pid not in before or ticks is None or before[pid][1] is None:
            print(f"    {label:24} (new during the run)")
            continue
        used = ticks - before[pid][1]
        total += used
        print(f"    {label:24} {used / TICK:7.2f} s CPU  {100.0 * used / TICK / seconds:6.3f} % of a core")
        ta = before[pid][2]
        woke = []
        for key, (t, s) in tb.items():
            if key in ta:
                woke.append((s - ta[key][1], t - ta[key][0], key))
        for switches, ticks_t, (tid, tname) in sorted(woke, reverse=True):
            if switches == 0:
                continue
            mine = " (main)" if tid == pid else ""
            print(f"      thread {tid:<7} {tname:16}{mine:7} {switches:6} wake-ups "
                  f"({switches * 60.0 / seconds:6.1f}/min)  {ticks_t / TICK:6.2f} s")
        idle = sum(1 for s, _, _ in woke if s == 0)
        print(f"      {idle} more threads never woke")
    print(f"    {'all':24} {total / TICK:7.2f} s CPU  {100.0 * total / TICK / seconds:6.3f} % of a core")
    return total


# The waits that end on their own clock: a poll or select that timed out, a
# futex wait that reached its deadline, a sleep that ran out. A wait shorter
# than WAITED is a look without waiting (a poll with no time-out), no wake-up.
TIMED = {
    "poll": "= 0 (Timeout)", "ppoll": "= 0 (Timeout)", "select": "= 0 (Timeout)",
    "pselect6": "= 0 (Timeout)", "epoll_wait": "= 0", "epoll_pwait": "= 0",
    "futex": "ETIMEDOUT", "clock_nanosleep": "= 0", "nanosleep": "= 0",
}
WAITED = 0.001
STRACE_LINE = re.compile(r"^(\d+)\s+(\d+):(\d+):([\d.]+)\s+(?:<\.\.\. (\w+) resumed>|(\w+)\()(.*)$")


def bench_wakeups(build, seconds, programs):
    print(f"\n== wake-ups on a clock of their own, over {seconds} s hidden (strace), "
          f"{' and '.join(programs)} side by side ==")
    desks, runs, traces = [], [], []
    try:
        for program in programs:
            desk = Desktop(build)
            desks.append(desk)
            runs.append(Run(desk, program))
        for run in runs:
            run.painted()
        time.sleep(5)
        for run in runs:
            run.close()
        time.sleep(30)
        for run in runs:
            out = f"{run.desk.dir}/strace.out"
            argv = ["strace", "-f", "-qq", "-tt", "-T", "-o", out,
                    "-e", "trace=" + ",".join(TIMED)]
            for pid in tree(run.pid):
                argv += ["-p", str(pid)]
            traces.append((run, out, run.desk.spawn(argv)))
        time.sleep(seconds)
        for run, out, strace in traces:
            names = {}
            for pid in tree(run.pid):
                try:
                    tids = os.listdir(f"/proc/{pid}/task")
                except OSError:
                    continue
                for tid in tids:
                    names[int(tid)] = (name(pid), int(tid) == pid, comm(f"{pid}/task/{tid}"))
            strace.send_signal(signal.SIGINT)
            strace.wait()
            report_wakeups(run.program, out, names, seconds)
    finally:
        for run in runs:
            run.end()
        for desk in desks:
            desk.close()


def report_wakeups(program, path, names, seconds):
    """Each thread's timed wake-ups: how many and how far apart."""
    times = {}
    with open(path, errors="replace") as f:
        for line in f:
            m = STRACE_LINE.match(line)
            if not m:
                continue
            call = m.group(5) or m.group(6)
            rest = m.group(7)
            if call not in TIMED or "unfinished" in rest or TIMED[call] not in rest:
                continue
            took = re.search(r"<([\d.]+)>\s*$", rest)
            if not took or float(took.group(1)) < WAITED:
                continue
            if TIMED[call] == "= 0" and not re.search(r"= 0 <", rest):
                continue
            at = int(m.group(2)) * 3600 + int(m.group(3)) * 60 + float(m.group(4))
            times.setdefault(int(m.group(1)), []).append(at)
    print(f"\n  {program}")
    total = 0
    for tid, at in sorted(times.items(), key=lambda kv: -len(kv[1])):
        process, main, thread = names.get(tid, ("?", False, "(gone)"))
        gaps = [b - a for a, b in zip(at, at[1:])]
        every = f"every {statistics.median(gaps):6.2f} s (median)" if gaps else ""
        print(f"    {process:22} {thread:16}{' (main)' if main else '':7} {len(at):5} "
              f"({len(at) * 60.0 / seconds:6.1f}/min)  {every}")
        total += len(at)
    print(f"    {'all':46} {total:5} ({total * 60.0 / seconds:6.1f}/min)")


def bench_start(build, starts, programs):
    print(f"\n== start: exec to the first painted page, ms, {starts} starts each after one warm-up ==")
    desk = Desktop(build)
    times = {p: [] for p in programs}
    settled = {p: [] for p in programs}
    inner = []
    try:
        for i in range(starts + 1):
            order = programs if i % 2 == 0 else list(reversed(programs))
            for program in order:
                run = Run(desk, program, timing=program != "app")
                marks = run.painted()
                run.end()
                time.sleep(1)
                if i == 0:
                    continue
                times[program].append(marks.get("paint", float("nan")))
                settled[program].append(marks.get("settled", float("nan")))
        print(f"  load: {load()}")
        for program in programs:
            t = times[program]
            print(f"  {program:22} paint median {statistics.median(t):7.0f}  min {min(t):7.0f}  "
                  f"max {max(t):7.0f}   settled median {statistics.median(settled[program]):7.0f}"
                  f"   all: {' '.join(f'{x:.0f}' for x in t)}")
        if "app" in times:
            app = statistics.median(times["app"])
            for program in programs:
                if program != "app":
                    print(f"  app / {program}: {app / statistics.median(times[program]):.2f}x")
    finally:
        desk.close()
    return times


def bench_shots(build, programs):
    folder = f"{build}/bench-shots"
    os.makedirs(folder, exist_ok=True)
    print(f"\n== screenshots in {folder} ==")
    desk = Desktop(build)
    try:
        for program in programs:
            run = Run(desk, program)
            run.painted()
            time.sleep(2)
            path = f"{folder}/{program}.png"
            run.shot(path)
            run.end()
            time.sleep(1)
            print(f"  {path}")
    finally:
        desk.close()


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", default=os.path.join(here, "..", "build"))
    ap.add_argument("--only", default="shots,memory,start,idle,wakeups")
    ap.add_argument("--hidden", type=int, default=60,
                    help="seconds hidden before memory is measured (60)")
    ap.add_argument("--reshows", type=int, default=5,
                    help="times the hidden window is shown again, for the median paint (5)")
    ap.add_argument("--idle", type=int, default=600, help="seconds of idle measured (600)")
    ap.add_argument("--wakeups", type=int, default=180,
                    help="seconds of wake-ups traced (180)")
    ap.add_argument("--starts", type=int, default=7, help="starts of each program (7)")
    ap.add_argument("--programs", default="app,bare-matched,bare-default",
                    help="programs set beside each other: app, any --app NAME, "
                         + ", ".join(list(PROGRAMS)[1:] + list(VARIANTS)))
    ap.add_argument("--app", action="append", default=[], metavar="NAME=PATH",
                    help="another build of orvix-node to measure as NAME")
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    for tool in ("orvix-node", "orvix-bare-window", "orvix-paint-watch", "orvix-helper-sim",
                 "orvix-desktop-probe"):
        if not os.access(f"{build}/{tool}", os.X_OK):
            sys.exit(f"{build}/{tool} is missing: build first (scripts/build.sh)")
    # Programs whose watcher has ended come to this script, which reaps them.
    ctypes.CDLL(None).prctl(36, 1)  # PR_SET_CHILD_SUBREAPER
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))

    only = args.only.split(",")
    print(f"orvix desktop benchmark, {time.strftime('%Y-%m-%d %H:%M')}, load {load()}, "
          f"{os.cpu_count()} cores, WebKitGTK {webkit_version()}")
    for a in args.app:
        label, _, path = a.partition("=")
        APPS[label] = os.path.abspath(path)
    programs = args.programs.split(",")
    for program in programs:
        if program not in PROGRAMS and program not in VARIANTS and program not in APPS:
            sys.exit(f"unknown program {program}")
    if "shots" in only:
        bench_shots(build, programs)
    if "memory" in only:
        bench_memory(build, programs, args.hidden, args.reshows)
    if "start" in only:
        bench_start(build, args.starts, programs)
    if "idle" in only:
        bench_idle(build, args.idle, programs)
    if "wakeups" in only:
        bench_wakeups(build, args.wakeups, programs)


def webkit_version():
    out = subprocess.run(["pkg-config", "--modversion", "webkit2gtk-4.1"], capture_output=True,
                         text=True)
    return out.stdout.strip() or "?"


if __name__ == "__main__":
    main()
