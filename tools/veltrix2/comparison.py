"""Two selections of stored runs compared kernel by kernel.

A run is one process, and its repetitions share its process, its memory
and its minute of the machine: they are not independent samples. So a
selection's samples are one a run: the median of its repetitions' rates,
and for the composite the median of its repetitions' composites (of its
processors' composites for a run on every processor), for a run that has a
composite score. When the two selections' runs were interleaved
by veltrix2-compare, every run of each side one of a pair with a run of the
other in the same round (rounds), the rows are the paired test's (paired,
the kernels' rows one family); otherwise the rows are judged by stats as
one family of tests. The notes say where the two selections differ in what
makes rates comparable, and which side holds runs with wrong answers; the
differences (conditions) are the ways their runs' conditions differ, each
of which makes the comparison unsure.
"""
import itertools
import json
import sqlite3
import statistics
from typing import Any, NamedTuple, Optional, Sequence, Union

from . import conditions, paired, rounds
from .frame import Failure
from .kernels import COMPOSITE, KERNEL_NAMES, composite_of
from .store import KERNEL_SEPARATOR
from .selections import Selection, as_selection, nothing_matches, select_runs
from .stats import KernelComparison, compare_family, require_scipy

# The runs' columns a comparison reads.
_RUN_COLUMNS = "id, host, cpu_model, revision, flags, record_schema, sizes, composite, verdict, record, kernels"

# What makes two selections' rates comparable, and the runs' column of each.
# (The processor and the problem sizes are conditions: see conditions.)
CONDITIONS = (("build flags", "flags"), ("record schema", "record_schema"))


class Side(NamedTuple):
    """One side of a comparison: its runs, its selection's text, its
    samples, {kernel name or COMPOSITE: [rates]}, one a run in the runs'
    order, the same by run, {kernel name or COMPOSITE: {run id: rate}}, and
    the runs' records."""
    runs: list[sqlite3.Row]
    text: str
    samples: dict[str, list[float]]
    by_run: dict[str, dict[int, float]]
    records: list[dict[str, Any]]


def processor_composites(con: sqlite3.Connection, condition: str, params: Sequence[Any]) -> dict[int, list[float]]:
    """{run: its processors' composites, in the order of their numbers} of
    each run on every processor that CONDITION chooses: of the processors
    measured and right (not gone, not wrong), so perhaps none."""
    out: dict[int, list[float]] = {}
    for p in con.execute(f"SELECT run, composite, verdict FROM processors"
                         f" WHERE run IN (SELECT id FROM runs WHERE {condition}) ORDER BY run, cpu", params):
        kept = out.setdefault(p["run"], [])
        if p["composite"] is not None and p["verdict"] not in ("gone", "wrong"):
            kept.append(p["composite"])
    return out


Words = Union[Selection, Sequence[str]]


def selection_samples(con: sqlite3.Connection, words: Words) -> Side:
    """The runs and samples of the selection of WORDS (or the selection
    itself); Failure when it chooses no run."""
    selection = as_selection(words)
    runs = select_runs(con, selection, _RUN_COLUMNS)
    if not runs:
        raise nothing_matches(selection)
    rows = con.execute(f"SELECT run, repetition, kernel, rate FROM samples WHERE run IN"
                       f" (SELECT id FROM runs WHERE {selection.condition}) ORDER BY run, repetition, kernel",
                       selection.params).fetchall()
    with_composite = {r["id"] for r in runs if r["composite"] is not None and r["verdict"] != "wrong"}
    # A run of every kernel of its build has a composite, or lost it to a
    # wrong answer; a run of some kernels (--kernel) has none.
    of_all = {r["id"] for r in runs if r["composite"] is not None or r["verdict"] == "wrong"}
    # Each run's kernels as it names them (a sample's kernel is its place
    # there): the rows are the known kernels in the run order, then any
    # other, then the composite, each only when a run measured it.
    names = {r["id"]: r["kernels"].split(KERNEL_SEPARATOR) for r in runs}
    order = list(KERNEL_NAMES)
    for r in runs:
        order += [n for n in names[r["id"]] if n not in order]
    order.append(COMPOSITE)
    measured = {n for r in runs for n in names[r["id"]]} | ({COMPOSITE} if of_all else set())
    per_cpu = processor_composites(con, selection.condition, selection.params)
    by_run: dict[str, dict[int, float]] = {k: {} for k in order}
    for run, its_rows in itertools.groupby(rows, key=lambda r: r["run"]):
        rates: dict[str, list[float]] = {k: [] for k in order}
        for _, repetition in itertools.groupby(its_rows, key=lambda r: r["repetition"]):
            these = []
            for r in repetition:
                rates[names[run][r["kernel"]]].append(r["rate"])
                these.append(r["rate"])
            if run in with_composite and run not in per_cpu and len(these) == len(names[run]):
                rates[COMPOSITE].append(composite_of(these))
        if run in with_composite and run in per_cpu:
            # A run on every processor: its processors' composites, taken in one process.
            rates[COMPOSITE] = per_cpu[run]
        for kernel, values in rates.items():
            if values:
                by_run[kernel][run] = statistics.median(values)
    samples = {k: [by_run[k][r["id"]] for r in runs if r["id"] in by_run[k]] for k in order if k in measured}
    records = [json.loads(r["record"]) for r in runs]
    return Side(runs, selection.text, samples, by_run, records)


class Comparison(NamedTuple):
    """A comparison: its rows (one a kernel, then the composite), both
    sides, the notes on them, the differences of their conditions, and the
    pairs of runs (run of A, run of B) when the rows are the paired test's."""
    rows: list[KernelComparison]
    a: Side
    b: Side
    notes: list[str]
    differences: list[str]
    pairs: Optional[list[tuple[int, int]]]


def common_rows(a: Side, b: Side) -> list[str]:
    """The rows both sides measured, in A's order: the kernels both have,
    and the composite when both have one. Failure when there is none."""
    common = [k for k in a.samples if k in b.samples]
    if not common:
        raise Failure("the two selections measured no kernel in common")
    return common


def paired_rows(a: Side, b: Side, pairs: Sequence[tuple[int, int]]) -> list[KernelComparison]:
    """The rows of the paired test of A and B over PAIRS, the kernels' rows
    one family; a row's medians are its sides' over the pairs that hold it."""
    common = common_rows(a, b)
    alpha = paired.family_alpha(len(common))
    rows = []
    for kernel in common:
        held = [(a.by_run[kernel][x], b.by_run[kernel][y]) for x, y in pairs
                if x in a.by_run[kernel] and y in b.by_run[kernel]]
        base, cand = [x for x, _ in held], [y for _, y in held]
        v = paired.paired_verdict(base, cand, alpha)
        rows.append(KernelComparison(kernel, len(base), len(cand),
                                     statistics.median(base) if base else None,
                                     statistics.median(cand) if cand else None,
                                     v.ratio, v.interval, v.p, v.verdict))
    return rows


def compare_sides(con: sqlite3.Connection, base_words: Words, cand_words: Words) -> Comparison:
    """The comparison of two selections (see the module's text)."""
    a = selection_samples(con, base_words)
    b = selection_samples(con, cand_words)
    pairs = rounds.pairs(con, [r["id"] for r in a.runs], [r["id"] for r in b.runs])
    if pairs is not None:
        rows = paired_rows(a, b, pairs)
    else:
        rows = unpaired_rows(a, b)
    notes = []
    for label, column in CONDITIONS:
        va = sorted({str(r[column]) for r in a.runs})
        vb = sorted({str(r[column]) for r in b.runs})
        if va != vb:
            notes.append(f"the selections differ in {label}: A has {'; '.join(va)}, B has {'; '.join(vb)}")
    for name, side in (("A", a), ("B", b)):
        wrong = sum(r["verdict"] == "wrong" for r in side.runs)
        if wrong:
            notes.append(f"{name} holds {wrong} run{'s' if wrong != 1 else ''} with wrong answers: "
                         f"their rates count, their composite does not")
    return Comparison(rows, a, b, notes, conditions.differences(a.records, b.records), pairs)


def comparison(con: sqlite3.Connection, base_words: Words,
               cand_words: Words) -> tuple[list[KernelComparison], Side, Side, list[str]]:
    """The rows of the comparison of two selections (one a kernel, then the
    composite), both sides, and the notes on them, the differences of their
    conditions among them."""
    c = compare_sides(con, base_words, cand_words)
    return c.rows, c.a, c.b, c.notes + [f"the conditions differ: {d}" for d in c.differences]


def unpaired_rows(a: Side, b: Side) -> list[KernelComparison]:
    """The rows of two sides whose runs were not interleaved, judged by stats
    as one family on the sides' samples."""
    require_scipy()
    return compare_family([(kernel, a.samples[kernel], b.samples[kernel]) for kernel in common_rows(a, b)])


def describe(side: Side) -> str:
    """One side in a few words: its selection, its runs, its hosts and revisions."""
    hosts = sorted({r["host"] for r in side.runs})
    revisions = sorted({r["revision"] for r in side.runs})
    host = hosts[0] if len(hosts) == 1 else f"{len(hosts)} hosts"
    rev = f"revision {revisions[0]}" if len(revisions) == 1 else f"{len(revisions)} revisions"
    return f"{side.text or 'every run'}: {len(side.runs)} run{'s' if len(side.runs) != 1 else ''}, {host}, {rev}"
