"""Finds the first revision of a veltrix2 checkout that is slower than a good one.

    veltrix2-bisect GOOD BAD [--kernel WORD] [--source DIR] [--cmake-arg ARG]...
                    [--db PATH] [--runs N] [--min-time S] [--threshold PCT]

The revisions between GOOD and BAD (GOOD an ancestor of BAD) are taken in
an order that puts every revision after its parents. Each revision judged
is built in a git worktree of its own (Release, no tests, then the CMake
options given) and run against GOOD's build in rounds, interleaved: GOOD
first in even rounds, the revision first in odd ones, so both see the same
load on the machine. Each run's rates are read from the report it prints
(the lines every revision of veltrix2 prints), so revisions older than the
record or --kernel are judged the same way. The verdict is paired, as
veltrix2-compare gives it: the ratio of the revision's rate to GOOD's in
each round (the kernel named, or the composite score), their Hodges-Lehmann
estimate and its 95% signed-rank interval; the revision is slower when the
whole interval lies below 1 and the ratio is more than PCT percent below 1.
An interval needs six rounds.

BAD is judged first; when it is not slower there is "no slower revision".
Otherwise the range is halved until the first slower revision is the one
after the last revision that is not. A revision that does not build, or
whose run fails, is skipped and named, and the one nearest to it is tried
instead; when only skipped revisions are left between the two, they are
named as possibly the first. Worktrees and builds go into a temporary
folder that is removed at the end, whatever way it ends.
"""
import argparse
import math
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
from typing import Dict, List, NamedTuple, Optional, Sequence

from . import paired
from .executables import default_timeout, writes_records
from .frame import Failure, OneLineParser, one_line, run_tool, say, signal_name, write_out
from .kernels import COMPOSITE, KERNELS
from .programs import run_program
from .reading import MIB
from .report import report_rates

PROG = "veltrix2-bisect"
# The CMake options every build starts with; --cmake-arg adds to them (a
# later -D of the same name wins).
BASE_CMAKE_ARGS = ("-DCMAKE_BUILD_TYPE=Release", "-DVELTRIX2_TESTS=OFF")
# How long git, a configuration and a build may take.
GIT_TIMEOUT = 300.0
BUILD_TIMEOUT = 3600.0
THRESHOLD = 3.0
RUNS = 7
MIN_TIME = 0.5
# The most output a configuration or a build may write.
LOG_LIMIT = 64 * MIB


class Verdict(NamedTuple):
    """A revision judged against GOOD: the ratio of its rates to GOOD's
    (the Hodges-Lehmann estimate of the paired ratios), its interval, and
    slower or no change."""
    ratio: float
    low: float
    high: float
    verdict: str


def judge_rounds(base: Sequence[float], candidate: Sequence[float], threshold: float) -> Verdict:
    """The verdict of rates taken in rounds, BASE[i] and CANDIDATE[i] in
    round i, by paired.paired_verdict: slower when it says slower (the whole
    interval below 1) and the ratio is more than THRESHOLD percent below 1,
    else no change. ValueError when there are too few rounds with two rates
    for an interval."""
    v = paired.paired_verdict(base, candidate)
    if v.ratio is None or v.interval is None:
        raise ValueError(f"no paired verdict: {v.reason}")
    slower = v.verdict == "slower" and v.ratio < 1.0 - threshold / 100.0
    return Verdict(v.ratio, v.interval[0], v.interval[1], "slower" if slower else "no change")


def kernel_name(word: Optional[str]) -> str:
    """The report's name of the kernel WORD names (its name or its short
    name, in any case), COMPOSITE for none or "composite"."""
    if word is None or word.lower() == "composite":
        return COMPOSITE
    for k in KERNELS:
        if word.lower() in (k.name.lower(), k.sweep.lower()):
            return k.name
    raise Failure(f"no kernel {one_line(word)!r}: name one of "
                  + ", ".join(k.sweep for k in KERNELS) + " or composite")


class Git:
    """The git checkout at SOURCE."""

    def __init__(self, source: str) -> None:
        self.source = source

    def run(self, *args: str, check: bool = True) -> subprocess.CompletedProcess:  # type: ignore[type-arg]
        try:
            done = subprocess.run(["git", "-C", self.source, *args], stdin=subprocess.DEVNULL,
                                  capture_output=True, timeout=GIT_TIMEOUT)
        except FileNotFoundError:
            raise Failure("git is not installed") from None
        except (OSError, subprocess.TimeoutExpired) as e:
            raise Failure(f"git {args[0]} failed in {one_line(self.source)}: {e}") from None
        if check and done.returncode != 0:
            lines = done.stderr.decode("utf-8", "replace").strip().splitlines()
            raise Failure(f"git {args[0]} failed in {one_line(self.source)}: "
                          f"{one_line(lines[-1] if lines else 'status ' + str(done.returncode))}")
        return done

    def text(self, *args: str) -> str:
        return str(self.run(*args).stdout.decode("utf-8", "replace").strip())

    def commit(self, name: str) -> str:
        """The full hash of the commit NAME names; Failure when none."""
        done = self.run("rev-parse", "--verify", "--quiet", "--end-of-options", name + "^{commit}", check=False)
        if done.returncode != 0 or not name:
            raise Failure(f"{one_line(name)!r} names no commit in {one_line(self.source)}")
        return str(done.stdout.decode("ascii", "replace").strip())

    def is_ancestor(self, older: str, newer: str) -> bool:
        done = self.run("merge-base", "--is-ancestor", older, newer, check=False)
        if done.returncode not in (0, 1):
            raise Failure(f"git merge-base failed in {one_line(self.source)}")
        return done.returncode == 0

    def between(self, good: str, bad: str) -> List[str]:
        """The commits after GOOD up to BAD that descend from GOOD, parents
        before children."""
        return self.text("rev-list", "--topo-order", "--reverse", "--ancestry-path", f"{good}..{bad}").split()

    def describe(self, commit: str) -> str:
        """The short hash and subject of COMMIT."""
        return one_line(self.text("log", "-1", "--format=%h %s", commit), 100)


class Build(NamedTuple):
    """A revision built: its executable, or why there is none."""
    executable: Optional[str]
    problem: str


class Bisection:
    """What a bisection holds while it runs: the checkout, its folder of
    worktrees and builds, the options, the builds made and GOOD's."""

    def __init__(self, git: Git, folder: str, o: argparse.Namespace, kernel: str) -> None:
        self.git = git
        self.folder = folder
        self.o = o
        self.kernel = kernel
        self.builds: Dict[str, Build] = {}
        self.records: Dict[str, bool] = {}
        self.worktrees: List[str] = []
        self.timeout = default_timeout(o.min_time)
        self.con = None
        if o.db is not None:
            from .store import open_db
            self.con = open_db(o.db, create=True)

    def build(self, commit: str) -> Build:
        """COMMIT built in a worktree of its own (once)."""
        if commit in self.builds:
            return self.builds[commit]
        tree = os.path.join(self.folder, commit[:12])
        out = os.path.join(self.folder, commit[:12] + "-build")
        self.git.run("worktree", "add", "--detach", "--quiet", tree, commit)
        self.worktrees.append(tree)
        log = os.path.join(self.folder, commit[:12] + ".log")
        steps = [["cmake", "-S", tree, "-B", out, *BASE_CMAKE_ARGS, *self.o.cmake_arg],
                 ["cmake", "--build", out, "--target", "veltrix2", "-j", str(self.o.jobs)]]
        result = Build(os.path.join(out, "veltrix2"), "")
        for step in steps:
            problem = _logged(step, log)
            if problem:
                result = Build(None, problem)
                break
        if result.executable is not None and not os.access(result.executable, os.X_OK):
            result = Build(None, "the build made no veltrix2")
        self.builds[commit] = result
        return result

    def rates(self, commit: str, executable: str) -> float:
        """One run of EXECUTABLE (the build of COMMIT): the rate of the
        kernel judged, from its report; stored when --db is given and the
        build writes records."""
        args = [executable, repr(self.o.min_time)]
        record = None
        if self.con is not None and executable not in self.records:
            self.records[executable] = writes_records(executable, self.timeout)
        if self.con is not None and self.records[executable]:
            record = os.path.join(self.folder, "run.json")
            args += ["--json", record]
        status, out, err = run_program(args, self.timeout, MIB)
        if status < 0:
            raise Failure(f"died of {signal_name(-status)}")
        if status != 0:
            lines = [line for line in err.decode("utf-8", "replace").splitlines() if line.strip()]
            raise Failure(f"failed: {one_line(lines[-1] if lines else 'status ' + str(status))}")
        rate = report_rates(out.decode("utf-8", "replace"))[self.kernel]
        if record is not None:
            self.store(commit, record)
        return rate

    def store(self, commit: str, path: str) -> None:
        from .records import read_record, record_validator
        from .store import add_records
        assert self.con is not None and self.o.db is not None
        add_records(self.con, self.o.db, [(path, read_record(path, record_validator()))],
                    f"bisect-{commit[:12]}")
        os.unlink(path)

    def judge(self, good: str, commit: str) -> Verdict:
        """COMMIT against GOOD, in interleaved rounds; Failure when either
        cannot be built or run."""
        base = self.build(good)
        if base.executable is None:
            raise Failure(f"GOOD {self.git.describe(good)} does not build: {base.problem}")
        built = self.build(commit)
        if built.executable is None:
            raise Skip(f"does not build: {built.problem}")
        good_rates: List[float] = []
        rates: List[float] = []
        for round_ in range(self.o.runs):
            order = [(good, base.executable, good_rates), (commit, built.executable, rates)]
            for who, exe, into in (order if round_ % 2 == 0 else order[::-1]):
                try:
                    into.append(self.rates(who, exe))
                except Failure as e:
                    if who == good:
                        raise Failure(f"GOOD {self.git.describe(good)}: {e}") from None
                    raise Skip(f"its run {e}") from None
        try:
            return judge_rounds(good_rates, rates, self.o.threshold)
        except ValueError as e:
            raise Skip(str(e)) from None

    def clean(self) -> None:
        """Removes the worktrees and the folder; what cannot be removed is
        told, not fatal."""
        for tree in self.worktrees:
            self.git.run("worktree", "remove", "--force", tree, check=False)
        shutil.rmtree(self.folder, ignore_errors=True)
        self.git.run("worktree", "prune", check=False)
        if os.path.exists(self.folder):
            say(PROG, f"warning: could not remove {self.folder}")


class Skip(Exception):
    """A revision that cannot be judged, and why."""


def _logged(command: List[str], log: str) -> str:
    """Runs COMMAND as run_program does (a process group of its own, gone
    however this returns, a signal included) with its output appended to
    LOG; "" when it succeeds, else the first error its output names (a
    compiler's or CMake's), or its last line, or its status."""
    try:
        status, out, err = run_program(command, BUILD_TIMEOUT, LOG_LIMIT)
    except Failure as e:
        return str(e)
    with open(log, "ab") as f:
        f.write(out + err)
    if status == 0:
        return ""
    lines = [line.strip() for line in (out + err).decode("utf-8", "replace").splitlines() if line.strip()]
    errors = [line for line in lines if " error: " in line or line.startswith("CMake Error")]
    return one_line((errors or lines or [f"status {status}"])[0 if errors else -1], 160)


def verdict_text(v: Verdict, kernel: str, runs: int) -> str:
    return (f"{v.verdict}: {kernel} ratio {v.ratio:.3f} [{v.low:.3f}, {v.high:.3f}] to GOOD over {runs} rounds")


def repeat_text(o: argparse.Namespace, source: str, parent: str, commit: str, kernel: str) -> List[str]:
    """The commands that repeat the judgement of COMMIT against its parent."""
    extra = "".join(f" --cmake-arg {_quote(a)}" for a in o.cmake_arg)
    kernel_arg = "" if kernel == COMPOSITE else f" --kernel {_quote(o.kernel)}"
    db = f" --db {_quote(o.db)}" if o.db else ""
    lines = [f"  {PROG} {parent[:12]} {commit[:12]} --source {_quote(source)}{kernel_arg}{extra}{db}"
             f" --runs {o.runs} --min-time {o.min_time!r} --threshold {o.threshold:g}"]
    cmake = " ".join(list(BASE_CMAKE_ARGS) + [_quote(a) for a in o.cmake_arg])
    lines.append("  W=$(mktemp -d)")
    for name, rev in (("good", parent), ("slow", commit)):
        lines.append(f"  git -C {_quote(source)} worktree add --detach $W/{name} {rev[:12]}")
    lines.append(f"  for t in good slow; do cmake -S $W/$t -B $W/$t-build {cmake} && "
                 "cmake --build $W/$t-build --target veltrix2; done")
    lines.append(f"  veltrix2-compare --runs {max(o.runs, 5)} --min-time {o.min_time!r} "
                 "$W/good-build/veltrix2 $W/slow-build/veltrix2")
    return lines


def _quote(text: str) -> str:
    return shlex.quote(text)


def search(b: Bisection, good: str, bad: str, commits: List[str]) -> int:
    """The bisection of COMMITS (after GOOD, up to BAD), printing a line a
    revision judged and the outcome; its status."""
    o, kernel, git = b.o, b.kernel, b.git
    skipped: Dict[str, str] = {}
    verdicts: Dict[str, Verdict] = {}

    def judged(commit: str) -> Optional[Verdict]:
        try:
            v = b.judge(good, commit)
        except Skip as e:
            skipped[commit] = str(e)
            write_out(f"{git.describe(commit)}: skipped, {one_line(e)}\n")
            return None
        verdicts[commit] = v
        write_out(f"{git.describe(commit)}: {verdict_text(v, kernel, o.runs)}\n")
        return v

    write_out(f"{len(commits)} revisions after GOOD {git.describe(good)} up to BAD {git.describe(bad)}; "
              f"judging {kernel}, {o.runs} rounds of minimum time {o.min_time:g} s, slower past {o.threshold:g}%\n")
    last = judged(bad)
    if last is None:
        raise Failure(f"BAD {git.describe(bad)} cannot be judged ({skipped[bad]}): give a BAD that builds and runs")
    if last.verdict != "slower":
        write_out(f"no slower revision: BAD {git.describe(bad)} is not slower than GOOD "
                  f"(ratio {last.ratio:.3f} [{last.low:.3f}, {last.high:.3f}])\n")
        return 0
    lo, hi = -1, len(commits) - 1     # commits[lo] (GOOD at -1) is not slower, commits[hi] is
    while True:
        open_ = [i for i in range(lo + 1, hi) if commits[i] not in skipped]
        if not open_:
            break
        mid = (lo + hi) // 2
        i = min(open_, key=lambda k: (abs(k - mid), k))
        v = judged(commits[i])
        if v is None:
            continue
        if v.verdict == "slower":
            hi = i
        else:
            lo = i
    first = commits[hi]
    parent = good if lo < 0 else commits[lo]
    v = verdicts[first]
    unsure = [commits[i] for i in range(lo + 1, hi)]
    write_out(f"first slower revision: {git.describe(first)}\n"
              f"  {kernel} ratio {v.ratio:.3f} [{v.low:.3f}, {v.high:.3f}] to GOOD "
              f"({(v.ratio - 1.0) * 100.0:+.1f}%), the revision before it not slower\n")
    if unsure:
        write_out("  unless it is one of the skipped revisions before it: "
                  + ", ".join(git.describe(c) for c in unsure) + "\n")
    if skipped:
        write_out("skipped: " + "; ".join(f"{git.describe(c)} ({why})" for c, why in skipped.items()) + "\n")
    write_out("to repeat:\n" + "\n".join(repeat_text(o, git.source, parent, first, kernel)) + "\n")
    return 0


def joined(args: Sequence[str]) -> List[str]:
    """ARGS with each --cmake-arg joined to the word after it, which starts
    with a dash as CMake options do (-DNAME=VALUE) and would otherwise be
    taken for an option of this command."""
    out: List[str] = []
    i = 0
    while i < len(args):
        if args[i] == "--":
            out += args[i:]
            break
        if args[i] == "--cmake-arg" and i + 1 < len(args):
            out.append(f"--cmake-arg={args[i + 1]}")
            i += 2
            continue
        out.append(args[i])
        i += 1
    return out


def bisect_main() -> int:
    """The command line of veltrix2-bisect; its status."""
    doc = __doc__ or ""
    p = OneLineParser(prog=PROG, description=doc.split("\n\n")[0] + "\n\n" + doc.split("\n\n", 2)[2],
                      formatter_class=argparse.RawDescriptionHelpFormatter,
                      epilog="Exit status: 0 after the search (a first slower revision found, or none); 1 for "
                             "an error: GOOD not an ancestor of BAD, a revision git does not know, GOOD or BAD "
                             "that cannot be built or run, a database that cannot be written.")
    p.add_argument("good", metavar="GOOD", help="a revision that is not slow")
    p.add_argument("bad", metavar="BAD", help="a later revision that is slower")
    p.add_argument("--kernel", metavar="WORD", help="the kernel judged (FFT, SOR, MonteCarlo, Sparse, LU; "
                                                    "default the composite score)")
    p.add_argument("--source", metavar="DIR", default=".", help="the git checkout of veltrix2 (default .)")
    p.add_argument("--cmake-arg", metavar="ARG", action="append", default=[],
                   help="an option for CMake when configuring each revision (repeated)")
    p.add_argument("--db", metavar="PATH", help="store the records of the runs in this results database")
    p.add_argument("--runs", type=int, default=RUNS, metavar="N", help=f"rounds per revision judged (default {RUNS})")
    p.add_argument("--min-time", type=float, default=MIN_TIME, metavar="SECONDS",
                   help=f"minimum time passed to every run (default {MIN_TIME})")
    p.add_argument("--threshold", type=float, default=THRESHOLD, metavar="PCT",
                   help=f"how much slower a slower revision is at least (default {THRESHOLD:g}%%)")
    p.add_argument("--jobs", type=int, default=min(4, os.cpu_count() or 1), metavar="N",
                   help="compile jobs for each build (default the processors, at most 4)")
    o = p.parse_args(joined(sys.argv[1:]))
    if o.runs < paired.min_pairs():
        p.error(f"--runs must be at least {paired.min_pairs()} (the fewest rounds of a paired interval)")
    if not (math.isfinite(o.min_time) and o.min_time >= 0):
        p.error("--min-time must be a finite number of seconds, 0 or more")
    if not (math.isfinite(o.threshold) and o.threshold >= 0):
        p.error("--threshold takes a percentage of 0 or more")
    if o.jobs < 1:
        p.error("--jobs must be at least 1")
    kernel = kernel_name(o.kernel)
    source = os.path.abspath(o.source)
    git = Git(source)
    top = git.run("rev-parse", "--show-toplevel", check=False)
    if top.returncode != 0:
        raise Failure(f"{one_line(o.source)} is not a git checkout")
    good, bad = git.commit(o.good), git.commit(o.bad)
    if good == bad or not git.is_ancestor(good, bad):
        raise Failure(f"GOOD {git.describe(good)} is not an ancestor of BAD {git.describe(bad)}")
    commits = git.between(good, bad)
    folder = tempfile.mkdtemp(prefix="veltrix2-bisect.")
    # What it runs keeps its temporary files in the folder too, so that a
    # build killed midway leaves none of them behind.
    scratch = os.path.join(folder, "tmp")
    os.mkdir(scratch)
    os.environ["TMPDIR"] = scratch
    b: Optional[Bisection] = None
    try:
        b = Bisection(git, folder, o, kernel)
        return search(b, good, bad, commits)
    finally:
        if b is not None:
            b.clean()
        else:
            shutil.rmtree(folder, ignore_errors=True)


def main() -> None:
    """veltrix2-bisect in its frame: failures and signals as one line."""
    run_tool(PROG, bisect_main)

