"""One self-contained web page of stored runs: the latest comparison, the
history chart, the fleet and the newest runs. It loads nothing from
anywhere: its style is inline, its chart an inline SVG without namespaces,
and every value from a record is escaped."""
import html
import sqlite3
from typing import Any, Collection, Optional, Sequence

from .charts import history_figure, history_rows, inline_svg, pyplot
from .comparison import comparison, describe
from .fleet import THRESHOLD, fleet_rows
from .formats import composite_text, fmt_number, interval_text, p_text, plural
from .selections import parse_selection, select_runs
from .stats import ALPHA, INTERVAL_HEADING, MIN_SAMPLES

STYLE = """
body { font-family: sans-serif; margin: 1.5em; color: #222; background: #fff; }
h1 { font-size: 1.4em; } h2 { font-size: 1.15em; margin-top: 1.6em; }
table { border-collapse: collapse; font-size: 0.85em; }
th, td { padding: 0.2em 0.6em; border-bottom: 1px solid #ddd; text-align: left; white-space: nowrap; }
td.n { text-align: right; font-variant-numeric: tabular-nums; }
.faster { color: #0a6b1d; font-weight: bold; } .slower { color: #b00020; font-weight: bold; }
.unsure { color: #8a6d00; } .flag { color: #b00020; font-weight: bold; }
.note { color: #555; font-size: 0.85em; }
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


def latest_pair(runs: Sequence[sqlite3.Row]) -> Optional[tuple[str, str]]:
    """The selections of the newest two tags (else revisions) of RUNS, in
    time order, or None."""
    for kind in ("tag", "revision"):
        order: list[str] = []
        for r in runs:  # in time order: a value's place is that of its latest run
            if r[kind] is None:
                continue
            if r[kind] in order:
                order.remove(r[kind])
            order.append(r[kind])
        if len(order) >= 2 and all(" " not in v for v in order[-2:]):
            return f"{kind}:{order[-2]}", f"{kind}:{order[-1]}"
    return None


def page(con: sqlite3.Connection, words: Sequence[str], by: str, baseline: Optional[str],
         candidate: Optional[str], newest: int) -> str:
    """The page of the runs the selection of WORDS chooses: the comparison of
    BASELINE and CANDIDATE (else of the newest two tags or revisions), the
    history one line per host or tag (BY), the fleet when it has more than
    one host, and the NEWEST runs."""
    selection = parse_selection(words)
    runs = select_runs(con, selection, _RUN_COLUMNS, need=True)
    parts = ["<h1>veltrix2 results</h1>",
             f'<p class="note">{len(runs)} runs ({html.escape(selection.text) if selection.text else "every run"}), '
             f"{runs[0]['start']} to {runs[-1]['start']}, {plural(len({r['host'] for r in runs}), 'host')}.</p>"]
    # The comparison.
    pair: Optional[tuple[str, str]]
    if baseline is not None and candidate is not None:
        pair = (baseline, candidate)
    else:
        pair = latest_pair(runs)
        if pair:
            sel = " ".join(words)
            pair = (f"{sel} {pair[0]}".strip(), f"{sel} {pair[1]}".strip())
    parts.append("<h2>Latest comparison</h2>")
    if pair:
        rows, a, b, notes = comparison(con, [pair[0]], [pair[1]])
        parts.append(f'<p>A: {html.escape(describe(a))}<br>B: {html.escape(describe(b))}</p>')
        for note in notes:
            parts.append(f'<p class="unsure">Warning: {html.escape(note)}</p>')
        parts.append(table_html(
            ["kernel", "A n", "A median", "B n", "B median", "B/A", INTERVAL_HEADING, "p", "verdict"],
            [(r.kernel, r.n_a, fmt_number(r.median_a), r.n_b, fmt_number(r.median_b),
              fmt_number(r.ratio, 3), interval_text(r.interval), p_text(r.p),
              (r.verdict, r.verdict.replace(" ", "-"))) for r in rows], numeric={1, 2, 3, 4, 5, 6, 7}))
        parts.append(f'<p class="note">Samples: the rate of every repetition. Fewer than {MIN_SAMPLES} on a '
                     f"side: unsure; otherwise a two-sided Mann-Whitney U test at alpha {ALPHA} decides, "
                     "its direction says faster or slower. The interval is a bootstrap of the ratio of "
                     "medians (fixed seed).</p>")
    else:
        parts.append('<p class="note">The runs hold one tag and one revision: nothing to compare '
                     "(--baseline and --candidate choose two selections).</p>")
    # The history.
    plt = pyplot()
    fig = history_figure(plt, history_rows(con, words), by)
    parts.append("<h2>History</h2>")
    parts.append(inline_svg(fig))
    plt.close(fig)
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
    parts.append(table_html(["id", "time", "host", "processor", "build", "tag", "composite"],
                            [(r["id"], r["start"], r["host"], r["cpu_model"], r["build"], r["tag"] or "",
                              composite_text(r["composite"], r["verdict"]) if r["verdict"] == "ok" else ("wrong", "flag"))
                             for r in shown], numeric={0, 6}))
    return ("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
            f"<title>veltrix2 results</title><style>{STYLE}</style></head><body>\n"
            + "\n".join(parts) + "\n</body></html>\n")
