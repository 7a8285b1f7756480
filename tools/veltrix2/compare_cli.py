"""Runs veltrix2 executables interleaved and compares their kernel rates.

    veltrix2-compare [options] BASE OTHER [OTHER ...]

Each round runs every executable once, one after the other, so all of them
see the same load on the machine; the order turns by one each round, so no
executable always runs first or always follows the same one. For each kernel
and the composite score it prints every executable's median Mflops with the
spread of its runs (min-max), the ratio of its median to the first
executable's, and the paired ratio: the median over the rounds of its rate
divided by the first executable's rate in the same round. Runs of one round
are seconds apart and share the machine's state, so on a machine whose speed
drifts or jumps between states the paired ratio is the steadier. Pin the
runs to one idle core for numbers worth keeping (taskset -c N, with N a
processor of your machine that nothing else uses).

After the table, on standard error, a verdict for each kernel and the
composite of every executable against the first, from the rounds' paired
ratios (veltrix2.paired: the Hodges-Lehmann estimate with the interval of
Wilcoxon's signed-rank test, every row together at 95%), and a warning for
each way an executable's runs had other conditions than the first's
(veltrix2.conditions). With --db every run's record is stored, tagged with
its executable's --tag, and the rounds' pairing with it, so that
veltrix2-results compare judges the same runs in pairs. --fail-if-slower
PCT exits with status 2 when a kernel is slower with the whole of its
interval more than PCT percent below 1 under the same conditions.

The rates come from each run's own record (veltrix2 --json) where the
executable writes one, else from its report. The warnings the runs gave
(rates that are not precise, a processor shared with another program) follow
the comparison on standard error, each with the executable and how many of
its runs gave it.

An executable named without a slash is looked up in PATH, as a shell would;
the comparison names the file it ran. The same file may be named twice (to
see the spread of a build against itself): every place in the list is an
executable of its own.
"""
import argparse
import math
import os
import statistics
import sys
import tempfile
from typing import Any, Sequence

from . import conditions, paired
from .executables import Run, default_timeout, resolve, run_once, writes_records
from .formats import interval_text, p_text
from .frame import COMPARE as PROG
from .frame import ENDING_SIGNALS, Failure, OneLineParser, one_line, run_tool, say, write_out
from .kernels import COMPOSITE, ROWS
from .rounds import RoundRun, store_comparison

Rates = dict[str, float]


def warnings_text(warnings: Sequence[Sequence[Sequence[str]]], rounds: int) -> str:
    """The warnings the runs gave, once each, with the executable and the
    number of its runs that gave it: a comparison of rates that are not
    precise, or were measured on a shared processor, should say so.
    WARNINGS[i] holds, run by run, the warnings of executable i."""
    lines = []
    for i, given in enumerate(warnings):
        seen: dict[str, int] = {}
        for run in given:
            for w in dict.fromkeys(run):
                seen[w] = seen.get(w, 0) + 1
        for w, count in seen.items():
            lines.append(f"{PROG}: [{i + 1}] in {count} of {rounds} runs: {w}")
    return "".join(line + "\n" for line in lines)


def table(paths: Sequence[str], names: Sequence[str], runs: Sequence[Sequence[Rates]],
          o: argparse.Namespace) -> str:
    """The comparison's text: RUNS[i] holds the rates of each run of
    PATHS[i], in round order."""
    lines = [f"{o.runs} rounds, {'-large, ' if o.large else ''}minimum time {o.min_time} s; ratios to the first"]
    for i, (path, name) in enumerate(zip(paths, names)):
        lines.append(f"  [{i + 1}] {path}" + (f" (named {one_line(name)})" if name != path else ""))
    lines.append(f"{'kernel':16}" + "".join(
        f" {'[' + str(i + 1) + '] median (min-max)':>26} {'ratio':>6} {'paired':>6}" for i in range(len(paths))))
    first = runs[0]
    for kernel in ROWS:
        base = statistics.median(r[kernel] for r in first)
        row = f"{kernel:16}"
        for own in runs:
            values = [r[kernel] for r in own]
            med = statistics.median(values)
            spread = f"{med:.2f} ({min(values):.2f}-{max(values):.2f})"
            # A rate of 0 in the first executable (a report of 0.00) has no ratio.
            if base > 0 and all(b[kernel] > 0 for b in first):
                ratio = statistics.median(v / b[kernel] for v, b in zip(values, first))
                row += f" {spread:>26} {med / base:6.3f} {ratio:6.3f}"
            else:
                row += f" {spread:>26} {'-':>6} {'-':>6}"
        lines.append(row)
    return "\n".join(lines) + "\n"


def verdicts(runs: Sequence[Sequence[Rates]]) -> dict[tuple[int, str], paired.PairedVerdict]:
    """The paired verdict of every executable after the first against the
    first, kernel by kernel and for the composite, all of them one family:
    {(executable, kernel): verdict}."""
    alpha = paired.family_alpha(len(ROWS) * (len(runs) - 1))
    return {(i, kernel): paired.paired_verdict([r[kernel] for r in runs[0]], [r[kernel] for r in own], alpha)
            for i, own in enumerate(runs) if i > 0 for kernel in ROWS}


def verdicts_text(found: dict[tuple[int, str], paired.PairedVerdict], rounds: int, others: int) -> str:
    """The verdicts as lines of standard error."""
    confidence = f"{(1 - paired.ALPHA) * 100:g}%"
    lines = [f"{PROG}: verdicts against [1] from the {rounds} rounds' paired ratios, the "
             f"{len(ROWS) * others} rows together at {confidence} (each at 1 - {paired.ALPHA:g}/{len(ROWS) * others}):"]
    for (i, kernel), v in found.items():
        why = f" ({v.reason})" if v.reason else ""
        ratio = "-" if v.ratio is None else f"{v.ratio:.3f}"
        lines.append(f"{PROG}: [{i + 1}] {kernel:16} {v.verdict + why:24} {ratio:>6} "
                     f"{interval_text(v.interval):>13} p {p_text(v.p)}")
    return "".join(line + "\n" for line in lines)


def fail_if_slower(found: dict[tuple[int, str], paired.PairedVerdict], differences: dict[int, list[str]],
                   percent: float) -> int:
    """The status of --fail-if-slower PERCENT, its reasons told: 2 when a
    kernel of an executable is slower with the whole of its interval more
    than PERCENT below the first's and that executable's runs and the
    first's had the same conditions; otherwise 0, with a line saying why it
    is unsure when the conditions differ or the pairs are too few."""
    limit = 1 - percent / 100
    kernels = {key: v for key, v in found.items() if key[1] != COMPOSITE}
    slow = [(i, k, v) for (i, k), v in kernels.items()
            if v.verdict == "slower" and v.interval is not None and v.interval[1] < limit]
    question = f"unsure whether a kernel is slower by more than {percent:g}%"
    sure = [(i, k, v) for i, k, v in slow if not differences.get(i)]
    if sure:
        say(PROG, f"slower by more than {percent:g}%: " + ", ".join(
            f"[{i + 1}] {k} ({(1 - (v.ratio or 1)) * 100:.1f}%, at least {(1 - v.interval[1]) * 100:.1f}%)"
            for i, k, v in sure if v.interval is not None))
        return 2
    differ = [f"[{i + 1}]" for i in sorted(differences) if differences[i]]
    if differ:
        say(PROG, f"{question}: the conditions of {', '.join(differ)} and [1] differ (see the warnings)")
        return 0
    few = [v for (i, k), v in kernels.items() if v.verdict == "unsure"]
    if few:
        say(PROG, f"{question}: {few[0].reason}")
    return 0


def compare() -> int:
    """The command line of veltrix2-compare; its status."""
    doc = __doc__ or ""
    p = OneLineParser(
        prog=PROG,
        description=doc.split("\n\n")[0] + "\n\n" + doc.split("\n\n", 2)[2],
        formatter_class=argparse.RawDescriptionHelpFormatter,
        epilog="Exit status: 0 after the comparison; 1 when an executable cannot be run, fails, "
               "hangs past the timeout or prints no report, or the comparison cannot be written or "
               "stored; 2 when --fail-if-slower finds a kernel slower by more than it allows.",
    )
    p.add_argument("executables", nargs="+", metavar="EXE",
                   help="veltrix2 executables; the first is the base of the ratios")
    p.add_argument("--runs", type=int, default=3, help="rounds, each running every executable once (default 3)")
    p.add_argument("--large", action="store_true", help="run with -large")
    p.add_argument("--min-time", type=float, default=0.5, help="minimum time passed to every run (default 0.5)")
    p.add_argument("--timeout", type=float, metavar="SECONDS",
                   help="longest a run may take before it counts as hung and is killed "
                        "(default 60 + 40 x the minimum time)")
    p.add_argument("--db", metavar="PATH",
                   help="store every run's record in this results database (as veltrix2-results add), "
                        "with the rounds' pairing")
    p.add_argument("--tag", action="append", metavar="NAME",
                   help="the tag of one executable's stored runs: once per executable, in their order")
    p.add_argument("--fail-if-slower", type=float, metavar="PCT",
                   help="exit with status 2 when a kernel is slower than the first executable's by more "
                        "than PCT percent, the whole of its interval")
    o = p.parse_args()
    if len(o.executables) < 2:
        p.error("give at least two executables to compare")
    if o.runs < 1:
        p.error("--runs must be at least 1")
    if not math.isfinite(o.min_time):
        p.error("--min-time must be a finite number of seconds")
    timeout = default_timeout(o.min_time) if o.timeout is None else o.timeout
    if not (math.isfinite(timeout) and timeout > 0):
        p.error("--timeout must be a positive number of seconds")
    if o.tag is not None and len(o.tag) != len(o.executables):
        p.error(f"give --tag once per executable: {len(o.tag)} tag{'s' if len(o.tag) != 1 else ''} "
                f"for {len(o.executables)} executables")
    if o.tag is not None and o.db is None:
        p.error("--tag names the runs stored with --db: give --db PATH")
    if o.db == "":
        p.error("--db needs the path of a database")
    if o.fail_if_slower is not None and not (math.isfinite(o.fail_if_slower) and o.fail_if_slower >= 0):
        p.error("--fail-if-slower takes a percentage of 0 or more")
    paths = [resolve(name) for name in o.executables]
    validator: Any = None
    con = None
    if o.db is not None:
        from .records import record_validator
        from .store import open_db
        validator = record_validator()
        con = open_db(o.db, create=True)
    records = [writes_records(path, timeout) for path in paths]
    if o.db is not None and not all(records):
        raise Failure(f"--db stores records, and {one_line(paths[records.index(False)])} writes none "
                      "(its --help lists no --json)")
    runs: list[list[Rates]] = [[] for _ in paths]
    warnings: list[list[list[str]]] = [[] for _ in paths]
    kept: list[list[Any]] = [[] for _ in paths]
    stored: list[RoundRun] = []
    count = len(paths)
    with tempfile.TemporaryDirectory(prefix="veltrix2-compare.") as record_dir:
        record_path = os.path.join(record_dir, "run.json")
        for round_ in range(o.runs):
            for k in range(count):
                i = (round_ + k) % count
                run: Run = run_once(paths[i], o.large, o.min_time, timeout,
                                    record_path if records[i] else None, validator)
                runs[i].append(run.rates)
                warnings[i].append(run.warnings)
                if run.record is not None:
                    kept[i].append(run.record)
                if run.stored is not None:
                    stored.append(RoundRun(i, round_, k, paths[i], run.stored))
    write_out(table(paths, o.executables, runs, o))
    sys.stderr.write(warnings_text(warnings, o.runs))
    differences: dict[int, list[str]] = {}
    for i in range(1, count):
        if records[0] and records[i]:
            differences[i] = conditions.differences(kept[0], kept[i])
            for line in differences[i]:
                say(PROG, f"warning: [{i + 1}] and [1]: the conditions differ: {line}")
    found = verdicts(runs)
    sys.stderr.write(verdicts_text(found, o.runs, count - 1))
    status = 0 if o.fail_if_slower is None else fail_if_slower(found, differences, o.fail_if_slower)
    if con is not None:
        tags = o.tag or [None] * count
        comparison, done = store_comparison(con, o.db, stored, tags, o.runs)
        say(PROG, f"stored {sum(s.fresh for s in done)} runs in {o.db} as comparison {comparison}")
    return status


def main() -> None:
    """veltrix2-compare in its frame: failures and signals as one line."""
    run_tool(PROG, compare, ENDING_SIGNALS)
