#!/usr/bin/env python3
"""Times tavorin against reference commands on generated trees and checks the targets.

    bench.py TAVORIN SCRATCH [--runs N] [--cases abcdefp]

Called by bench/run.sh, which builds the program and owns the scratch directory.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen_tree  # noqa: E402

GNU_TIME = "/usr/bin/time"

# The thread counts cases a and b are also timed at (TAVORIN_THREADS), for the scaling.
THREADS = (1, 2, 4, 8, 12, 16)


def with_threads(n):
    """The environment with TAVORIN_THREADS=n."""
    env = dict(os.environ)
    env["TAVORIN_THREADS"] = str(n)
    return env


def run_once(argv, cwd, env=None, quiet=False):
    """Runs argv with output to /dev/null (with quiet, standard error too); (seconds, exit
    status)."""
    with open(os.devnull, "wb") as null:
        start = time.perf_counter()
        status = subprocess.call(argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=null,
                                 stderr=null if quiet else None)
        return time.perf_counter() - start, status


def peak_rss_kib(argv, cwd, env=None):
    """Peak resident set size of argv, in KiB. GNU time forks from a small process; the
    fallback, the child's own figure as seen from here, also counts this Python process, which
    the child was forked from, and so only gives an upper bound."""
    if os.access(GNU_TIME, os.X_OK):
        with tempfile.NamedTemporaryFile("r") as out, open(os.devnull, "wb") as null:
            subprocess.call([GNU_TIME, "-f", "%M", "-o", out.name] + argv, cwd=cwd, env=env,
                            stdin=subprocess.DEVNULL, stdout=null)
            return int(out.read().split()[-1])
    with open(os.devnull, "wb") as null:
        p = subprocess.Popen(argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=null)
        _, status, usage = os.wait4(p.pid, 0)
        p.returncode = os.waitstatus_to_exitcode(status)
        return usage.ru_maxrss


def best(argv, cwd, runs, ok_status=(0,), memory=False, env=None):
    """Best (lowest) time of `runs` runs after one warm-up run; with memory, also the peak RSS
    in KiB of one more run (else None)."""
    _, status = run_once(argv, cwd, env)
    if status not in ok_status:
        sys.exit(f"bench: {' '.join(argv)} exited with {status}")
    seconds = min(run_once(argv, cwd, env)[0] for _ in range(runs))
    return seconds, peak_rss_kib(argv, cwd, env) if memory else None


def fd_program():
    """The parallel directory walker of the Debian package fd-find, or None."""
    return shutil.which("fdfind") or shutil.which("fd")


def mib(kib):
    return "-" if kib is None else f"{kib / 1024:.1f}"


class Report:
    def __init__(self):
        self.timings = []  # (case, command, seconds, rss KiB)
        self.checks = []   # (case, what, value, target, passed)
        self.notes = []    # (case, text)

    def timing(self, case, command, seconds, rss):
        self.timings.append((case, command, seconds, rss))
        print(f"  {command:<44} {seconds:9.3f} s  {mib(rss):>8} MiB", file=sys.stderr, flush=True)

    def check(self, case, what, value, target, passed):
        self.checks.append((case, what, value, target, passed))

    def note(self, case, text):
        self.notes.append((case, text))
        print(f"  {text}", file=sys.stderr, flush=True)

    def print(self):
        print(f"tavorin bench: TZ={os.environ.get('TZ', '(unset)')}, {os.cpu_count()} CPUs, "
              f"best of the timed runs, output to /dev/null")
        print()
        print(f"{'case':<5} {'command':<44} {'best s':>9} {'max RSS MiB':>12}")
        for case, command, seconds, rss in self.timings:
            print(f"{case:<5} {command:<44} {seconds:9.3f} {mib(rss):>12}")
        print()
        for case, text in self.notes:
            print(f"{case:<5} {text}")
        if self.notes:
            print()
        print(f"{'case':<5} {'measure':<44} {'value':>9}  {'target':<14} result")
        for case, what, value, target, passed in self.checks:
            print(f"{case:<5} {what:<44} {value:9.3f}  {target:<14} {'PASS' if passed else 'FAIL'}")
        failed = sum(1 for c in self.checks if not c[4])
        print()
        print(f"{len(self.checks) - failed} targets met, {failed} missed")
        return failed


def case_progress(tavorin, root, runs, report):
    """Case p: what the progress line costs case b. The two commands run in turn, round after
    round, so that a change in the machine's load falls on both alike; the best of each counts.
    --progress draws the line wherever standard error goes (here /dev/null, where it is a
    plain line each second), so the walk counts and the drawing thread runs."""
    plain = [tavorin, "-r", "-c", "A", "B"]
    progress = [tavorin, "-r", "-c", "--progress", "A", "B"]
    for argv in (plain, progress):
        run_once(argv, root, quiet=True)
    times = {"plain": [], "progress": []}
    for _ in range(max(runs, 10)):
        times["plain"].append(run_once(plain, root, quiet=True)[0])
        times["progress"].append(run_once(progress, root, quiet=True)[0])
    t, p = min(times["plain"]), min(times["progress"])
    report.timing("p", "tavorin -r -c A B", t, None)
    report.timing("p", "tavorin -r -c --progress A B  (2>/dev/null)", p, None)
    report.check("p", "--progress / without", p / t, "< 1.02", p / t < 1.02)


def case_tree(tavorin, scratch, runs, report, cases):
    root = os.path.join(scratch, "tree")
    print("generating 100,000 files in 5,000 directories on each side ...", file=sys.stderr, flush=True)
    gen_tree.tree(root, files=100_000, dirs=5_000, differ=0.01)
    if "a" in cases:
        t, rss = best([tavorin, "-r", "A", "B"], root, runs, memory=True)
        report.timing("a", "tavorin -r A B", t, rss)
        one_rss = scaling(report, "a", [tavorin, "-r", "A", "B"], root, runs)
        f, _ = best(["find", "A", "B", "-printf", "%s %T@\n"], root, runs)
        report.timing("a", "find A B -printf '%s %T@\\n'", f, None)
        fd = fd_program()
        if fd:
            w, _ = best([fd, "-u", ".", "A", "B"], root, runs)
            report.timing("a", f"{os.path.basename(fd)} -u . A B  (walk only)", w, None)
            report.note("a", f"tavorin -r / {os.path.basename(fd)}: {t / w:.2f} "
                             f"(a reference: it reads no status of any entry)")
        else:
            report.note("a", "fdfind is not installed (Debian package fd-find): no walk reference")
        report.check("a", "tavorin -r / find", t / f, "<= 0.5", t / f <= 0.5)
        report.check("a", "tavorin -r peak RSS, MiB", rss / 1024, "< 64", rss / 1024 < 64)
        # A tenth of the tree left out by name (s000 to s009 below each top directory, 500 of
        # the 5,000): every entry is matched against the pattern, and the directories left
        # out are never read, so the run must be faster than the whole walk.
        x, _ = best([tavorin, "-r", "--exclude=s00?", "A", "B"], root, runs)
        report.timing("a", "tavorin -r --exclude='s00?' A B", x, None)
        report.check("a", "--exclude of a tenth / tavorin -r", x / t, "< 1", x < t)
        report.check("a", "peak RSS above 1 thread's, MiB", (rss - one_rss) / 1024, "<= 4",
                     rss - one_rss <= 4 * 1024)
    if "b" in cases:
        t, rss = best([tavorin, "-r", "-c", "A", "B"], root, runs, memory=True)
        report.timing("b", "tavorin -r -c A B", t, rss)
        one_rss = scaling(report, "b", [tavorin, "-r", "-c", "A", "B"], root, runs)
        d, _ = best(["diff", "-rq", "A", "B"], root, runs, ok_status=(1,))
        report.timing("b", "diff -rq A B", d, None)
        report.check("b", "tavorin -r -c / diff -rq", t / d, "<= 0.5", t / d <= 0.5)
        report.check("b", "peak RSS above 1 thread's, MiB", (rss - one_rss) / 1024, "<= 4",
                     rss - one_rss <= 4 * 1024)
    if "p" in cases:
        case_progress(tavorin, root, runs, report)


def scaling(report, case, argv, root, runs):
    """Times argv at each of THREADS and notes the speed-up over one thread; returns the peak
    RSS in KiB on one thread."""
    times = {}
    one_rss = None
    for n in THREADS:
        t, rss = best(argv, root, runs, memory=n == 1, env=with_threads(n))
        times[n] = t
        one_rss = rss if n == 1 else one_rss
        report.timing(case, f"  TAVORIN_THREADS={n}", t, rss)
    report.note(case, f"{' '.join(argv[1:-2])}: speed-up over 1 thread: " +
                ", ".join(f"{n} threads x{times[1] / times[n]:.2f}" for n in THREADS[1:]))
    return one_rss


def case_big(tavorin, scratch, runs, report):
    root = os.path.join(scratch, "big")
    print("generating two identical 1 GiB files ...", file=sys.stderr, flush=True)
    gen_tree.big(root, mib=1024)
    t, rss = best([tavorin, "-c", "A", "B"], root, runs, memory=True)
    report.timing("c", "tavorin -c A B  (1 GiB file each)", t, rss)
    c, _ = best(["cmp", "A/f", "B/f"], root, runs)
    report.timing("c", "cmp A/f B/f", c, None)
    k, _ = best(["cat", "A/f", "B/f"], root, runs)
    report.timing("c", "cat A/f B/f > /dev/null", k, None)
    report.check("c", "tavorin -c / cmp", t / c, "< 1.0", t < c)
    report.check("c", "tavorin -c / cat", t / k, "<= 1.5", t / k <= 1.5)


def case_flat(tavorin, scratch, runs, report):
    per_entry = {}
    for n in (50_000, 200_000):
        root = os.path.join(scratch, f"flat{n}")
        print(f"generating one directory of {n:,} entries on each side ...", file=sys.stderr, flush=True)
        gen_tree.flat(root, n)
        t, rss = best([tavorin, "A", "B"], root, runs, memory=True)
        report.timing("d", f"tavorin A B  ({n:,} entries)", t, rss)
        per_entry[n] = t / n
    ratio = per_entry[200_000] / per_entry[50_000]
    report.check("d", "time per entry, 200,000 / 50,000", ratio, "<= 1.3", ratio <= 1.3)


def case_deep(tavorin, scratch, runs, report):
    root = os.path.join(scratch, "deep")
    levels = 20_000
    print(f"generating a chain of {levels:,} directories on each side ...", file=sys.stderr, flush=True)
    gen_tree.deep(root, levels)
    t, rss = best([tavorin, "-r", "A", "B"], root, runs, memory=True)
    report.timing("e", f"tavorin -r A B  ({levels:,} levels)", t, rss)
    f, _ = best(["find", "A", "B", "-printf", "%s %T@\n"], root, runs)
    report.timing("e", "find A B -printf '%s %T@\\n'", f, None)
    report.check("e", "deep tavorin -r / find", t / f, "<= 2", t / f <= 2)
    # The scratch directory's removal cannot pass paths this long: take the chains down here.
    for side in ("A", "B"):
        gen_tree.remove_deep(os.path.join(root, side))


def case_command(tavorin, scratch, runs, report):
    root = os.path.join(scratch, "command")
    print("generating 10,000 files on each side ...", file=sys.stderr, flush=True)
    gen_tree.flat(root, 10_000)
    t, rss = best([tavorin, "-s", "-e", "true $1", "A", "B"], root, runs, memory=True)
    report.timing("f", "tavorin -s -e 'true $1' A B", t, rss)
    f, _ = best(["find", "A", "-type", "f", "-exec", "true", "{}", ";"], root, runs)
    report.timing("f", "find A -type f -exec true {} ;", f, None)
    report.check("f", "cost per command, tavorin / find", t / f, "<= 1.2", t / f <= 1.2)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("tavorin")
    ap.add_argument("scratch")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--cases", default="abcdefp")
    args = ap.parse_args()
    tavorin = os.path.abspath(args.tavorin)
    report = Report()
    if "a" in args.cases or "b" in args.cases or "p" in args.cases:
        case_tree(tavorin, args.scratch, args.runs, report, args.cases)
    if "c" in args.cases:
        case_big(tavorin, args.scratch, min(args.runs, 3), report)
    if "d" in args.cases:
        case_flat(tavorin, args.scratch, args.runs, report)
    if "e" in args.cases:
        case_deep(tavorin, args.scratch, args.runs, report)
    if "f" in args.cases:
        case_command(tavorin, args.scratch, args.runs, report)
    failed = report.print()
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
