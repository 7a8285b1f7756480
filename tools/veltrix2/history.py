"""The history of stored runs as series, and the change points in each.

A series is the runs of one host and one build configuration (compiler,
build type, tuning and kernels' code path, problem sizes: what makes rates
comparable), taken across revisions. It is ordered by the revisions' order
in a git repository when one is given (a revision's parents before it,
else by commit time; the runs of one revision by start time), else by
start time. Each kernel's rate and the composite score make one row of
values per run, and changepoints.detect finds the change points of each.

A run's value is its stored rate (the median over its repetitions; for the
composite, the run's score as scores gives it) with a weight: 0 for a run
with a wrong answer, in every row (its rates measured something else), and
for a run without a rate in a row (no composite); DISTURBED_WEIGHT for a
run that another program disturbed (conditions.disturbed: a sample that
had its processor for less than 90 % of its wall time); else 1. A
disturbed run is down-weighted, not left out: on a busy machine most runs
are disturbed, their rates a little lower and more spread than a quiet
run's, and leaving them out would leave a history of a few runs.
"""
import bisect
import json
import re
import sqlite3
import subprocess
from typing import Dict, List, NamedTuple, Optional, Sequence, Tuple

from . import changepoints
from .conditions import disturbed
from .frame import Failure, one_line
from .kernels import ROWS
from .scores import Score, run_scores
from .selections import parse_selection, select_runs
from .store import RATE_COLUMNS

# The runs' columns a history reads.
_COLUMNS = ("id, start, host, revision, record, " + ", ".join(RATE_COLUMNS) +
            ", json_extract(record, '$.program.compiler') AS compiler"
            ", json_extract(record, '$.program.build_type') AS build_type"
            ", json_extract(record, '$.program.tuning') AS tuning"
            ", json_extract(record, '$.program.kernels') AS code_path"
            ", json_extract(record, '$.size_set') AS size_set")
# Each row's column of the runs, in ROWS' order.
_ROW_COLUMNS = RATE_COLUMNS + ("composite",)
# The weight of a disturbed run (another program had its processor): it
# counts as a quarter of a run in the means (changepoints.detect says how
# the variance of a mean of weighted runs is taken).
DISTURBED_WEIGHT = 0.25
# The default --window of --fail-on-regression.
WINDOW = 10
# How long git may take to list a repository's revisions.
GIT_TIMEOUT = 120.0
# A revision as git describe --always --dirty writes it: a tag's
# description ends in -g and the commit's hex digits.
_DESCRIBED = re.compile(r"(?:.*-g)?([0-9a-f]{4,40})(?:-dirty)?")


class Run(NamedTuple):
    """One run of a series: its id, start time and revision."""
    id: int
    start: str
    revision: str


class Row(NamedTuple):
    """One kernel's (or the composite's) values in a series: a value and a
    weight a run, and what detect finds in them."""
    name: str
    values: List[float]
    weights: List[float]
    changes: changepoints.Changes


class Series(NamedTuple):
    """The runs of one host and build configuration in order, and a row a
    kernel and the composite."""
    host: str
    build: str
    runs: List[Run]
    rows: List[Row]


class Regression(NamedTuple):
    """A series' row whose newest change point is a regression."""
    series: Series
    row: Row
    point: changepoints.ChangePoint


def build_key(r: sqlite3.Row) -> str:
    """The build configuration of a run, its revision left out: compiler,
    build type, tuning (with the kernels' code path where it differs) and
    problem sizes."""
    tuning = str(r["tuning"])
    if r["code_path"] is not None and r["code_path"] != r["tuning"]:
        tuning += f"/{r['code_path']}"
    return f"{r['compiler']} {r['build_type']} {tuning}, {r['size_set']} sizes"


def run_weights(rows: Sequence[sqlite3.Row], scores: Dict[int, Score]) -> List[float]:
    """The weight of each run: 0 for a run with a wrong answer (its own, or
    one of its processors'), DISTURBED_WEIGHT for a disturbed run (as
    conditions.disturbed judges its record), else 1."""
    out = []
    for r in rows:
        if scores[r["id"]].wrong:
            out.append(0.0)
            continue
        try:
            record = json.loads(r["record"])
        except ValueError:
            record = None
        out.append(DISTURBED_WEIGHT if isinstance(record, dict) and disturbed(record) else 1.0)
    return out


def commit_order(git_dir: str) -> Tuple[List[str], List[int]]:
    """Every commit of the repository at GIT_DIR (all its branches), sorted
    by hash, and each one's place in the revision order: parents before
    children, otherwise by commit time. Failure when git cannot list them."""
    try:
        done = subprocess.run(["git", "-C", git_dir, "rev-list", "--date-order", "--reverse", "--all"],
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=GIT_TIMEOUT)
    except FileNotFoundError:
        raise Failure("--git needs git, which is not installed") from None
    except (OSError, subprocess.TimeoutExpired) as e:
        raise Failure(f"cannot list the revisions of {one_line(git_dir)}: {e}") from None
    if done.returncode != 0:
        lines = done.stderr.decode("utf-8", "replace").strip().splitlines()
        raise Failure(f"cannot list the revisions of {one_line(git_dir)}: "
                      f"{one_line(lines[-1] if lines else 'git failed')}")
    hashes = done.stdout.decode("ascii", "replace").split()
    if not hashes:
        raise Failure(f"the repository {one_line(git_dir)} has no commit")
    order = sorted(range(len(hashes)), key=lambda i: hashes[i])
    return [hashes[i] for i in order], order


def revision_place(revision: str, hashes: List[str], places: List[int]) -> Optional[int]:
    """The place of REVISION (as a build records it: a hash prefix, a git
    description, maybe -dirty) in the order of commit_order; None when no
    commit or more than one has that prefix."""
    m = _DESCRIBED.fullmatch(revision)
    if not m:
        return None
    prefix = m.group(1)
    i = bisect.bisect_left(hashes, prefix)
    if i >= len(hashes) or not hashes[i].startswith(prefix):
        return None
    if i + 1 < len(hashes) and hashes[i + 1].startswith(prefix):
        return None
    return places[i]


def ordered(rows: Sequence[sqlite3.Row], git_dir: Optional[str]) -> Tuple[List[sqlite3.Row], List[str]]:
    """ROWS in history order, and the revisions left out: with GIT_DIR,
    the runs of revisions the repository does not hold (or holds ambiguously)
    are left out, the others ordered by their revisions' places; otherwise
    by start time. Runs of one place keep their order (start time, id)."""
    if git_dir is None:
        return list(rows), []
    hashes, places = commit_order(git_dir)
    keyed, missing = [], []
    for r in rows:
        place = revision_place(str(r["revision"]), hashes, places)
        if place is None:
            if r["revision"] not in missing:
                missing.append(str(r["revision"]))
        else:
            keyed.append((place, r))
    keyed.sort(key=lambda pr: pr[0])
    return [r for _, r in keyed], missing


def series_of(con: sqlite3.Connection, words: Sequence[str],
              git_dir: Optional[str] = None) -> Tuple[List[Series], List[str]]:
    """The series of the runs the selection of WORDS chooses, by host and
    build in the order of their first runs, and the revisions left out (see
    ordered). Failure when it chooses no run."""
    selection = parse_selection(words)
    rows = select_runs(con, selection, _COLUMNS, need=True)
    scores = run_scores(con, selection)
    rows, missing = ordered(rows, git_dir)
    groups: Dict[Tuple[str, str], List[sqlite3.Row]] = {}
    for r in rows:
        groups.setdefault((str(r["host"]), build_key(r)), []).append(r)
    out = []
    for (host, build), runs in groups.items():
        weights = run_weights(runs, scores)
        series_rows = []
        for name, column in zip(ROWS, _ROW_COLUMNS):
            values: List[float] = []
            w: List[float] = []
            for r, weight in zip(runs, weights):
                value = scores[r["id"]].composite if column == "composite" else r[column]
                usable = isinstance(value, (int, float)) and 0.0 < value < float("inf")
                values.append(float(value) if usable else 1.0)
                w.append(weight if usable else 0.0)
            series_rows.append(Row(name, values, w, changepoints.detect(values, w)))
        out.append(Series(host, build, [Run(r["id"], r["start"], str(r["revision"])) for r in runs],
                          series_rows))
    return out, missing


def regressions(series: Sequence[Series], threshold: float, window: int) -> List[Regression]:
    """The rows of SERIES whose newest change point is a slowdown of more
    than THRESHOLD percent within the last WINDOW runs of their series."""
    found = []
    for s in series:
        for row in s.rows:
            point = changepoints.regression(row.changes, len(s.runs), threshold, window)
            if point is not None:
                found.append(Regression(s, row, point))
    return found


def percent(ratio: float) -> str:
    """A ratio of rates as a change in percent: -10.0% for 0.9."""
    return f"{(ratio - 1.0) * 100.0:+.1f}%"


def run_text(run: Run) -> str:
    return f"run {run.id} ({one_line(run.revision, 60)}, {run.start})"


def point_text(s: Series, p: changepoints.ChangePoint) -> str:
    """One change point of series S as history prints it."""
    sig = "<0.0001" if p.significance < 0.0001 else f"{p.significance:.4f}"
    return (f"{p.direction} {percent(p.ratio)}: ratio {p.ratio:.3f} [{p.low:.3f}, {p.high:.3f}], "
            f"p {sig}; {p.runs_before} runs up to {run_text(s.runs[p.before])}, "
            f"{p.runs_after} from {run_text(s.runs[p.after])}")


def series_title(s: Series) -> str:
    first, last = s.runs[0], s.runs[-1]
    return (f"host {one_line(s.host, 80)}, {one_line(s.build, 120)}: {len(s.runs)} runs, "
            f"{one_line(first.revision, 60)} to {one_line(last.revision, 60)}")


def report(series: Sequence[Series], by_revision: bool) -> str:
    """The text of history: a block a series, a line a kernel and the
    composite, a line a change point."""
    lines = []
    for s in series:
        lines.append(series_title(s) + (", in revision order" if by_revision else ", in time order"))
        for row in s.rows:
            left = len(row.changes.left_out)
            head = (f"  {row.name:16} {len(row.weights) - left} runs used"
                    f"{f', {left} left out' if left else ''}, noise {100.0 * row.changes.noise:.2f}%: ")
            n = len(row.changes.points)
            lines.append(head + ("no change point" if n == 0 else
                                 f"{n} change point{'s' if n != 1 else ''}"))
            for p in row.changes.points:
                lines.append("    " + point_text(s, p))
    return "\n".join(lines) + "\n"


def regression_text(r: Regression, threshold: float, window: int) -> str:
    """The line that names a regression --fail-on-regression found."""
    return (f"regression: host {one_line(r.series.host, 80)}, {one_line(r.series.build, 120)}, "
            f"{r.row.name} {percent(r.point.ratio)} (more than {threshold:g}% slower) from "
            f"{run_text(r.series.runs[r.point.after])}, within the last {window} runs")


def marks(series: Sequence[Series]) -> Dict[str, List[Tuple[str, str]]]:
    """For the charts: per row name, the start time of the first run after
    each change point and its direction."""
    out: Dict[str, List[Tuple[str, str]]] = {name: [] for name in ROWS}
    for s in series:
        for row in s.rows:
            for p in row.changes.points:
                out[row.name].append((s.runs[p.after].start, p.direction))
    return out
