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
import statistics
import sys
import tempfile
from typing import Sequence

from .executables import default_timeout, rates_of_run, resolve, writes_records
from .frame import COMPARE as PROG
from .frame import OneLineParser, one_line, run_tool, write_out
from .kernels import ROWS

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
                paired = statistics.median(v / b[kernel] for v, b in zip(values, first))
                row += f" {spread:>26} {med / base:6.3f} {paired:6.3f}"
            else:
                row += f" {spread:>26} {'-':>6} {'-':>6}"
        lines.append(row)
    return "\n".join(lines) + "\n"


def compare() -> int:
    """The command line of veltrix2-compare; its status."""
    doc = __doc__ or ""
    p = OneLineParser(
        prog=PROG,
        description=doc.split("\n\n")[0] + "\n\n" + doc.split("\n\n", 2)[2],
        formatter_class=argparse.RawDescriptionHelpFormatter,
        epilog="Exit status: 0 after the comparison; 1 when an executable cannot be run, fails, "
               "hangs past the timeout or prints no report, or the comparison cannot be written.",
    )
    p.add_argument("executables", nargs="+", metavar="EXE",
                   help="veltrix2 executables; the first is the base of the ratios")
    p.add_argument("--runs", type=int, default=3, help="rounds, each running every executable once (default 3)")
    p.add_argument("--large", action="store_true", help="run with -large")
    p.add_argument("--min-time", type=float, default=0.5, help="minimum time passed to every run (default 0.5)")
    p.add_argument("--timeout", type=float, metavar="SECONDS",
                   help="longest a run may take before it counts as hung and is killed "
                        "(default 60 + 40 x the minimum time)")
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
    paths = [resolve(name) for name in o.executables]
    records = [writes_records(path, timeout) for path in paths]
    runs: list[list[Rates]] = [[] for _ in paths]
    warnings: list[list[list[str]]] = [[] for _ in paths]
    count = len(paths)
    with tempfile.TemporaryDirectory(prefix="veltrix2-compare.") as record_dir:
        for round_ in range(o.runs):
            for k in range(count):
                i = (round_ + k) % count
                rates, given = rates_of_run(paths[i], o.large, o.min_time, timeout,
                                            record_dir if records[i] else None)
                runs[i].append(rates)
                warnings[i].append(given)
    write_out(table(paths, o.executables, runs, o))
    sys.stderr.write(warnings_text(warnings, o.runs))
    return 0


def main() -> None:
    """veltrix2-compare in its frame: failures and signals as one line."""
    run_tool(PROG, compare)
