"""Charts with matplotlib: loading it, the store's history of rates, and a
chart made fit to stand inside a page."""
import datetime
import io
import re
import sqlite3
from typing import Any, Mapping, Optional, Sequence

from .frame import Failure
from .kernels import KERNEL_NAMES, ROWS
from .records import is_time
from .safe_text import chart_label, plain_legend
from .scores import run_scores
from .selections import parse_selection, select_runs
from .store import RATE_COLUMNS

# The runs' columns the history draws; the composite is the run's score.
HISTORY_COLUMNS = ("id", "start", "host", "build", "tag") + RATE_COLUMNS
HistoryRow = Mapping[str, Any]
# The most runs whose points are marked: beyond, a mark a point costs more
# than the lines and hides them.
MAX_MARKED = 200
# The least span of a time axis either side of its runs.
MIN_PAD = datetime.timedelta(seconds=30)


def pyplot() -> Any:
    """matplotlib.pyplot drawing to files only; Failure when matplotlib is
    not installed."""
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        raise Failure("matplotlib is not installed (Debian: apt-get install python3-matplotlib)") from None
    return plt


def history_rows(con: sqlite3.Connection, words: Sequence[str]) -> list[HistoryRow]:
    """The HISTORY_COLUMNS and the composite score of the runs the selection
    of WORDS chooses, in time order; Failure when it chooses none. A run
    whose start is no time of the calendar (stored before add refused such
    records) has no place on a time axis and is left out."""
    selection = parse_selection(words)
    rows = select_runs(con, selection, ", ".join(HISTORY_COLUMNS), need=True)
    scores = run_scores(con, selection)
    dated: list[HistoryRow] = [dict(zip(r.keys(), tuple(r)), composite=scores[r["id"]].composite)
                               for r in rows if is_time(r["start"])]
    if not dated:
        raise Failure("no run chosen starts at a time of the calendar: there is no history to draw")
    return dated


def series_key(row: HistoryRow, by: str) -> str:
    """The line a run belongs to: its host and build, or its tag (BY)."""
    if by == "host":
        return f"{row['host']}, {row['build']}"
    return row["tag"] or "(no tag)"


def time_limits(times: Sequence[datetime.datetime]) -> tuple[datetime.datetime, datetime.datetime]:
    """The time axis of runs at TIMES: their span, with a twentieth of it
    (at least MIN_PAD) either side."""
    first, last = min(times), max(times)
    pad = max((last - first) / 20, MIN_PAD)
    return first - pad, last + pad


# The colour of a change point's mark by its direction.
MARK_COLOURS = {"slower": "#b00020", "faster": "#0a6b1d"}


def history_figure(plt: Any, rows: Sequence[HistoryRow], by: str,
                   marks: Optional[Mapping[str, Sequence[tuple[str, str]]]] = None) -> Any:
    """A figure of each kernel's rate and the composite over time, one series
    per host and build, or per tag (BY); ROWS as history_rows gives them.
    The time axis spans the runs' times. MARKS, by kernel name or
    COMPOSITE, holds (start time, direction) of change points, each drawn as
    a dashed line at that time."""
    import matplotlib.dates as mdates
    series: dict[str, list[tuple[datetime.datetime, list[Any]]]] = {}
    times = []
    for r in rows:
        when = datetime.datetime.strptime(r["start"], "%Y-%m-%dT%H:%M:%SZ")
        times.append(when)
        series.setdefault(series_key(r, by), []).append((when, [r[c] for c in RATE_COLUMNS + ("composite",)]))
    # A panel a kernel and one for the composite, three a row.
    names = list(KERNEL_NAMES) + ["Composite score"]
    fig, axes = plt.subplots((len(names) + 2) // 3, 3, figsize=(13, 7.5), sharex=True)
    for i, (ax, name) in enumerate(zip(axes.flat, names)):
        for key, points in series.items():
            xs = [p[0] for p in points if p[1][i] is not None]
            ys = [p[1][i] for p in points if p[1][i] is not None]
            ax.plot(xs, ys, marker="o" if len(rows) <= MAX_MARKED else None, markersize=3, linewidth=1,
                    label=chart_label(key))
        for start, direction in (marks or {}).get(ROWS[i], ()):
            ax.axvline(datetime.datetime.strptime(start, "%Y-%m-%dT%H:%M:%SZ"), linestyle="--", linewidth=1,
                       color=MARK_COLOURS.get(direction, "#555"))
        ax.set_title(name, fontsize=10)
        ax.set_ylabel("Mflops", fontsize=8)
        ax.tick_params(labelsize=7)
        ax.grid(True, alpha=0.3)
        locator = mdates.AutoDateLocator(minticks=3, maxticks=5)
        ax.xaxis.set_major_locator(locator)
        ax.xaxis.set_major_formatter(mdates.ConciseDateFormatter(locator))
    if times:
        axes.flat[0].set_xlim(*time_limits(times))
    handles, labels = axes.flat[0].get_legend_handles_labels()
    if len(labels) > 20:
        handles, labels = handles[:20], labels[:19] + [f"... {len(series) - 19} more"]
    plain_legend(fig.legend(handles, labels, loc="center left", bbox_to_anchor=(0.875, 0.5), fontsize=8,
                            title="host, build" if by == "host" else by))
    fig.suptitle(f"veltrix2 rates over time, one line per {'host and build' if by == 'host' else by}",
                 fontsize=11)
    # Fixed margins: a tight layout measures every label and costs more than
    # the drawing over thousands of runs.
    fig.subplots_adjust(left=0.06, right=0.86, bottom=0.08, top=0.91, wspace=0.3, hspace=0.22)
    return fig


def inline_svg(fig: Any) -> str:
    """The figure as an <svg> element to put inside a page: no XML prologue,
    no document type, no metadata, no namespace declarations, so the page
    names no address."""
    out = io.StringIO()
    fig.savefig(out, format="svg", metadata={"Date": None})
    svg = out.getvalue()
    svg = svg[svg.index("<svg"):]
    svg = re.sub(r"<metadata>.*?</metadata>", "", svg, flags=re.S)
    svg = re.sub(r'\s+xmlns(:\w+)?="[^"]*"', "", svg)
    svg = re.sub(r'\swidth="[^"]*pt" height="[^"]*pt"', ' class="chart"', svg, count=1)
    return svg

