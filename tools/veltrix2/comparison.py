"""Two selections of stored runs compared kernel by kernel.

The samples of a selection are the rate of every repetition of its runs,
and for the composite the composite of every repetition of a run that has a
composite score. The rows are judged by stats as one family of tests, one
after another in this thread; the notes say where the two
selections differ in what makes rates comparable, and which side holds runs
with wrong answers.
"""
import itertools
import sqlite3
from typing import Any, NamedTuple, Sequence, Union

from .frame import Failure
from .kernels import COMPOSITE, KERNEL_NAMES, composite_of
from .store import KERNEL_SEPARATOR
from .selections import Selection, as_selection, nothing_matches, select_runs
from .stats import KernelComparison, compare_family, require_scipy

# The runs' columns a comparison reads.
_RUN_COLUMNS = "id, host, cpu_model, revision, flags, record_schema, sizes, composite, verdict, kernels"

# What makes two selections' rates comparable, and the runs' column of each.
CONDITIONS = (("processor model", "cpu_model"), ("build flags", "flags"), ("record schema", "record_schema"),
              ("problem sizes", "sizes"))


class Side(NamedTuple):
    """One side of a comparison: its runs, its selection's text and its
    samples, {kernel name or COMPOSITE: [rates]}."""
    runs: list[sqlite3.Row]
    text: str
    samples: dict[str, list[float]]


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
    # wrong answer; a run of some kernels has none.
    of_all = {r["id"] for r in runs if r["composite"] is not None or r["verdict"] == "wrong"}
    names = {r["id"]: r["kernels"].split(KERNEL_SEPARATOR) for r in runs}
    per_cpu = processor_composites(con, selection.condition, selection.params)
    # Each run's kernels as it names them: the known ones in the run order,
    # then any other, then the composite; a row only for what was measured.
    samples: dict[str, list[float]] = {k: [] for k in KERNEL_NAMES}
    measured: set[str] = set()
    for (run, repetition_number), repetition in itertools.groupby(rows, key=lambda r: (r["run"], r["repetition"])):
        rates = []
        for r in repetition:
            name = names[run][r["kernel"]]
            samples.setdefault(name, []).append(r["rate"])
            measured.add(name)
            rates.append(r["rate"])
        if run in of_all:
            measured.add(COMPOSITE)
        if run not in with_composite:
            continue
        if run in per_cpu:
            # A run on every processor: one composite a processor.
            if repetition_number == 0:
                samples.setdefault(COMPOSITE, []).extend(per_cpu[run])
        elif len(rates) == len(names[run]):
            samples.setdefault(COMPOSITE, []).append(composite_of(rates))
    samples.setdefault(COMPOSITE, [])
    samples[COMPOSITE] = samples.pop(COMPOSITE)
    samples = {k: v for k, v in samples.items() if k in measured}
    return Side(runs, selection.text, samples)


def comparison(con: sqlite3.Connection, base_words: Words,
               cand_words: Words) -> tuple[list[KernelComparison], Side, Side, list[str]]:
    """The rows of the comparison of two selections (one a kernel, then the
    composite), both sides, and the notes on them."""
    require_scipy()
    a = selection_samples(con, base_words)
    b = selection_samples(con, cand_words)
    # Only the kernels both sides measured, and the composite when both have
    # one.
    common = [k for k in a.samples if k in b.samples]
    if not common:
        raise Failure("the two selections measured no kernel in common")
    rows = compare_family([(kernel, a.samples[kernel], b.samples[kernel]) for kernel in common])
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
    return rows, a, b, notes


def describe(side: Side) -> str:
    """One side in a few words: its selection, its runs, its hosts and revisions."""
    hosts = sorted({r["host"] for r in side.runs})
    revisions = sorted({r["revision"] for r in side.runs})
    host = hosts[0] if len(hosts) == 1 else f"{len(hosts)} hosts"
    rev = f"revision {revisions[0]}" if len(revisions) == 1 else f"{len(revisions)} revisions"
    return f"{side.text or 'every run'}: {len(side.runs)} run{'s' if len(side.runs) != 1 else ''}, {host}, {rev}"
