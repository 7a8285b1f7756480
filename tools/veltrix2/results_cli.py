"""Keeps veltrix2 run records, compares them and shows them.

    veltrix2-results [--db PATH] COMMAND [ARGS]

Records written by veltrix2 --json FILE are stored in an SQLite database
(by default $XDG_DATA_HOME/veltrix2/results.sqlite, else
~/.local/share/veltrix2/results.sqlite) and chosen again by selections:
run ids (7, 3,4,5, 3-9), tag:NAME, host:NAME, revision:REV (a prefix of the
build's revision), cpu:TEXT (part of the processor's model name). Terms of
one kind widen a selection, terms of different kinds narrow it:
"tag:new host:a host:b" is every run tagged new from host a or b. A
selection may be one argument with its terms separated by spaces; a value
holding spaces is written in double quotes: 'host:"lab node 7"'.

compare A B takes one sample a run: the median of its repetitions' rates
(the repetitions of one process are not independent samples). When the
runs of A and B were interleaved by veltrix2-compare --db, each run of one
side paired with a run of the other in the same round, the test is paired:
the ratio is the Hodges-Lehmann estimate of the rounds' ratios B/A, with
the distribution-free interval of Wilcoxon's signed-rank test, the six rows
together at 95% (each at 1 - 0.05/6); slower or faster when the whole
interval is below or above 1, else no change; unsure with fewer than 8
pairs. Otherwise, with fewer than 4 runs on a side the verdict is unsure;
otherwise a two-sided Mann-Whitney U test (exact while no rate occurs twice
and the product of the sizes is at most 2500, else the normal approximation
with tie correction) decides whether the two differ, its p values adjusted
by Holm's method over the six rows, at alpha 0.05; the direction of its
statistic says faster or slower; a difference it does not find is no
change (unsure when the sizes could not show one). The ratio is B's median
over A's, with a 95% percentile bootstrap interval (50000 resamples a
side, a fixed seed: the same records give the same interval).
Warnings say where the sides' conditions differ (machine, problem sizes,
minimum time, load, runs disturbed by another program, a side mixing
builds or versions). --fail-if-slower PCT fails (status 2) only when a
kernel is slower with the whole interval more than PCT below 1, and says
why it is unsure instead when the conditions differ or the samples are too
few.

history takes the runs as series, one per host and build, in the order of
their revisions in the git repository --git DIR (else of their start
times), and prints the change points of each kernel's rate and of the
composite; --fail-on-regression PCT exits with status 2 while a series'
newest change point is a slowdown of more than PCT percent among its last
--window runs (10).
"""
import argparse
import csv
import io
import json
import math
import re
import sqlite3
import sys
from typing import Callable, Sequence

from . import fleet, history, page
from .charts import history_figure, history_rows, pyplot
from . import paired
from .comparison import Comparison, compare_sides, describe
from .formats import fmt_number, interval_text, p_text
from .frame import RESULTS as PROG
from .frame import Failure, OneLineParser, one_line, run_tool, say, silence_stdout
from .kernels import COMPOSITE, KERNEL_NAMES, ROWS
from .reading import INT_MAX
from .records import RecordFile, read_record, record_validator
from .safe_text import cell, csv_cell, is_utf8, shown
from .scores import run_scores, score_text
from .selections import parse_selection, select_runs
from .stats import INTERVAL_HEADING
from .store import add_records, default_db, open_db
from .whole_files import write_whole

Command = Callable[[argparse.Namespace], int]


def tell(message: str) -> None:
    """One line of the tool on standard error."""
    say(PROG, message)


# ---------------------------------------------------------------- add

def command_add(o: argparse.Namespace) -> int:
    validator = record_validator()
    good: list[tuple[str, RecordFile]] = []
    refused = 0
    for path in o.files:
        try:
            good.append((path, read_record(path, validator)))
        except Failure as e:
            tell(f"refused {shown(path)}: {e}")
            refused += 1
    if good:
        con = open_db(o.db, create=True)
        lines = []
        for s in add_records(con, o.db, good, o.tag):
            if s.refused:
                tell(f"refused {shown(s.path)}: {s.refused}")
                refused += 1
            elif s.fresh:
                lines.append(f"{shown(s.path)}: stored as run {s.run}")
            else:
                tagged = f" (tag {shown(s.tag)})" if s.tag else ""
                lines.append(f"{shown(s.path)}: already stored as run {s.run}{tagged}, not stored again")
        if lines:
            print("\n".join(lines))
    return 1 if refused else 0


# ---------------------------------------------------------------- list, show, export, remove

def command_list(o: argparse.Namespace) -> int:
    con = open_db(o.db, write=False)
    selection = parse_selection(o.selection)
    rows = select_runs(con, selection, "id, start, host, cpu_model, build, tag", need=True)
    scores = run_scores(con, selection)
    table = [("id", "time", "host", "processor", "build", "tag", "composite")]
    table += [(str(r["id"]), cell(r["start"]), cell(r["host"]), cell(r["cpu_model"]), cell(r["build"]),
               cell(r["tag"] or "-"), score_text(scores[r["id"]])) for r in rows]
    widths = [max(len(row[i]) for row in table) for i in range(7)]
    for row in table:
        cells = [row[0].rjust(widths[0])] + [row[i].ljust(widths[i]) for i in range(1, 6)]
        print("  ".join(cells + [row[6].rjust(widths[6])]))
    return 0


def command_show(o: argparse.Namespace) -> int:
    if not re.fullmatch(r"[0-9]+", o.id):
        raise Failure(f"bad run id {cell(o.id)!r}: show takes one run id")
    con = open_db(o.db, write=False)
    # No run has an id past SQLite's largest integer.
    row = None if int(o.id) > INT_MAX else con.execute("SELECT record FROM runs WHERE id = ?",
                                                       (int(o.id),)).fetchone()
    if not row:
        raise Failure(f"no run {cell(o.id)} in {shown(o.db)}")
    print(json_text(json.loads(row["record"]), f"run {o.id}", indent=2))
    return 0


# Characters valid in JSON's strings that a terminal would act on: written as
# escapes, the same JSON text.
_TERMINAL_CHARACTERS = re.compile("[\x7f-\x9f\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069\ud800-\udfff]")


def json_text(value: object, what: str, indent: int) -> str:
    """VALUE as JSON safe to print: no character a terminal acts on, and
    Failure naming WHAT for a number JSON has not (a run stored before add
    refused them)."""
    try:
        text = json.dumps(value, indent=indent, ensure_ascii=False, allow_nan=False)
    except ValueError:
        raise Failure(f"{what} holds a number that is not finite, which JSON cannot hold") from None
    return _TERMINAL_CHARACTERS.sub(lambda m: f"\\u{ord(m.group()):04x}", text)


def export_csv(rows: Sequence[sqlite3.Row]) -> str:
    """One CSV row a run, under a row of headings."""
    out = io.StringIO()
    w = csv.writer(out, lineterminator="\n")
    w.writerow(["id", "start", "host", "cpu_model", "revision", "compiler", "build_type", "tuning",
                "kernels", "size_set", "repetitions", "tag", *KERNEL_NAMES, "composite_mflops", "verdict"])
    for r in rows:
        rec = json.loads(r["record"])
        p = rec["program"]
        rates = {k["name"]: k["rate_mflops"] for k in rec["kernels"]}
        w.writerow([csv_cell(v) for v in (
            r["id"], rec["start"], rec["machine"]["host"], rec["machine"]["cpu_model"], p["revision"],
            p["compiler"], p["build_type"], p["tuning"], p["kernels"], rec["size_set"],
            rec["repetitions"], r["tag"] or "", *[rates.get(name, "") for name in KERNEL_NAMES],
            "" if rec.get("composite_mflops") is None else rec["composite_mflops"], rec["verdict"])])
    return out.getvalue()


def command_export(o: argparse.Namespace) -> int:
    con = open_db(o.db, write=False)
    rows = select_runs(con, parse_selection(o.selection), "id, tag, added, source, record", need=True)
    if o.json:
        text = json_text([{"id": r["id"], "tag": r["tag"], "added": r["added"], "source": r["source"],
                           "record": json.loads(r["record"])} for r in rows], "a run", indent=1) + "\n"
    else:
        text = export_csv(rows)
    if o.output:
        write_whole(o.output, text)
    else:
        sys.stdout.write(text)
    return 0


def command_remove(o: argparse.Namespace) -> int:
    if not o.selection:
        raise Failure("remove needs a selection of the runs to remove")
    con = open_db(o.db)
    try:
        con.execute("BEGIN IMMEDIATE")
        rows = select_runs(con, parse_selection(o.selection), "id, start, host, tag", need=True)
        con.executemany("DELETE FROM runs WHERE id = ?", [(r["id"],) for r in rows])
        con.execute("COMMIT")
    except sqlite3.DatabaseError as e:
        raise Failure(f"cannot remove from the database {shown(o.db)}: {e}")
    for r in rows:
        print(f"removed run {r['id']}: {cell(r['host'])}, {cell(r['start'])}"
              + (f", tag {cell(r['tag'])}" if r["tag"] else ""))
    return 0


# ---------------------------------------------------------------- compare

def fail_if_slower(c: Comparison, percent: float) -> int:
    """The status of --fail-if-slower PERCENT for the comparison C, its
    reasons told: 2 when a kernel is judged slower with the whole of its
    interval more than PERCENT below the base, and the sides' conditions
    are the same; otherwise 0, with a line saying why it is unsure when the
    conditions differ or a kernel has too few samples."""
    limit = 1 - percent / 100
    kernels = [r for r in c.rows if r.kernel != COMPOSITE]
    slow = [r for r in kernels if r.verdict == "slower" and r.interval is not None and r.interval[1] < limit]
    few = [r for r in kernels if r.verdict == "unsure"]
    question = f"unsure whether a kernel is slower by more than {percent:g}%"
    if c.differences:
        found = f" ({', '.join(r.kernel for r in slow)} would be)" if slow else ""
        tell(f"{question}{found}: the sides' conditions differ ({len(c.differences)} "
             f"warning{'s' if len(c.differences) != 1 else ''} above)")
        return 0
    if slow:
        tell(f"slower by more than {percent:g}%: " + ", ".join(
            f"{r.kernel} ({(1 - r.ratio) * 100:.1f}%, at least {(1 - r.interval[1]) * 100:.1f}%)"
            for r in slow if r.ratio is not None and r.interval is not None))
        return 2
    if few:
        need = f"; at least {paired.min_pairs(paired.family_alpha(len(ROWS)))} pairs needed" \
            if c.pairs is not None else ""
        tell(f"{question}: too few samples to show a difference for " +
             ", ".join(f"{r.kernel} ({r.n_a} and {r.n_b})" for r in few) + need)
    return 0


def command_compare(o: argparse.Namespace) -> int:
    if o.fail_if_slower is not None and not (o.fail_if_slower >= 0 and math.isfinite(o.fail_if_slower)):
        raise Failure("--fail-if-slower takes a percentage of 0 or more")
    con = open_db(o.db, write=False)
    c = compare_sides(con, [o.base], [o.candidate])
    for note in c.notes:
        tell(f"warning: {note}")
    for difference in c.differences:
        tell(f"warning: the conditions differ: {difference}")
    if c.pairs is not None:
        tell(f"the runs were interleaved by veltrix2-compare: a paired test over {len(c.pairs)} rounds")
    print(f"A  {one_line(describe(c.a), 400)}")
    print(f"B  {one_line(describe(c.b), 400)}")
    print(f"{'kernel':16} {'A n':>5} {'A median':>10} {'B n':>5} {'B median':>10} {'B/A':>6} "
          f"{INTERVAL_HEADING:>13} {'p':>7}  verdict")
    for r in c.rows:
        print(f"{r.kernel:16} {r.n_a:5d} {fmt_number(r.median_a):>10} {r.n_b:5d} "
              f"{fmt_number(r.median_b):>10} {fmt_number(r.ratio, 3):>6} {interval_text(r.interval):>13} "
              f"{p_text(r.p):>7}  {r.verdict}")
    if o.fail_if_slower is not None:
        sys.stdout.flush()
        return fail_if_slower(c, o.fail_if_slower)
    return 0


# ---------------------------------------------------------------- fleet

def command_fleet(o: argparse.Namespace) -> int:
    if not o.threshold >= 0:
        raise Failure("--threshold takes a percentage of 0 or more")
    con = open_db(o.db, write=False)
    rows, median, hosts = fleet.fleet_rows(con, o.selection, o.threshold)
    print(f"{hosts} host{'s' if hosts != 1 else ''}, fleet median composite {fmt_number(median)} Mflops; slow: "
          f"a median more than {o.threshold:g}% below the fleet's and every run below the fleet's median")
    table = [("host", "processor", "runs", "median", "ratio", "range", "wrong", "flag")]
    for g in rows:
        name = cell(g.host) if g.cpu is None else f"  {cell(g.host)} cpu {g.cpu}"
        spread = f"{min(g.values):.2f}-{max(g.values):.2f}" if g.values else "-"
        table.append((name, cell(g.processor), str(g.runs), fmt_number(g.median), fmt_number(g.ratio, 3),
                      spread, str(g.wrong), g.flags))
    widths = [max(len(row[i]) for row in table) for i in range(8)]
    right = {2, 3, 4, 5, 6}
    for row in table:
        print("  ".join(row[i].rjust(widths[i]) if i in right else row[i].ljust(widths[i])
                        for i in range(8)).rstrip())
    return 0


# ---------------------------------------------------------------- history

def command_history(o: argparse.Namespace) -> int:
    if o.fail_on_regression is not None and not o.fail_on_regression >= 0:
        raise Failure("--fail-on-regression takes a percentage of 0 or more")
    if o.window < 1:
        raise Failure("--window takes a number of runs of 1 or more")
    con = open_db(o.db)
    series, missing = history.series_of(con, o.selection, o.git)
    if missing:
        tell(f"warning: left out the runs of {len(missing)} revision{'s' if len(missing) != 1 else ''} "
             f"that {o.git} does not hold: " + ", ".join(one_line(m, 60) for m in missing[:5]) +
             (", ..." if len(missing) > 5 else ""))
    if not series:
        raise Failure(f"no run of the selection has a revision that {o.git} holds")
    sys.stdout.write(history.report(series, o.git is not None))
    if o.fail_on_regression is not None:
        found = history.regressions(series, o.fail_on_regression, o.window)
        for r in found:
            tell(history.regression_text(r, o.fail_on_regression, o.window))
        if found:
            return 2
    return 0


# ---------------------------------------------------------------- chart, html

def command_chart(o: argparse.Namespace) -> int:
    con = open_db(o.db, write=False)
    rows = history_rows(con, o.selection)
    plt = pyplot()
    fig = history_figure(plt, rows, o.by)
    drawn = []
    for ext in ("png", "svg"):
        out = io.BytesIO()
        fig.savefig(out, format=ext, dpi=100, metadata={"Date": None} if ext == "svg" else None)
        drawn.append((f"{o.output}.{ext}", out.getvalue()))
    plt.close(fig)
    for path, data in drawn:
        write_whole(path, data)
    print(" ".join(shown(path) for path, _ in drawn))
    return 0


def command_html(o: argparse.Namespace) -> int:
    if (o.baseline is None) != (o.candidate is None):
        raise Failure("--baseline and --candidate go together")
    if o.rows < 0:
        raise Failure(f"--rows takes a number of runs, 0 or more, not {o.rows}")
    con = open_db(o.db, write=False)
    write_whole(o.output, page.page(con, o.selection, o.by, o.baseline, o.candidate, o.rows))
    print(shown(o.output))
    return 0


# ---------------------------------------------------------------- command line

def parser() -> argparse.ArgumentParser:
    """The command line of veltrix2-results, each command's function its default."""
    doc = __doc__ or ""
    p = OneLineParser(prog=PROG, description=doc.split("\n\n")[0],
                      epilog=doc.split("\n\n", 2)[2] +
                      "\nExit status: 0 after the command, 1 for an error (a refused record, a "
                      "missing or corrupt database, a bad selection, an unwritable output), 2 "
                      "when compare --fail-if-slower finds a kernel slower by more than it allows, "
                      "or history --fail-on-regression a regression.",
                      formatter_class=argparse.RawDescriptionHelpFormatter)
    db = OneLineParser(add_help=False)
    db.add_argument("--db", metavar="PATH", default=argparse.SUPPRESS,
                    help=f"the database (default {default_db()})")
    p.add_argument("--db", metavar="PATH", default=None, help=f"the database (default {default_db()})")
    sub = p.add_subparsers(dest="command", metavar="COMMAND")

    def command(name: str, help_: str, function: Command) -> argparse.ArgumentParser:
        s = sub.add_parser(name, parents=[db], help=help_, description=help_)
        s.set_defaults(function=function)
        return s

    s = command("add", "store veltrix2 --json records", command_add)
    s.add_argument("--tag", help="a name for these runs (a build, a change), to select them by")
    s.add_argument("files", nargs="+", metavar="FILE")
    s = command("list", "one line per run: id, time, host, processor, build, tag, composite", command_list)
    s.add_argument("selection", nargs="*", metavar="SELECTION")
    s = command("show", "print the whole record of a run", command_show)
    s.add_argument("id", metavar="ID")
    s = command("compare", "compare two selections kernel by kernel", command_compare)
    s.add_argument("base", metavar="A", help="the selection to compare against")
    s.add_argument("candidate", metavar="B", help="the selection compared")
    s.add_argument("--fail-if-slower", type=float, metavar="PCT",
                   help="exit with status 2 when any kernel is slower by more than PCT percent")
    s = command("chart", "draw each kernel's rate over time to PREFIX.png and PREFIX.svg", command_chart)
    s.add_argument("selection", nargs="*", metavar="SELECTION")
    s.add_argument("-o", "--output", metavar="PREFIX", required=True)
    s.add_argument("--by", choices=["host", "tag"], default="host", help="one line per host and build, or per tag")
    s = command("html", "write one self-contained web page of the runs", command_html)
    s.add_argument("selection", nargs="*", metavar="SELECTION")
    s.add_argument("-o", "--output", metavar="FILE", required=True)
    s.add_argument("--by", choices=["host", "tag"], default="host", help="one line per host and build, or per tag")
    s.add_argument("--baseline", metavar="A", help="the comparison's first selection")
    s.add_argument("--candidate", metavar="B", help="the comparison's second selection")
    s.add_argument("--rows", type=int, default=500, metavar="N", help="the newest N runs in the table (500)")
    s = command("history", "each series' runs in order and the change points in each kernel's rates",
                command_history)
    s.add_argument("selection", nargs="*", metavar="SELECTION")
    s.add_argument("--git", metavar="DIR", help="order the runs by their revisions' order in this git repository")
    s.add_argument("--fail-on-regression", type=float, metavar="PCT",
                   help="exit with status 2 when a series' newest change point is a slowdown of more "
                        "than PCT percent within the last --window runs")
    s.add_argument("--window", type=int, default=history.WINDOW, metavar="N",
                   help=f"the runs --fail-on-regression looks at (default {history.WINDOW})")
    s = command("fleet", "one row per host: its median composite against the fleet's", command_fleet)
    s.add_argument("selection", nargs="*", metavar="SELECTION")
    s.add_argument("--threshold", type=float, default=fleet.THRESHOLD, metavar="PCT",
                   help=f"how far below the fleet's median a slow host is (default {fleet.THRESHOLD:g}%%)")
    s = command("export", "write the runs as CSV or JSON", command_export)
    s.add_argument("selection", nargs="*", metavar="SELECTION")
    form = s.add_mutually_exclusive_group(required=True)
    form.add_argument("--csv", action="store_true", help="one row per run with the five rates")
    form.add_argument("--json", action="store_true", help="the whole records with their ids and tags")
    s.add_argument("-o", "--output", metavar="FILE", help="write to FILE instead of standard output")
    s = command("remove", "remove runs stored by mistake", command_remove)
    s.add_argument("selection", nargs="+", metavar="SELECTION")
    return p


# The words of a command line that are text (stored, or compared with what
# is stored) rather than names of files, which may be any bytes.
_TEXT_WORDS = ("tag", "selection", "base", "candidate", "baseline", "id")


def text_words(o: argparse.Namespace) -> None:
    """Failure for a word of the command line that is not UTF-8 text: no
    record holds it, and no database can store it."""
    for name in _TEXT_WORDS:
        value = getattr(o, name, None)
        for word in value if isinstance(value, list) else [value]:
            if isinstance(word, str) and not is_utf8(word):
                raise Failure(f"{cell(word)!r} is not UTF-8 text, as every tag, host and selection is")


def results() -> int:
    """veltrix2-results with the command line it was given; its status."""
    p = parser()
    o = p.parse_args()
    if not o.command:
        p.error("give a command: add, list, show, compare, history, chart, html, fleet, export or remove")
    o.db = default_db() if o.db is None else o.db
    text_words(o)
    try:
        status: int = o.function(o)
        sys.stdout.flush()
        return status
    except sqlite3.DatabaseError as e:
        # A database damaged on disk, or one another program holds or changes.
        raise Failure(f"cannot read the database {shown(o.db)}: {e}") from None
    except OSError as e:
        # What could not be written stays in the buffer: point standard output
        # at nothing so that the exit does not try again. A reader that went
        # away (list | head) is no error to tell.
        silence_stdout()
        if isinstance(e, BrokenPipeError):
            return 1
        raise Failure(f"cannot write the output: {e.strerror}") from None


def main() -> None:
    """Runs veltrix2-results in its frame: failures and signals as one line
    and a status."""
    run_tool(PROG, results)
