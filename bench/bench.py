#!/usr/bin/env python3
"""Times tavorin against reference commands and the bench's floor program on generated trees
and checks the targets.

    bench.py TAVORIN FLOOR SCRATCH [--runs N] [--cases LETTERS]

Called by bench/run.sh, which builds both programs and owns the scratch directory.

The commands of one case are timed in rounds: each round runs every command once, in an order
that turns by one command from round to round, so that a change in the machine's load falls on
all of them alike. A command's figure is the median of its rounds; a ratio is the median of the
ratios of the two commands' times in the same round.
"""

import argparse
import json
import os
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no __pycache__ in the repository
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen_tree  # noqa: E402

GNU_TIME = "/usr/bin/time"

# The thread counts the scaling cases are also timed at (TAVORIN_THREADS).
THREADS = (1, 2, 4, 8, 12, 16)

# The threads tavorin uses by default at most (the bench gains little past this many).
DEFAULT_MOST_THREADS = 12


def default_threads():
    """The threads tavorin runs with when the bench sets none: TAVORIN_THREADS when it is set,
    else the processors, DEFAULT_MOST_THREADS at most. The floor's default is the same."""
    value = os.environ.get("TAVORIN_THREADS", "")
    if value.isdigit() and 1 <= int(value) <= 256:
        return int(value)
    return min(os.cpu_count() or 1, DEFAULT_MOST_THREADS)


def with_threads(n):
    """The environment with TAVORIN_THREADS=n."""
    env = dict(os.environ)
    env["TAVORIN_THREADS"] = str(n)
    return env


class Command:
    """One command of a case: what the table calls it, its arguments and environment, the exit
    statuses it may end with, and for the floor the counts it must print."""

    def __init__(self, label, argv, env=None, ok=(0,), expect=None, quiet=False):
        self.label = label
        self.argv = argv
        self.env = env
        self.ok = ok
        self.expect = expect
        self.quiet = quiet  # standard error to /dev/null too


def tavorin_cmd(tavorin, args, threads=None, ok=(0,)):
    """tavorin with args, at its default threads (None) or at `threads`."""
    text = "tavorin " + " ".join(shlex.quote(a) for a in args)
    if threads is None:
        return Command(text, [tavorin] + args, ok=ok)
    return Command(f"TAVORIN_THREADS={threads} {text}", [tavorin] + args, env=with_threads(threads),
                   ok=ok)


def floor_cmd(floor, mode, threads, roots, shape):
    """The floor program in `mode` on `threads` threads; it must count what gen_tree made."""
    sides = 2 if len(roots) == 2 else 1
    expect = {"entries": sides * shape.entries, "dirs": sides * shape.dirs,
              "files": sides * shape.files}
    if mode == "compare":
        expect.update(pairs=shape.pairs, differ=shape.differ)
    return Command(f"floor {mode} {threads} {' '.join(roots)}",
                   [floor, mode, str(threads)] + roots, expect=expect)


def run_once(command, cwd):
    """Runs the command with output to /dev/null; (seconds, exit status)."""
    with open(os.devnull, "wb") as null:
        start = time.perf_counter()
        status = subprocess.call(command.argv, cwd=cwd, env=command.env,
                                 stdin=subprocess.DEVNULL, stdout=null,
                                 stderr=null if command.quiet else None)
        return time.perf_counter() - start, status


def warm_up(command, cwd):
    """Runs the command once untimed, checking its exit status and, for the floor, its counts."""
    out = subprocess.run(command.argv, cwd=cwd, env=command.env, stdin=subprocess.DEVNULL,
                         stdout=subprocess.PIPE if command.expect else subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL if command.quiet else None)
    if out.returncode not in command.ok:
        sys.exit(f"bench: {command.label} exited with {out.returncode}")
    if command.expect:
        counts = dict(field.split("=") for field in out.stdout.decode().split())
        wrong = {k: v for k, v in command.expect.items() if int(counts.get(k, -1)) != v}
        if wrong:
            sys.exit(f"bench: {command.label} counted {out.stdout.decode().strip()}, "
                     f"not {wrong}")


def peak_rss_kib(command, cwd):
    """Peak resident set size of the command, in KiB. GNU time forks from a small process; the
    fallback, the child's own figure as seen from here, also counts this Python process, which
    the child was forked from, and so only gives an upper bound."""
    if os.access(GNU_TIME, os.X_OK):
        with tempfile.NamedTemporaryFile("r") as out, open(os.devnull, "wb") as null:
            subprocess.call([GNU_TIME, "-f", "%M", "-o", out.name] + command.argv, cwd=cwd,
                            env=command.env, stdin=subprocess.DEVNULL, stdout=null)
            return int(out.read().split()[-1])
    with open(os.devnull, "wb") as null:
        p = subprocess.Popen(command.argv, cwd=cwd, env=command.env, stdin=subprocess.DEVNULL,
                             stdout=null)
        _, status, usage = os.wait4(p.pid, 0)
        p.returncode = os.waitstatus_to_exitcode(status)
        return usage.ru_maxrss


def fd_program():
    """The parallel directory walker of the Debian package fd-find, or None."""
    return shutil.which("fdfind") or shutil.which("fd")


def mib(kib):
    return "-" if kib is None else f"{kib / 1024:.1f}"


def load():
    return os.getloadavg()[0]


def busy_seconds():
    """CPU seconds the whole machine has spent busy (from /proc/stat), and those of this
    process's finished children; (None, None) where /proc/stat cannot be read."""
    try:
        with open("/proc/stat") as f:
            fields = [int(v) for v in f.readline().split()[1:]]
    except (OSError, ValueError):
        return None, None
    # user nice system idle iowait irq softirq steal ...: all but idle and iowait are busy.
    busy = sum(fields[:3]) + sum(fields[5:8])
    children = os.times()
    return busy / os.sysconf("SC_CLK_TCK"), children.children_user + children.children_system


class Timings:
    """The times of one case's commands, round by round."""

    def __init__(self, times):
        self.times = times  # label -> [seconds of each round]

    def median(self, label):
        return statistics.median(self.times[label])

    def ratio(self, x, y):
        """The median over the rounds of x's time / y's time."""
        return statistics.median(a / b for a, b in zip(self.times[x.label], self.times[y.label]))


class Report:
    def __init__(self, runs):
        self.runs = runs
        self.timings = []  # (case, command, median s, range %, rss KiB)
        self.ratios = []   # (case, what, at 1 thread, at the default, target, passed or None)
        self.notes = []    # (case, text)
        self.loads = []    # (case, 1-minute load before, after, CPUs busy with other work)

    def timing(self, case, command, seconds, spread, rss):
        self.timings.append((case, command, seconds, spread, rss))
        print(f"  {command:<50} {seconds:9.4f} s {spread:6.1f} % {mib(rss):>8} MiB",
              file=sys.stderr, flush=True)

    def ratio(self, case, what, one, default, target=None, passed=None):
        """A figure at 1 thread and at the default (either may be None); target and passed
        apply to the figure at the default, or to the only one given."""
        self.ratios.append((case, what, one, default, target, passed))

    def note(self, case, text):
        self.notes.append((case, text))
        print(f"  {text}", file=sys.stderr, flush=True)

    def measure(self, case, cwd, commands, runs, memory=()):
        """Times commands in paired rounds after one warm-up run each; records each one's median
        and range, and the peak memory of those labelled in `memory` (one more run each)."""
        # What the generator left to write back would otherwise be written during the rounds.
        os.sync()
        before = load()
        start, busy, own = time.perf_counter(), *busy_seconds()
        for command in commands:
            warm_up(command, cwd)
        times = {c.label: [] for c in commands}
        for r in range(runs):
            turn = r % len(commands)
            for command in commands[turn:] + commands[:turn]:
                seconds, status = run_once(command, cwd)
                if status not in command.ok:
                    sys.exit(f"bench: {command.label} exited with {status}")
                times[command.label].append(seconds)
        timings = Timings(times)
        for command in commands:
            t = times[command.label]
            m = timings.median(command.label)
            rss = peak_rss_kib(command, cwd) if command.label in memory else None
            self.timing(case, command.label, m, 100 * (max(t) - min(t)) / m, rss)
        elapsed, (busy_now, own_now) = time.perf_counter() - start, busy_seconds()
        others = None if busy is None else (busy_now - busy - (own_now - own)) / elapsed
        self.loads.append((case, before, load(), others))
        if others is not None:
            print(f"  other work: {others:.1f} CPUs busy on average", file=sys.stderr, flush=True)
        return timings

    def print(self):
        print(f"tavorin bench: TZ={os.environ.get('TZ', '(unset)')}, {os.cpu_count()} CPUs, "
              f"default {default_threads()} threads (tavorin and floor); medians of "
              f"{self.runs} paired rounds after a warm-up run, output to /dev/null")
        print()
        print(f"{'case':<5} {'command':<50} {'median s':>9} {'range %':>8} {'max RSS MiB':>12}")
        for case, command, seconds, spread, rss in self.timings:
            print(f"{case:<5} {command:<50} {seconds:9.4f} {spread:8.1f} {mib(rss):>12}")
        print()
        print(f"{'case':<5} load (1-minute average) before and after the case's runs; CPUs kept "
              f"busy by other work meanwhile (the machine's busy time less the bench's)")
        spare = (os.cpu_count() or 1) - default_threads()
        for case, before, after, others in self.loads:
            busy = "" if others is None else f"{others:5.1f} of {os.cpu_count()}"
            if others is not None and others > spare + 0.5:
                busy += "  (crowded: the default threads had no CPU each; noisy figures)"
            print(f"{case:<5} {before:5.2f} -> {after:5.2f}  {busy}")
        print()
        for case, text in self.notes:
            print(f"{case:<5} {text}")
        if self.notes:
            print()
        print(f"{'case':<5} {'ratio (median of paired rounds)':<50} {'1 thread':>9} "
              f"{'default':>9}  {'target':<10} result")

        def figure(v):
            return f"{v:9.3f}" if v is not None else f"{'-':>9}"

        for case, what, one, default, target, passed in self.ratios:
            result = "" if passed is None else "met" if passed else "NOT MET"
            print(f"{case:<5} {what:<50} {figure(one)} {figure(default)}  {target or '':<10} "
                  f"{result}".rstrip())
        checks = [r for r in self.ratios if r[5] is not None]
        failed = sum(1 for r in checks if not r[5])
        print()
        print(f"{len(checks) - failed} targets met, {failed} not met")
        return failed


def at_most(report, case, what, one, default, limit, strict=False):
    """A row whose figure at the default must be at most (strict: below) limit."""
    passed = default < limit if strict else default <= limit
    report.ratio(case, what, one, default, f"{'<' if strict else '<='} {limit}", passed)


def at_least(report, case, what, value, limit):
    """A figure that must reach limit."""
    report.ratio(case, what, None, value, f">= {limit}", value >= limit)


def find_cmd(roots):
    return Command(f"find {' '.join(roots)} -printf '%s %T@\\n'",
                   ["find"] + roots + ["-printf", "%s %T@\n"])


def fd_cmds(roots):
    """fdfind's walk of roots (it reads no status), or nothing where it is not installed."""
    fd = fd_program()
    if not fd:
        return []
    return [Command(f"{os.path.basename(fd)} -u . {' '.join(roots)}", [fd, "-u", "."] + roots)]


class Case:
    """One case's run of tavorin with the same arguments at its default threads, at 1 thread
    (and with scale at each of THREADS), beside peers and the floor at 1 thread and at the
    default, all in one set of paired rounds; and the rows made from it."""

    def __init__(self, report, case, tavorin, floor, root, runs, args, shape, peers,
                 floor_mode="walk", scale=False, memory=(), suffix=""):
        self.report, self.case = report, case
        self.default = tavorin_cmd(tavorin, args)
        self.one = tavorin_cmd(tavorin, args, 1)
        self.scaled = [self.one] + ([tavorin_cmd(tavorin, args, n) for n in THREADS[1:]]
                                    if scale else [])
        self.floor = None
        commands = [self.default, self.one] + self.scaled[1:] + peers
        if floor:
            self.floor = (floor_cmd(floor, floor_mode, 1, ["A", "B"], shape),
                          floor_cmd(floor, floor_mode, default_threads(), ["A", "B"], shape))
            commands += list(self.floor)
        for c in commands:
            c.label += suffix
        self.timings = report.measure(case, root, commands, runs,
                                      memory=[c.label for c in commands if c.label in memory])
        self.rss = {c: r for c0, c, _, _, r in report.timings if c0 == case and r is not None}
        if scale:
            report.note(case, f"{self.default.label}: speed-up over 1 thread: " +
                        ", ".join(f"{n} threads x{self.timings.ratio(self.one, c):.2f}"
                                  for n, c in zip(THREADS[1:], self.scaled[1:])))

    def against(self, peer, name=None, limit=None):
        """The row tavorin / peer at 1 thread and at the default; the target applies to the
        default."""
        what = f"{self.default.label} / {name or peer.label}"
        one, default = self.timings.ratio(self.one, peer), self.timings.ratio(self.default, peer)
        if limit is None:
            self.report.ratio(self.case, what, one, default)
        else:
            at_most(self.report, self.case, what, one, default, limit)

    def against_floor(self, limit=None):
        floor1, floord = self.floor
        what = f"{self.default.label} / floor"
        one = self.timings.ratio(self.one, floor1)
        default = self.timings.ratio(self.default, floord)
        if limit is None:
            self.report.ratio(self.case, what, one, default)
        else:
            at_most(self.report, self.case, what, one, default, limit)

    def peak_mib(self, command):
        return self.rss[command.label] / 1024


def case_page(tavorin, root, runs, report):
    """Case q: the page of case a's pair with every entry listed, opened from file:// in
    headless Chromium by bench/page.py (Debian's python3, for its selenium): the page's size
    per entry, the time until its rows are drawn, and the time to unfold all 100,000 entries."""
    page = tavorin_cmd(tavorin, ["-r", "-s", "--format=html", "--output=report.html", "A", "B"])
    report.measure("q", root, [page], runs)
    per_entry = os.path.getsize(os.path.join(root, "report.html")) / 100_000
    at_most(report, "q", "page bytes per entry", None, per_entry, 200, strict=True)
    python = "/usr/bin/python3" if os.access("/usr/bin/python3", os.X_OK) else sys.executable
    timed = subprocess.run([python, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                 "page.py"), os.path.join(root, "report.html"),
                            str(runs)], capture_output=True, text=True)
    os.remove(os.path.join(root, "report.html"))
    if timed.returncode == 77:
        report.note("q", "no Chromium (Debian's chromium and chromium-driver): the page was not "
                    "opened")
        return
    if timed.returncode != 0:
        sys.exit("bench: page.py failed: " + timed.stderr)
    figures = json.loads(timed.stdout)
    labels = {"drawn": "Chromium: open the page, rows drawn", "unfold": "Chromium: unfold all",
              "search": "Chromium: search every path"}
    medians = {}
    for key, label in labels.items():
        ms = figures[key]
        medians[key] = statistics.median(ms) / 1000
        report.timing("q", label, medians[key], 100 * (max(ms) - min(ms)) / statistics.median(ms),
                      None)
    at_most(report, "q", "seconds until the rows are drawn", None, medians["drawn"], 2, strict=True)
    unfolded = medians["unfold"] if figures["shown"] == 100_000 else float("inf")
    at_most(report, "q", "seconds to unfold 100,000 entries", None, unfolded, 2, strict=True)


def case_tree(tavorin, floor, scratch, runs, report, cases):
    """Cases a, b, p, o and q: 100,000 files in 5,000 directories on each side."""
    root = os.path.join(scratch, "tree")
    print("generating 100,000 files in 5,000 directories on each side ...", file=sys.stderr,
          flush=True)
    shape = gen_tree.tree(root, files=100_000, dirs=5_000, differ=0.01)
    if "a" in cases:
        find, fd = find_cmd(["A", "B"]), fd_cmds(["A", "B"])
        # A tenth of the tree left out by name (s000 to s009 below each top directory, 500 of
        # the 5,000): every entry is matched against the pattern, and the directories left out
        # are never read, so the run must be faster than the whole walk.
        exclude = tavorin_cmd(tavorin, ["-r", "--exclude=s00?", "A", "B"])
        run = Case(report, "a", tavorin, floor, root, runs, ["-r", "A", "B"], shape,
                   [find] + fd + [exclude], scale=True,
                   memory=("tavorin -r A B", "TAVORIN_THREADS=1 tavorin -r A B"))
        run.against(find, "find", 0.5)
        for peer in fd:
            run.against(peer, f"{peer.label.split()[0]} (reads no status)")
        run.against_floor()
        at_most(report, "a", f"{exclude.label} / {run.default.label}", None,
                run.timings.ratio(exclude, run.default), 1, strict=True)
        one, default = run.peak_mib(run.one), run.peak_mib(run.default)
        at_most(report, "a", "tavorin -r A B peak RSS, MiB", one, default, 64, strict=True)
        at_most(report, "a", "peak RSS above 1 thread's, MiB", None, default - one, 4)
    if "b" in cases:
        diff = Command("diff -rq A B", ["diff", "-rq", "A", "B"], ok=(1,))
        run = Case(report, "b", tavorin, floor, root, runs, ["-r", "-c", "A", "B"], shape, [diff],
                   floor_mode="compare", scale=True,
                   memory=("tavorin -r -c A B", "TAVORIN_THREADS=1 tavorin -r -c A B"))
        run.against(diff, "diff -rq", 0.5)
        run.against_floor()
        at_most(report, "b", "peak RSS above 1 thread's, MiB", None,
                run.peak_mib(run.default) - run.peak_mib(run.one), 4)
    if "p" in cases:
        # What the progress line costs case b. --progress draws the line wherever standard error
        # goes (here /dev/null, where it is a plain line each second), so the walk counts and
        # the drawing thread runs.
        plain = tavorin_cmd(tavorin, ["-r", "-c", "A", "B"])
        progress = tavorin_cmd(tavorin, ["-r", "-c", "--progress", "A", "B"])
        progress.label += "  (2>/dev/null)"
        plain.quiet = progress.quiet = True
        timings = report.measure("p", root, [plain, progress], max(runs, 10))
        at_most(report, "p", "--progress / without", None, timings.ratio(progress, plain), 1.02,
                strict=True)
    if "o" in cases:
        plain = tavorin_cmd(tavorin, ["-r", "A", "B"])
        plain1 = tavorin_cmd(tavorin, ["-r", "A", "B"], 1)
        run = Case(report, "o", tavorin, None, root, runs, ["-r", "-s", "-b", "cp $1 $2", "A", "B"],
                   shape, [plain, plain1])
        at_most(report, "o", f"{run.default.label} / tavorin -r A B",
                run.timings.ratio(run.one, plain1), run.timings.ratio(run.default, plain), 1.5)
    if "q" in cases:
        case_page(tavorin, root, runs, report)
    if "g" in cases:
        case_ssh(tavorin, scratch, root, runs, report)
    gen_tree.remove(root)


def tree_bytes(top):
    """The bytes of the regular files below top."""
    total = 0
    for parent, _, files in os.walk(top):
        for name in files:
            path = os.path.join(parent, name)
            if os.path.isfile(path) and not os.path.islink(path):
                total += os.path.getsize(path)
    return total


def case_ssh(tavorin, scratch, root, runs, report):
    """Case g, on case b's tree: the side on another machine through an sshd of the bench's own
    on 127.0.0.1 (tests/ssh/sshd.sh) against rsync's dry run through the same sshd; and what the
    manifest costs: --manifest -c's hashing rate, --manifest beside tavorin -r on case a."""
    repo = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    sshd = os.path.join(scratch, "sshd")
    start = subprocess.run([os.path.join(repo, "tests", "ssh", "sshd.sh"), "start", sshd],
                           stdout=subprocess.DEVNULL)
    if start.returncode != 0:
        report.note("g", "no sshd could be started (openssh-server, openssh-client): case g "
                    "did not run")
        return
    try:
        config = os.path.join(sshd, "ssh_config")
        env = dict(os.environ)
        env["TAVORIN_SSH"] = f"ssh -F {config}"
        remote = f"ssh://localhost{os.path.join(root, 'B')}"
        over = Command(f"tavorin -r -c A {remote}",
                       [tavorin, f"--remote-program={tavorin}", "-r", "-c", "A", remote], env=env)
        rsync = Command("rsync -rcn --itemize-changes A/ localhost:B/",
                        ["rsync", "-rcn", "--itemize-changes", "-e", f"ssh -F {config}",
                         "A/", f"localhost:{os.path.join(root, 'B')}/"])
        timings = report.measure("g", root, [over, rsync], runs)
        at_most(report, "g", f"{over.label} / rsync -rcn", None, timings.ratio(over, rsync), 0.5)
        # What the manifest costs beside the walk, and its hashing rate on this tree's small
        # files (for reference).
        manifest_c = tavorin_cmd(tavorin, ["--manifest", "-c", "A"])
        plain = tavorin_cmd(tavorin, ["-r", "A", "B"])
        manifest = tavorin_cmd(tavorin, ["--manifest", "A"])
        timings = report.measure("g", root, [manifest_c, manifest, plain], runs)
        small = tree_bytes(os.path.join(root, "A")) / timings.median(manifest_c.label) / 1e9
        report.ratio("g", "tavorin --manifest -c A (small files), GB a second", None, small)
        at_most(report, "g", "tavorin --manifest A / tavorin -r A B", None,
                timings.ratio(manifest, plain), 1.2)
        # The hashing rate: 1 GiB of random bytes in 256 files of 4 MiB.
        data = os.path.join(scratch, "hash")
        os.makedirs(os.path.join(data, "H"))
        block = os.urandom(4 << 20)
        for k in range(256):
            with open(os.path.join(data, "H", f"f{k:03}"), "wb") as f:
                f.write(block[k:] + block[:k])
        hashing = tavorin_cmd(tavorin, ["--manifest", "-c", "H"])
        timings = report.measure("g", data, [hashing], runs)
        rate = (256 << 20) * 4 / timings.median(hashing.label) / 1e9
        at_least(report, "g", "tavorin --manifest -c H (1 GiB in 4 MiB files), GB a second",
                 rate, 1.0)
        shutil.rmtree(data)
    finally:
        subprocess.run([os.path.join(repo, "tests", "ssh", "sshd.sh"), "stop", sshd])


def case_big(tavorin, floor, scratch, runs, report, cases):
    """Cases c and m: one 1 GiB file on each side, timed once for both."""
    root = os.path.join(scratch, "big")
    print("generating two identical 1 GiB files ...", file=sys.stderr, flush=True)
    shape = gen_tree.big(root, mib=1024)
    cmp = Command("cmp A/f B/f", ["cmp", "A/f", "B/f"])
    cat = Command("cat A/f B/f > /dev/null", ["cat", "A/f", "B/f"])
    run = Case(report, "c" if "c" in cases else "m", tavorin, floor, root, runs, ["-c", "A", "B"],
               shape, [cmp, cat], floor_mode="compare", memory=("tavorin -c A B",))
    if "c" in cases:
        run.case = "c"
        one, default = run.timings.ratio(run.one, cmp), run.timings.ratio(run.default, cmp)
        at_most(report, "c", f"{run.default.label} / cmp", one, default, 1.0, strict=True)
        run.against(cat, "cat", 1.5)
    if "m" in cases:
        run.case = "m"
        run.against(cat, "cat", 0.5)
        run.against_floor()
    gen_tree.remove(root)


def case_flat(tavorin, floor, scratch, runs, report):
    per_entry = {}
    for n in (50_000, 200_000):
        root = os.path.join(scratch, f"flat{n}")
        print(f"generating one directory of {n:,} entries on each side ...", file=sys.stderr,
              flush=True)
        shape = gen_tree.flat(root, n)
        run = Case(report, "d", tavorin, floor if n == 200_000 else None, root, runs, ["A", "B"],
                   shape, [], suffix=f"  ({n:,} entries)")
        per_entry[n] = (run.timings.median(run.one.label) / n,
                        run.timings.median(run.default.label) / n)
        if n == 200_000:
            run.against_floor()
        gen_tree.remove(root)
    one = per_entry[200_000][0] / per_entry[50_000][0]
    default = per_entry[200_000][1] / per_entry[50_000][1]
    at_most(report, "d", "time per entry, 200,000 / 50,000", one, default, 1.3)


def case_deep(tavorin, floor, scratch, runs, report):
    root = os.path.join(scratch, "deep")
    levels = 20_000
    print(f"generating a chain of {levels:,} directories on each side ...", file=sys.stderr,
          flush=True)
    shape = gen_tree.deep(root, levels)
    find = find_cmd(["A", "B"])
    run = Case(report, "e", tavorin, floor, root, runs, ["-r", "A", "B"], shape, [find])
    run.against(find, "find", 2)
    run.against_floor()
    # The scratch directory's removal cannot pass paths this long: take the chains down here.
    for side in ("A", "B"):
        gen_tree.remove_deep(os.path.join(root, side))


def case_command(tavorin, scratch, runs, report):
    root = os.path.join(scratch, "command")
    print("generating 10,000 files on each side ...", file=sys.stderr, flush=True)
    gen_tree.flat(root, 10_000)
    # With -e the walk runs on one thread whatever the setting: no figure at 1 thread.
    run = tavorin_cmd(tavorin, ["-s", "-e", "true $1", "A", "B"])
    find = Command("find A -type f -exec true {} ;",
                   ["find", "A", "-type", "f", "-exec", "true", "{}", ";"])
    # Each run averages 10,000 commands already: fewer rounds than the other cases.
    timings = report.measure("f", root, [run, find], min(runs, 3))
    at_most(report, "f", "cost per command, tavorin / find", None, timings.ratio(run, find), 1.2)
    gen_tree.remove(root)


def case_chains(tavorin, floor, scratch, runs, report):
    root = os.path.join(scratch, "chains")
    print("generating 20 chains of 500 levels, 100,000 entries on each side ...",
          file=sys.stderr, flush=True)
    shape = gen_tree.chains(root)
    find, fd = find_cmd(["A", "B"]), fd_cmds(["A", "B"])
    run = Case(report, "h", tavorin, floor, root, runs, ["-r", "A", "B"], shape, [find] + fd,
               scale=True)
    run.against(find, "find", 0.8)
    run.against_floor(2)
    for peer in fd:
        run.against(peer, peer.label.split()[0])
    gen_tree.remove(root)


def case_wide(tavorin, floor, scratch, runs, report):
    root = os.path.join(scratch, "wide")
    n = 1_000_000
    print(f"generating one directory of {n:,} entries on each side ...", file=sys.stderr,
          flush=True)
    shape = gen_tree.flat(root, n)
    find, fd = find_cmd(["A", "B"]), fd_cmds(["A", "B"])
    run = Case(report, "i", tavorin, floor, root, runs, ["A", "B"], shape, fd + [find],
               scale=True, memory=("tavorin A B", "TAVORIN_THREADS=1 tavorin A B", find.label))
    for peer in fd:
        run.against(peer, peer.label.split()[0], 0.8)
    run.against_floor(2)
    run.against(find, "find")
    at_most(report, "i", "tavorin A B peak RSS, MiB", run.peak_mib(run.one),
            run.peak_mib(run.default), 64)
    report.ratio("i", "find peak RSS, MiB (a reference)", None, run.peak_mib(find))
    gen_tree.remove(root)


# How much slower than a smaller thread count a larger one may measure before case j counts it
# as slower: what a paired median of the balanced walk still varies by on this kind of machine.
SLOWER_NOISE = 1.03


def case_balanced(tavorin, floor, scratch, runs, report):
    root = os.path.join(scratch, "balanced")
    print("generating a balanced tree of 10^6 files, 10 entries a directory, on each side ...",
          file=sys.stderr, flush=True)
    shape = gen_tree.balanced(root)
    find = find_cmd(["A", "B"])
    run = Case(report, "j", tavorin, floor, root, runs, ["-r", "A", "B"], shape, [find],
               scale=True)
    run.against_floor(1.5)
    run.against(find, "find")
    # No thread count slower than a smaller one: the worst ratio of the time at n threads to
    # the time at a smaller count.
    s = run.scaled
    worst = max(run.timings.ratio(s[i], s[k]) for i in range(len(s)) for k in range(i))
    at_most(report, "j", "worst time at n threads / at fewer threads", None, worst, SLOWER_NOISE)
    gen_tree.remove(root)


def case_files(tavorin, floor, scratch, runs, report, cases):
    """Cases k and l: 1,000 files of 1 MiB on each side, alike, then differing in their first
    byte."""
    root = os.path.join(scratch, "files")
    print("generating 1,000 files of 1 MiB on each side ...", file=sys.stderr, flush=True)
    shape = gen_tree.files(root)
    for case, limit in (("k", 0.3), ("l", 1.5)):
        if case == "l":
            if "l" not in cases:
                break
            shape = gen_tree.flip_first_bytes(root)
        if case not in cases:
            continue
        diff = Command("diff -rq A B", ["diff", "-rq", "A", "B"], ok=(0,) if case == "k" else (1,))
        run = Case(report, case, tavorin, floor, root, runs, ["-c", "A", "B"], shape, [diff],
                   floor_mode="compare")
        run.against(diff, "diff -rq", limit)
        run.against_floor()
    gen_tree.remove(root)


def case_empty(tavorin, floor, scratch, runs, report):
    root = os.path.join(scratch, "empty")
    shape = gen_tree.empty(root)
    find = Command("find A", ["find", "A"])
    # A few milliseconds a run: many more rounds than the other cases.
    run = Case(report, "n", tavorin, floor, root, runs * 20, ["-r", "A", "B"], shape, [find])
    run.against(find, "find A", 1.2)
    run.against_floor()
    gen_tree.remove(root)


CASES = "abcdefghijklmnopq"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("tavorin")
    ap.add_argument("floor")
    ap.add_argument("scratch")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--cases", default=CASES)
    args = ap.parse_args()
    unknown = set(args.cases) - set(CASES)
    if unknown:
        sys.exit(f"bench: no case {''.join(sorted(unknown))}; the cases are {CASES}")
    tavorin = os.path.abspath(args.tavorin)
    floor = os.path.abspath(args.floor)
    report = Report(args.runs)
    cases, runs, scratch = args.cases, args.runs, args.scratch
    print(f"load (1-minute average) at the start: {load():.2f}", file=sys.stderr, flush=True)
    if set("abpoqg") & set(cases):
        case_tree(tavorin, floor, scratch, runs, report, cases)
    if set("cm") & set(cases):
        case_big(tavorin, floor, scratch, runs, report, cases)
    if "d" in cases:
        case_flat(tavorin, floor, scratch, runs, report)
    if "e" in cases:
        case_deep(tavorin, floor, scratch, runs, report)
    if "f" in cases:
        case_command(tavorin, scratch, runs, report)
    if "h" in cases:
        case_chains(tavorin, floor, scratch, runs, report)
    if "i" in cases:
        case_wide(tavorin, floor, scratch, runs, report)
    if "j" in cases:
        case_balanced(tavorin, floor, scratch, runs, report)
    if set("kl") & set(cases):
        case_files(tavorin, floor, scratch, runs, report, cases)
    if "n" in cases:
        case_empty(tavorin, floor, scratch, runs, report)
    failed = report.print()
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
