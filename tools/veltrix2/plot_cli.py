"""Draws the charts of a veltrix2-sweep JSON report.

    veltrix2-plot SWEEP.json [-o PREFIX] [--points]

The size sweep becomes PREFIX.png and PREFIX.svg: Mflops against the working
set on a logarithmic axis, one line per kernel, with the cache sizes of the
report's context (or, failing that, of this system) marked. Monte Carlo has no
working set to speak of and is drawn as a level line. The benchmarks at the
report's own sizes (veltrix2-sweep --benchmark_filter=^Report/) are points of
the same lines. When the report holds threaded runs (veltrix2-sweep
--benchmark_filter=^Threads/), a chart of total Mflops against threads shows
one line per kernel and size, each with its ideal linear line: it is
PREFIX-threads.png and .svg beside a size chart, and PREFIX.png and .svg when
the report holds threaded runs alone. With repetitions, the median of each
point is drawn. PREFIX defaults to the report's path without .json. The
titles name the build and the processors the sweep could use.
"""
import argparse
import os
import warnings
from typing import Optional

from .charts import pyplot
from .frame import PLOT as PROG
from .frame import Failure, OneLineParser, one_line, run_tool, write_out
from .reading import MIB, load_json, read_bounded
from .safe_text import shown
from .sweep import sweep_context, sweep_points
from .sweep_charts import Drawn, draw_sizes, draw_threads
from .whole_files import WriteFailure

# A full sweep with repetitions and threads is well under a megabyte.
REPORT_LIMIT = 64 * MIB


def plain(value: Optional[float]) -> str:
    """A point's coordinate as text: a whole number without a fraction,
    any other exactly, and None as -."""
    if value is None:
        return "-"
    value = float(value)
    return str(int(value)) if value.is_integer() else repr(value)


def plot() -> int:
    """The command line of veltrix2-plot; its status."""
    doc = __doc__ or ""
    p = OneLineParser(prog=PROG, description=doc.split("\n\n")[0],
                      epilog=doc.split("\n\n", 2)[2] +
                      "\nExit status: 0 after drawing; 1 for a missing, unreadable or malformed report, "
                      "one without veltrix2-sweep results, or a chart that cannot be written.",
                      formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("report", help="JSON written by veltrix2-sweep --benchmark_format=json")
    p.add_argument("-o", "--output", metavar="PREFIX", help="prefix of the chart files")
    p.add_argument("--points", action="store_true",
                   help="after the files, print every point drawn, one a line: "
                        "chart, line, x (- for a level line), Mflops, separated by tabs")
    o = p.parse_args()
    name = one_line(o.report)
    data = read_bounded(o.report, REPORT_LIMIT)
    try:
        report = load_json(data)
        sizes, threads = sweep_points(report)
        context = sweep_context(report)
    except Failure as e:
        raise Failure(f"{name} is not a veltrix2-sweep JSON report: {e}") from None
    if not sizes and not threads:
        raise Failure(f"{name} holds no veltrix2-sweep result with an Mflops counter")
    prefix = o.output if o.output is not None else (o.report[:-5] if o.report.endswith(".json") else o.report)
    if not os.path.basename(prefix) or os.path.isdir(prefix):
        raise Failure(f"the prefix of the charts names a folder: {one_line(prefix)} (give -o FOLDER/NAME)")
    plt = pyplot()
    written: list[str] = []
    points: list[Drawn] = []
    try:
        with warnings.catch_warnings():
            # The chart is drawn either way; its library's remarks are not the user's concern.
            warnings.simplefilter("ignore")
            if sizes:
                files, drawn = draw_sizes(plt, context, sizes, prefix)
                written, points = written + files, points + drawn
            if threads:
                files, drawn = draw_threads(plt, context, threads, prefix + "-threads" if sizes else prefix)
                written, points = written + files, points + drawn
    except WriteFailure as e:
        raise Failure(f"cannot write the chart: {e.reason}: {shown(e.path)}") from None
    out = " ".join(shown(w) for w in written) + "\n"
    if o.points:
        out += "".join(f"{chart}\t{line}\t{plain(x)}\t{plain(y)}\n" for chart, line, x, y in points)
    write_out(out)
    return 0


def main() -> None:
    """veltrix2-plot in its frame: failures and signals as one line."""
    run_tool(PROG, plot)
