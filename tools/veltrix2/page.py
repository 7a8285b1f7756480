"""One self-contained web page of stored runs: the latest comparison, the
history chart, the fleet and the newest runs. It loads nothing from
anywhere: its style is inline, its chart an inline SVG without namespaces,
and every value from a record is escaped."""
import collections
import html
import json
import sqlite3
from typing import Any, Collection, Optional, Sequence

from . import history
from .charts import history_figure, history_rows, inline_svg, pyplot
from .comparison import Words, comparison, describe
from .fleet import THRESHOLD, fleet_rows
from .formats import fmt_number, interval_text, p_text, plural
from .scores import run_scores, score_text
from .selections import parse_selection, select_runs, within
from .stats import ALPHA, INTERVAL_HEADING, MIN_SAMPLES, RESAMPLES

STYLE = """
body { font-family: sans-serif; margin: 1.5em; color: #222; background: #fff; }
h1 { font-size: 1.4em; } h2 { font-size: 1.15em; margin-top: 1.6em; }
table { border-collapse: collapse; font-size: 0.85em; }
th, td { padding: 0.2em 0.6em; border-bottom: 1px solid #ddd; text-align: left; white-space: nowrap; }
td.n { text-align: right; font-variant-numeric: tabular-nums; }
.faster { color: #0a6b1d; font-weight: bold; } .slower { color: #b00020; font-weight: bold; }
.unsure { color: #8a6d00; } .flag { color: #b00020; font-weight: bold; }
.note { color: #555; font-size: 0.85em; }
td.wrap { white-space: normal; max-width: 40em; }
svg.chart { width: 100%; max-width: 1300px; height: auto; }
"""

# The runs' columns the page reads.
_RUN_COLUMNS = "id, start, host, revision, build, tag, cpu_model, composite, verdict"


def table_html(head: Sequence[str], rows: Sequence[Sequence[Any]], numeric: Collection[int] = ()) -> str:
    """A table of ROWS under HEAD; a cell is a value or (value, class), and
    the columns NUMERIC are aligned right."""
    out = ["<table><thead><tr>" + "".join(f"<th>{html.escape(h)}</th>" for h in head) + "</tr></thead><tbody>"]
    for row in rows:
        cells = []
        for i, cell in enumerate(row):
            text, cls = cell if isinstance(cell, tuple) else (cell, "")
            cls = " ".join(filter(None, [cls, "n" if i in numeric else ""]))
            cells.append(f'<td class="{cls}">' if cls else "<td>")
            cells[-1] += html.escape(str(text)) + "</td>"
        out.append("<tr>" + "".join(cells) + "</tr>")
    out.append("</tbody></table>")
    return "\n".join(out)


def latest_pair(runs: Sequence[sqlite3.Row]) -> Optional[tuple[str, str, str]]:
    """(kind, older value, newer value) of the newest two tags (else
    revisions) of RUNS, in time order, or None."""
    for kind in ("tag", "revision"):
        order: list[str] = []
        for r in runs:  # in time order: a value's place is that of its latest run
            if r[kind] is None:
                continue
            if r[kind] in order:
                order.remove(r[kind])
            order.append(r[kind])
        if len(order) >= 2:
            return kind, order[-2], order[-1]
    return None


def change_points_html(series: Sequence[history.Series]) -> str:
    """The section of the change points of SERIES (in time order), newest
    first."""
    rows = []
    for s in series:
        for row in s.rows:
            for p in row.changes.points:
                before, after = s.runs[p.before], s.runs[p.after]
                rows.append((after.start, s.host, s.build, row.name,
                             f"{before.id} ({before.revision})", f"{after.id} ({after.revision})",
                             f"{p.ratio:.3f}", f"{p.low:.3f}-{p.high:.3f}", p_text(p.significance),
                             (p.direction, p.direction)))
    rows.sort(key=lambda r: r[0], reverse=True)
    out = ["<h2>Change points</h2>"]
    if rows:
        out.append(table_html(["from", "host", "build", "kernel", "last run before", "first run after",
                               "ratio", "95% interval", "p", "direction"],
                              rows, numeric={6, 7, 8}))
    else:
        out.append('<p class="note">No change point in any series.</p>')
    out.append('<p class="note">A series is one host and build (compiler, build type, tuning, sizes) in time '
               "order; the charts mark each change point with a dashed line, red for slower, green for faster. "
               "The ratio is the median rate after over the median before.</p>")
    return "\n".join(out)


# The most warnings a side lists; the rest are counted.
MAX_WARNINGS = 12


def counted(values: Sequence[str]) -> str:
    """The distinct VALUES, each with the number of runs that gave it when
    they differ: "g++ 12.2.0 (3 runs); clang++ 16.0.6 (1 run)"."""
    counts = collections.Counter(values)
    if len(counts) == 1:
        return next(iter(counts))
    return "; ".join(f"{v} ({plural(n, 'run')})" for v, n in sorted(counts.items(), key=lambda kv: (-kv[1], kv[0])))


def load_text(loads: Sequence[Optional[float]]) -> str:
    """The range of one-minute load averages, - when none is known."""
    known = [x for x in loads if x is not None]
    if not known:
        return "-"
    low, high = min(known), max(known)
    return f"{low:.2f}" if low == high else f"{low:.2f}-{high:.2f}"


def side_facts(con: sqlite3.Connection, runs: Sequence[sqlite3.Row]) -> tuple[str, str, str, str, list[str]]:
    """What the records of a side's RUNS say of their conditions: the
    compilers, the build flags, the one-minute load average when the runs
    started and when they ended, and their warnings, each distinct one with
    its number of runs."""
    ids = [r["id"] for r in runs]
    compilers: list[str] = []
    flags: list[str] = []
    starts: list[Optional[float]] = []
    ends: list[Optional[float]] = []
    warnings: collections.Counter[str] = collections.Counter()
    for first in range(0, len(ids), 500):
        chunk = ids[first:first + 500]
        for r in con.execute(
                "SELECT json_extract(record, '$.program.compiler') AS compiler, flags,"
                " json_extract(record, '$.conditions.load_average_start[0]') AS load_start,"
                " json_extract(record, '$.conditions.load_average_end[0]') AS load_end,"
                " json_extract(record, '$.warnings') AS warnings"
                f" FROM runs WHERE id IN ({', '.join('?' for _ in chunk)}) AND json_valid(record)", chunk):
            compilers.append(str(r["compiler"]) if r["compiler"] is not None else "unknown")
            flags.append(str(r["flags"]))
            starts.append(r["load_start"] if isinstance(r["load_start"], (int, float)) else None)
            ends.append(r["load_end"] if isinstance(r["load_end"], (int, float)) else None)
            try:
                listed = json.loads(r["warnings"]) if isinstance(r["warnings"], str) else []
            except ValueError:
                listed = []
            warnings.update({w for w in listed if isinstance(w, str)} if isinstance(listed, list) else set())
    lines = [f"{w} ({plural(n, 'run')})" for w, n in sorted(warnings.items(), key=lambda kv: (-kv[1], kv[0]))]
    if len(lines) > MAX_WARNINGS:
        lines = lines[:MAX_WARNINGS - 1] + [f"... {len(lines) - MAX_WARNINGS + 1} more warnings"]
    return counted(compilers), counted(flags), load_text(starts), load_text(ends), lines


def sides_table(con: sqlite3.Connection, sides: Sequence[tuple[str, Sequence[sqlite3.Row]]]) -> str:
    """A table of each side's compilers, build flags, loads and warnings."""
    rows = []
    for name, runs in sides:
        compiler, flags, start, end, warnings = side_facts(con, runs)
        rows.append((name, compiler, (flags, "wrap"), start, end, ("; ".join(warnings) if warnings else "none", "wrap")))
    return table_html(["side", "compiler", "build flags", "load at start", "load at end", "warnings"], rows,
                      numeric={3, 4})


def page(con: sqlite3.Connection, words: Sequence[str], by: str, baseline: Optional[str],
         candidate: Optional[str], newest: int) -> str:
    """The page of the runs the selection of WORDS chooses: the comparison of
    BASELINE and CANDIDATE (else of the newest two tags or revisions), the
    history one line per host and build or per tag (BY), the fleet when it has more than
    one host, and the NEWEST runs."""
    selection = parse_selection(words)
    runs = select_runs(con, selection, _RUN_COLUMNS, need=True)
    parts = ["<h1>veltrix2 results</h1>",
             f'<p class="note">{len(runs)} runs ({html.escape(selection.text) if selection.text else "every run"}), '
             f"{runs[0]['start']} to {runs[-1]['start']}, {plural(len({r['host'] for r in runs}), 'host')}.</p>"]
    # The comparison.
    # The newest two tags are the runs of the page's selection with each
    # tag: narrowed, not widened by the selection's own tag terms.
    pair: Optional[tuple[Words, Words]] = None
    if baseline is not None and candidate is not None:
        pair = ([baseline], [candidate])
    else:
        latest = latest_pair(runs)
        if latest:
            kind, older, newer = latest
            pair = (within(selection, kind, older), within(selection, kind, newer))
    parts.append("<h2>Latest comparison</h2>")
    if pair:
        rows, a, b, notes = comparison(con, pair[0], pair[1])
        parts.append(f'<p>A: {html.escape(describe(a))}<br>B: {html.escape(describe(b))}</p>')
        for note in notes:
            parts.append(f'<p class="unsure">Warning: {html.escape(note)}</p>')
        parts.append(sides_table(con, [("A", a.runs), ("B", b.runs)]))
        parts.append(table_html(
            ["kernel", "A n", "A median", "B n", "B median", "B/A", INTERVAL_HEADING, "p", "verdict"],
            [(r.kernel, r.n_a, fmt_number(r.median_a), r.n_b, fmt_number(r.median_b),
              fmt_number(r.ratio, 3), interval_text(r.interval), p_text(r.p),
              (r.verdict, r.verdict.replace(" ", "-"))) for r in rows], numeric={1, 2, 3, 4, 5, 6, 7}))
        parts.append(f'<p class="note">Samples: one a run, the median of its repetitions. Runs interleaved by '
                     "veltrix2-compare are judged in pairs (signed-rank interval of the rounds' ratios, the rows "
                     f"together at 95%). Otherwise fewer than {MIN_SAMPLES} runs on a "
                     f"side: unsure; else a two-sided Mann-Whitney U test, its p values adjusted by Holm's "
                     f"method over the rows, at alpha {ALPHA} decides, its direction says faster or slower. "
                     f"The interval is a percentile bootstrap of the ratio of medians ({RESAMPLES} resamples, "
                     "fixed seed).</p>")
    else:
        parts.append('<p class="note">The runs hold one tag and one revision: nothing to compare '
                     "(--baseline and --candidate choose two selections).</p>")
    # The history, its change points marked.
    series, _ = history.series_of(con, words)
    plt = pyplot()
    fig = history_figure(plt, history_rows(con, words), by, history.marks(series))
    parts.append("<h2>History</h2>")
    parts.append(inline_svg(fig))
    plt.close(fig)
    parts.append(change_points_html(series))
    # The fleet.
    fleet, median, hosts = fleet_rows(con, words, THRESHOLD)
    if hosts > 1:
        parts.append("<h2>Fleet</h2>")
        parts.append(f'<p class="note">Median composite of the fleet {fmt_number(median)} Mflops; slow: a median '
                     f"more than {THRESHOLD:g}% below it with every run below it.</p>")
        parts.append(table_html(
            ["host", "processor", "runs", "median", "ratio", "wrong", "flag"],
            [(g.host if g.cpu is None else f"{g.host} cpu {g.cpu}", g.processor, g.runs,
              fmt_number(g.median), fmt_number(g.ratio, 3), g.wrong, (g.flags, "flag"))
             for g in fleet], numeric={2, 3, 4, 5}))
    # The runs, newest first.
    shown = runs[::-1][:newest]
    parts.append("<h2>Runs</h2>")
    if len(shown) < len(runs):
        parts.append(f'<p class="note">The newest {len(shown)} of {len(runs)} runs.</p>')
    scores = run_scores(con, selection)
    parts.append(table_html(["id", "time", "host", "processor", "build", "tag", "composite"],
                            [(r["id"], r["start"], r["host"], r["cpu_model"], r["build"], r["tag"] or "",
                              ("wrong", "flag") if scores[r["id"]].wrong else score_text(scores[r["id"]]))
                             for r in shown], numeric={0, 6}))
    return ("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
            f"<title>veltrix2 results</title><style>{STYLE}</style></head><body>\n"
            + "\n".join(parts) + "\n</body></html>\n")
