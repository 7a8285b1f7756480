#!/usr/bin/python3
"""How often the change-point detector finds a step in a history of runs, and
how often it raises a false alarm.

    bench/history_power.py [--quick] [--histories N] [--step-free N] [--jobs J]
                           [--threshold X] [--window N] [--update FILE]

Makes synthetic histories of 50 runs of one rate, run i being
    level_i * (1 + cv * e_i),  e_i standard normal,
with level 1000 before run 30 (counting from 0) and 1000 * (1 - step) from
run 30 on, for steps of 1, 2, 5 and 10 % and coefficients of variation of 0.5,
1 and 3 %, and step-free histories at each CV. In the histories "with
outliers", each run is besides slower by a factor 1 - u, u uniform between
10 and 30 % (a run shared with another job), independently with a
probability drawn for each history uniformly between 2 and 5 %. Every history has its own seed, so the figures do not depend on --jobs.

The detector runs as CI would run `veltrix2-results history
--fail-on-regression X --window N` after every new run: on every prefix of the
history. An alarm is raised on a prefix of n runs when its newest change point
is a slowdown of more than X % (default 0) whose first run after it is one of
the last N runs (default 10). A step is found within k runs when an alarm is
raised on one of the prefixes that end 1 to k runs after the step (n = 31 ..
30 + k). A false alarm is a step-free history in which any prefix (n = 2 ..
50) raises an alarm.

Beside the detector, an oracle that knows the noise: it knows the standard
deviation sigma = cv * 1000 and which runs are outliers (and leaves them
out), and on every prefix tests every split whose later side is one of the
last N runs with the one-sided z statistic
    (mean before - mean after) / (sigma sqrt(1/n_before + 1/n_after)),
alarming when it passes c; c is the 99th percentile of its largest value
over the prefixes of step-free normal histories (simulated here), so that
it raises 1 false alarm per 100 step-free histories.

Prints the tables in Markdown; --update FILE replaces the text between the
lines "<!-- power table -->" and "<!-- end of power table -->" of FILE with
them, and for a manual page (a FILE whose name ends in .1) the text between
the lines '.\\" power table' and '.\\" end of power table' with them in roff;
--update may be given more than once. Intervals are exact binomial (Clopper-Pearson) 95 % intervals. The
seconds it took and those of the detector on a series of 2000 runs go to
standard error.

Last, how often the alarm goes in a long history: step-free histories of
500 runs at 1 % CV, with and without outliers, checked after every run; the
alarms started (on a run whose predecessor raised none) per 1000 runs
checked, with exact Poisson 95 % intervals.

--quick runs 40 histories with a step and 100 without per cell and one long
one of each kind, for a test.
"""
import argparse
import math
import multiprocessing
import os
import signal
import sys
import tempfile
import time
import warnings
from typing import Dict, List, NoReturn, Optional, Sequence, Tuple

import numpy as np
from numpy.typing import NDArray
from scipy import stats

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "tools"))
from veltrix2 import changepoints  # noqa: E402

RUNS = 50
STEP_AT = 30
STEPS = (0.01, 0.02, 0.05, 0.10)
CVS = (0.005, 0.01, 0.03)
OUTLIER_RATE = (0.02, 0.05)
OUTLIER_SLOWNESS = (0.10, 0.30)
LEVEL = 1000.0
LONG_RUNS = 500
# A store's history of one build: the shortest that "history" reports on
# whole as well as after every run.
STORE_RUNS = 176
LONG_CV = 0.01
SEED = 20260042
BEGIN, END = "<!-- power table -->", "<!-- end of power table -->"
# The same lines in a manual page, where the tables go in roff.
ROFF_BEGIN, ROFF_END = '.\\" power table', '.\\" end of power table'

Vector = NDArray[np.float64]


class Options:
    """What a worker needs to judge a history."""

    def __init__(self, threshold: float, window: int, alpha: float, min_runs: int,
                 outlier_limit: float, min_step: float = changepoints.MIN_STEP) -> None:
        self.threshold = threshold
        self.window = window
        self.alpha = alpha
        self.min_runs = min_runs
        self.outlier_limit = outlier_limit
        self.min_step = min_step


def history(cell: int, index: int, step: float, cv: float,
            outliers: bool) -> Tuple[Vector, NDArray[np.bool_]]:
    """History INDEX of cell CELL: its values and which runs are outliers."""
    rng = np.random.default_rng([SEED, cell, index])
    level = np.full(RUNS, LEVEL)
    level[STEP_AT:] *= 1.0 - step
    values = level * (1.0 + cv * rng.standard_normal(RUNS))
    slow = np.zeros(RUNS, dtype=bool)
    if outliers:
        slow = rng.random(RUNS) < rng.uniform(*OUTLIER_RATE)
        values[slow] *= 1.0 - rng.uniform(*OUTLIER_SLOWNESS, size=int(slow.sum()))
    return values, slow


def first_alarm(values: Vector, prefixes: range, o: Options) -> Tuple[int, int]:
    """The first prefix length of PREFIXES on which the detector alarms and
    the first run after its newest change point, or (0, -1)."""
    for n in prefixes:
        found = changepoints.detect(values[:n], alpha=o.alpha, min_runs=o.min_runs,
                                    outlier_limit=o.outlier_limit, min_step=o.min_step)
        point = changepoints.regression(found, n, o.threshold, o.window)
        if point is not None:
            return n, point.after
    return 0, -1


def oracle_scores(values: Vector, slow: NDArray[np.bool_], sigma: float,
                  prefixes: range, window: int) -> Vector:
    """The oracle's largest z on each prefix of PREFIXES (-inf where it has
    nothing to test)."""
    keep = ~slow
    s = np.concatenate([[0.0], np.cumsum(np.where(keep, values, 0.0))])
    c = np.concatenate([[0], np.cumsum(keep)])
    best = np.full(len(prefixes), -np.inf)
    for j, n in enumerate(prefixes):
        i = np.arange(max(1, n - window), n)
        nb, na = c[i], c[n] - c[i]
        ok = (nb > 0) & (na > 0)
        if not ok.any():
            continue
        i, nb, na = i[ok], nb[ok], na[ok]
        z = (s[i] / nb - (s[n] - s[i]) / na) / (sigma * np.sqrt(1.0 / nb + 1.0 / na))
        best[j] = float(np.max(z))
    return best


def oracle_critical(count: int, window: int) -> float:
    """The oracle's critical value: the 99th percentile of the largest z of
    COUNT step-free normal histories (sigma 1) over their prefixes."""
    rng = np.random.default_rng([SEED, 9999])
    y = rng.standard_normal((count, RUNS))
    s = np.concatenate([np.zeros((count, 1)), np.cumsum(y, axis=1)], axis=1)
    best = np.full(count, -np.inf)
    for n in range(2, RUNS + 1):
        for i in range(max(1, n - window), n):
            z = (s[:, i] / i - (s[:, n] - s[:, i]) / (n - i)) / np.sqrt(1.0 / i + 1.0 / (n - i))
            best = np.maximum(best, z)
    return float(np.quantile(best, 0.99))


Job = Tuple[int, float, float, bool, int, int, Options, float]
# Per cell (step, cv, outliers), per history: the detector's first alarming
# prefix (0 for none), the first run after its change point, the oracle's
# first alarming prefix (0 for none).
Results = Dict[Tuple[float, float, bool], List[Tuple[int, int, int]]]


def work(job: Job) -> List[Tuple[int, int, int]]:
    """For histories [start, stop) of a cell, what Results holds."""
    cell, step, cv, outliers, start, stop, o, critical = job
    prefixes = range(STEP_AT + 1, STEP_AT + 11) if step > 0 else range(2, RUNS + 1)
    out = []
    for index in range(start, stop):
        values, slow = history(cell, index, step, cv, outliers)
        n, after = first_alarm(values, prefixes, o)
        z = oracle_scores(values, slow, cv * LEVEL, prefixes, o.window)
        hits = np.flatnonzero(z > critical)
        out.append((n, after, prefixes[int(hits[0])] if len(hits) else 0))
    return out


LongJob = Tuple[bool, int, int, Options]
# Per long history: the prefixes on which an alarm starts, and the change
# points that detect reports over its first STORE_RUNS runs and over all.
Long = Tuple[List[int], int, int]


def long_work(job: LongJob) -> List[Long]:
    """For long step-free histories [start, stop) at 1 % CV: the prefixes
    on which an alarm starts (one that the prefix before did not raise), and
    how many change points the first STORE_RUNS runs and all the runs show."""
    outliers, start, stop, o = job
    out = []
    for index in range(start, stop):
        rng = np.random.default_rng([SEED, 8888, int(outliers), index])
        values = LEVEL * (1.0 + LONG_CV * rng.standard_normal(LONG_RUNS))
        if outliers:
            slow = rng.random(LONG_RUNS) < rng.uniform(*OUTLIER_RATE)
            values[slow] *= 1.0 - rng.uniform(*OUTLIER_SLOWNESS, size=int(slow.sum()))
        starts, before, store = [], False, 0
        for n in range(2, LONG_RUNS + 1):
            found = changepoints.detect(values[:n], alpha=o.alpha, min_runs=o.min_runs,
                                        outlier_limit=o.outlier_limit, min_step=o.min_step)
            now = changepoints.regression(found, n, o.threshold, o.window) is not None
            if now and not before:
                starts.append(n)
            before = now
            if n == STORE_RUNS:
                store = len(found.points)
        out.append((starts, store, len(found.points)))
    return out


def interval(hits: int, count: int) -> Tuple[float, float]:
    """The exact binomial 95 % interval of a proportion, in percent."""
    # SciPy's binomial warns of a division by zero at 0 or COUNT hits,
    # where the exact interval is right all the same.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        ci = stats.binomtest(hits, count).proportion_ci(0.95, method="exact")
    return 100.0 * ci.low, 100.0 * ci.high


def percent(hits: int, count: int) -> str:
    low, high = interval(hits, count)
    return f"{100.0 * hits / count:.1f} [{low:.1f}, {high:.1f}]"


def rate(events: int, runs: int) -> str:
    """Events per 1000 runs with an exact Poisson 95 % interval."""
    low = stats.chi2.ppf(0.025, 2 * events) / 2.0 if events else 0.0
    high = stats.chi2.ppf(0.975, 2 * events + 2) / 2.0
    return f"{1000.0 * events / runs:.2f} [{1000.0 * low / runs:.2f}, {1000.0 * high / runs:.2f}]"


# A part of the tables' text: a paragraph, or a table: its headings, the
# columns aligned right, its rows, and for a manual page of 80 columns its
# shorter headings and the columns shown without their intervals.
Block = Tuple[str, List[str], List[int], List[List[str]], List[str], List[int]]


def paragraph(text: str) -> Block:
    return (text, [], [], [], [], [])


def blocks(results: Results, long: Dict[bool, List[Long]], o: Options, critical: float,
           histories: int, step_free: int) -> List[Block]:
    """The tables of RESULTS and LONG, each after the paragraph that says
    what it holds."""
    out = [paragraph(
        f"Detector: level {o.alpha:g} a test, splits with {o.min_runs} runs a side or more, "
        f"outliers beyond {o.outlier_limit:g} noise units of a difference, no change smaller than "
        f"{100 * o.min_step:g} %; an alarm is a slowdown "
        f"of more than {o.threshold:g} % whose change point is within the last {o.window} runs. "
        f"Oracle: known noise and outliers, critical z {critical:.2f}."), paragraph(
        f"Steps at run {STEP_AT}, {histories} histories each: found within 5 and within 10 runs "
        "after the step (% of histories, 95 % interval); where the first alarm puts the step "
        "(% of the found at run 30 exactly and within 2 runs of it); the oracle's figures.")]
    rows: List[List[str]] = []
    for outliers in (False, True):
        for cv in CVS:
            for step in STEPS:
                cell = results[(step, cv, outliers)]
                found5 = sum(1 for n, _, _ in cell if 0 < n <= STEP_AT + 5)
                found10 = sum(1 for n, _, _ in cell if n > 0)
                at = [after for n, after, _ in cell if n > 0]
                exact = sum(1 for a in at if a == STEP_AT)
                near = sum(1 for a in at if abs(a - STEP_AT) <= 2)
                o5 = sum(1 for _, _, m in cell if 0 < m <= STEP_AT + 5)
                o10 = sum(1 for _, _, m in cell if m > 0)
                where = ([f"{100.0 * exact / len(at):.0f}", f"{100.0 * near / len(at):.0f}"]
                         if at else ["-", "-"])
                rows.append([f"{'outliers' if outliers else 'normal'}", f"{100 * cv:g}", f"{100 * step:g}",
                             percent(found5, len(cell)), percent(found10, len(cell)), *where,
                             f"{100.0 * o5 / len(cell):.1f}", f"{100.0 * o10 / len(cell):.1f}"])
    out.append(("", ["noise", "CV %", "step %", "within 5", "within 10", "at 30", "30 ± 2", "oracle 5",
                     "oracle 10"], [1, 2, 3, 4, 5, 6, 7, 8], rows,
                ["noise", "CV%", "step%", "in 5", "in 10", "at 30", "±2", "or. 5", "or. 10"], [3]))
    out.append(paragraph(
        f"False alarms per 100 step-free histories of {RUNS} runs ({step_free} histories each, "
        "95 % interval), the detector run on every prefix:"))
    rows = []
    for outliers in (False, True):
        for cv in CVS:
            cell = results[(0.0, cv, outliers)]
            alarms = sum(1 for n, _, _ in cell if n > 0)
            oracle = sum(1 for _, _, m in cell if m > 0)
            rows.append([f"{'outliers' if outliers else 'normal'}", f"{100 * cv:g}",
                         percent(alarms, len(cell)), percent(oracle, len(cell))])
    out.append(("", ["noise", "CV %", "false alarms", "oracle"], [1, 2, 3], rows,
                ["noise", "CV%", "false alarms", "oracle"], []))
    if not long[False]:
        return out
    out.append(paragraph(
        f"Long step-free histories of {LONG_RUNS} runs at {100 * LONG_CV:g} % CV ({len(long[False])} "
        "each), checked after every run: alarms started (by a run whose predecessor raised none) "
        f"per 1000 runs checked, 95 % interval, over all runs and over runs 101 to {LONG_RUNS}; and "
        f"the histories (%, 95 % interval) in which history, run once over the first {STORE_RUNS} "
        f"runs and over all {LONG_RUNS}, reports a change point:"))
    rows = []
    for outliers in (False, True):
        kind = long[outliers]
        every = sum(len(s) for s, _, _ in kind)
        late = sum(1 for s, _, _ in kind for n in s if n > 100)
        rows.append([f"{'outliers' if outliers else 'normal'}", rate(every, len(kind) * (LONG_RUNS - 1)),
                     rate(late, len(kind) * (LONG_RUNS - 100)),
                     percent(sum(1 for _, store, _ in kind if store), len(kind)),
                     percent(sum(1 for _, _, whole in kind if whole), len(kind))])
    out.append(("", ["noise", "all runs", "runs 101 on", f"{STORE_RUNS} runs", f"{LONG_RUNS} runs"],
                [1, 2, 3, 4], rows,
                ["noise", "all runs", "101 on", str(STORE_RUNS), str(LONG_RUNS)], [1, 2, 3, 4]))
    return out


def markdown(parts: List[Block]) -> str:
    """The blocks in Markdown, a blank line between them."""
    lines: List[str] = []
    for text, head, right, rows, _, _ in parts:
        if lines:
            lines.append("")
        if not head:
            lines.append(text)
            continue
        lines.append("| " + " | ".join(head) + " |")
        lines.append("| " + " | ".join("---:" if i in right else "---" for i in range(len(head))) + " |")
        lines += ["| " + " | ".join(row) + " |" for row in rows]
    return "\n".join(lines) + "\n"


def roff_text(text: str) -> str:
    """TEXT made safe in a roff line: backslashes and minus signs escaped,
    no control word at its start."""
    text = text.replace("\\", "\\e").replace("-", "\\-").replace("±", "\\(+-")
    return "\\&" + text if text.startswith((".", "'")) else text


def roff(parts: List[Block]) -> str:
    """The blocks for a manual page: paragraphs as text, each table as
    columns of fixed width in a block without filling."""
    lines: List[str] = []
    for text, _, right, full, head, brief in parts:
        if not head:
            lines += [".PP", roff_text(text)]
            continue
        rows = [[c.split(" [")[0] if i in brief else c.replace(", ", ",") for i, c in enumerate(r)]
                for r in full]
        widths = [max(len(r[i]) for r in [head] + rows) for i in range(len(head))]
        # Two spaces between columns where the page's 73 columns (80 less
        # the indent) have room for them, else one.
        gap = "  " if sum(widths) + 2 * (len(widths) - 1) <= 73 else " "
        lines += [".PP", ".nf", ".ft CR"]
        for r in [head] + rows:
            cells = [c.rjust(w) if i in right else c.ljust(w) for i, (c, w) in enumerate(zip(r, widths))]
            lines.append(roff_text(gap.join(cells).rstrip()))
        lines += [".ft R", ".fi"]
    return "\n".join(lines) + "\n"


def tables(results: Results, long: Dict[bool, List[Long]], o: Options, critical: float,
           histories: int, step_free: int) -> str:
    """The tables of RESULTS and LONG in Markdown."""
    return markdown(blocks(results, long, o, critical, histories, step_free))


class Failure(Exception):
    """A problem told in one line, as the rest of a line after the name."""


def markers(path: str) -> Tuple[str, str]:
    """The lines between which the tables go in the file at PATH: those of
    a manual page for a name ending in .1, else those of Markdown."""
    return (ROFF_BEGIN, ROFF_END) if path.endswith(".1") else (BEGIN, END)


def read_document(path: str) -> Tuple[str, str]:
    """The text of the file at PATH up to and including its first marker
    line, and from its second on (see markers)."""
    begin_line, end_line = markers(path)
    try:
        with open(path, encoding="utf-8") as f:
            old = f.read()
    except (OSError, UnicodeDecodeError) as e:
        raise Failure(f"cannot read {path}: {getattr(e, 'strerror', None) or e}") from None
    begin, end = old.find("\n" + begin_line + "\n"), old.find("\n" + end_line + "\n")
    if begin < 0 or end < begin:
        raise Failure(f"{path} has no line {begin_line} followed by a line {end_line}")
    return old[:begin + len(begin_line) + 2], old[end + 1:]


def write_document(path: str, head: str, text: str, tail: str) -> None:
    """HEAD, TEXT and TAIL into the file at PATH, through a new temporary
    file beside it renamed over it, so that PATH is whole, old or new."""
    temporary = ""
    try:
        fd, temporary = tempfile.mkstemp(dir=os.path.dirname(os.path.abspath(path)),
                                         prefix=os.path.basename(path) + ".", suffix=".new")
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            f.write(head + text + tail)
        os.replace(temporary, path)
    except OSError as e:
        try:
            if temporary:
                os.unlink(temporary)
        except OSError:
            pass
        raise Failure(f"cannot write {path}: {e.strerror or e}") from None


def give_up(message: str, status: int) -> NoReturn:
    """Ends with MESSAGE as one line on standard error, standard output
    closed quietly (what it still holds is lost)."""
    sys.stderr.write(f"history_power.py: {message}\n")
    try:
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, 1)
    except OSError:
        pass
    os._exit(status)


class Parser(argparse.ArgumentParser):
    def error(self, message: str) -> NoReturn:
        self.exit(2, f"history_power.py: {message}\n")


def measure(histories: int, step_free: int, long_histories: int, jobs: int, o: Options,
            oracle_histories: int) -> Tuple[Results, Dict[bool, List[Long]], float]:
    """Every cell's histories judged: per cell (step, cv, outliers), per
    history, what work returns; per kind of noise (with outliers or not),
    per long history, what long_work returns; and the oracle's critical
    value."""
    critical = oracle_critical(oracle_histories, o.window)
    cells: List[Tuple[float, float, bool]] = []
    for outliers in (False, True):
        for cv in CVS:
            for step in (0.0,) + STEPS:
                cells.append((step, cv, outliers))
    todo: List[Job] = []
    for cell, (step, cv, outliers) in enumerate(cells):
        count = step_free if step == 0.0 else histories
        chunk = max(1, count // (4 * jobs))
        for first in range(0, count, chunk):
            todo.append((cell, step, cv, outliers, first, min(count, first + chunk), o, critical))
    long_todo: List[LongJob] = [(outliers, first, min(long_histories, first + 1), o)
                                for outliers in (False, True) for first in range(long_histories)]
    results: Results = {c: [] for c in cells}
    if jobs > 1:
        with multiprocessing.Pool(jobs, initializer=signal.signal,
                                  initargs=(signal.SIGINT, signal.SIG_IGN)) as pool:
            long_done = pool.map(long_work, long_todo)
            done = pool.map(work, todo)
    else:
        long_done = [long_work(job) for job in long_todo]
        done = [work(job) for job in todo]
    for job, rows in zip(todo, done):
        results[(job[1], job[2], job[3])] += rows
    long: Dict[bool, List[Long]] = {False: [], True: []}
    for long_job, starts in zip(long_todo, long_done):
        long[long_job[0]] += starts
    return results, long, critical


def timing(runs: int) -> float:
    """The seconds detect takes on a series of RUNS runs with a step in
    every 200 and outliers (the best of three)."""
    rng = np.random.default_rng([SEED, 7777])
    level = LEVEL * np.repeat(1.0 + 0.03 * (np.arange(runs // 200 + 1) % 2), 200)[:runs]
    values = level * (1.0 + 0.01 * rng.standard_normal(runs))
    slow = rng.random(runs) < 0.03
    values[slow] *= 0.8
    best = math.inf
    for _ in range(3):
        start = time.perf_counter()
        changepoints.detect(values)
        best = min(best, time.perf_counter() - start)
    return best


def main(argv: Optional[Sequence[str]] = None) -> None:
    p = Parser(description=(__doc__ or "").split("\n\n")[0])
    p.add_argument("--quick", action="store_true",
                   help="few histories (40 with a step, 100 without), for a test")
    p.add_argument("--histories", type=int, default=2000, help="histories with a step, per cell")
    p.add_argument("--step-free", type=int, default=10000, help="step-free histories, per cell")
    p.add_argument("--long-histories", type=int, default=100,
                   help=f"step-free histories of {LONG_RUNS} runs, per kind of noise")
    p.add_argument("--oracle-histories", type=int, default=200000,
                   help="step-free histories that set the oracle's critical value")
    p.add_argument("--jobs", type=int, default=min(4, os.cpu_count() or 1))
    p.add_argument("--threshold", type=float, default=0.0, help="the alarm's slowdown, percent")
    p.add_argument("--window", type=int, default=10, help="the alarm's window, runs")
    p.add_argument("--alpha", type=float, default=changepoints.ALPHA)
    p.add_argument("--min-runs", type=int, default=changepoints.MIN_RUNS)
    p.add_argument("--outlier-limit", type=float, default=changepoints.OUTLIER_LIMIT)
    p.add_argument("--min-step", type=float, default=changepoints.MIN_STEP,
                   help="the smallest change that counts, a fraction of the rate")
    p.add_argument("--update", metavar="FILE", action="append", default=[],
                   help="put the tables into FILE between its markers, in roff for a manual page "
                        "(FILE.1); repeated for several files")
    a = p.parse_args(argv)
    histories, step_free, oracle_histories = a.histories, a.step_free, a.oracle_histories
    long_histories = a.long_histories
    if a.quick:
        histories, step_free, oracle_histories, long_histories = 40, 100, 20000, 1
    if min(histories, step_free, oracle_histories, a.jobs, a.window) < 1 or long_histories < 0:
        p.error("counts, jobs and the window must be at least 1 (long histories at least 0)")
    if not math.isfinite(a.threshold):
        p.error("the threshold must be a number")
    try:
        changepoints.detect([1.0] * 3, alpha=a.alpha, min_runs=a.min_runs, outlier_limit=a.outlier_limit,
                            min_step=a.min_step)
    except ValueError as e:
        p.error(str(e))
    o = Options(a.threshold, a.window, a.alpha, a.min_runs, a.outlier_limit, a.min_step)
    try:
        documents = [(path, read_document(path)) for path in a.update]
        if sys.stdout is None:
            raise Failure("standard output is closed")
        start = time.perf_counter()
        results, long, critical = measure(histories, step_free, long_histories, a.jobs, o,
                                          oracle_histories)
        parts = blocks(results, long, o, critical, histories, step_free)
        text = markdown(parts)
        seconds = time.perf_counter() - start
        sys.stdout.write(text)
        sys.stdout.flush()
        print(f"{seconds:.0f} s with {a.jobs} processes; detect on 2000 runs: "
              f"{1000.0 * timing(2000):.0f} ms", file=sys.stderr)
        for path, (head, tail) in documents:
            if path.endswith(".1"):
                write_document(path, head, roff(parts), tail)
            else:
                write_document(path, head, "\n" + text + "\n", tail)
    except Failure as e:
        give_up(str(e), 1)
    except BrokenPipeError:
        give_up("standard output is closed", 1)
    except OSError as e:
        give_up(f"cannot write the tables: {e.strerror or e}", 1)
    except KeyboardInterrupt:
        give_up("interrupted", 130)


if __name__ == "__main__":
    main()
