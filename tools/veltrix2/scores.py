"""A stored run's composite score and whether it computed a wrong answer.

A run of one processor has the composite its record gives. A run that
measured each processor (--each-cpu, --all-cpus) is judged by its
processors: a processor's composite is the one its entry gives, else the
mean of its entry's kernel rates in the run order (records of older
builds); the run's composite is the one its record gives at the top, else
the median of its processors' composites. A run is wrong when its record
says so or one of its processors computed a wrong answer, and a wrong run
has no composite.
"""
import json
import sqlite3
import statistics
from typing import Any, NamedTuple, Optional

from .kernels import KERNEL_NAMES, composite_of
from .selections import Selection


class Score(NamedTuple):
    """A run's composite (None when it has none) and whether it is wrong."""
    composite: Optional[float]
    wrong: bool


class ProcessorScore(NamedTuple):
    """One processor of a run: its number, composite and verdict."""
    run: int
    cpu: int
    composite: Optional[float]
    verdict: str


def entry_composite(entry: Any) -> Optional[float]:
    """The composite of one processor's entry of a record: its own, else
    the mean of its five kernels' rates in the run order; None when it has
    neither."""
    if not isinstance(entry, dict):
        return None
    own = entry.get("composite_mflops")
    if isinstance(own, (int, float)) and not isinstance(own, bool):
        return float(own)
    kernels = entry.get("kernels")
    if not isinstance(kernels, list) or [k.get("name") if isinstance(k, dict) else None
                                         for k in kernels] != list(KERNEL_NAMES):
        return None
    rates = [k.get("rate_mflops") for k in kernels]
    if not all(isinstance(r, (int, float)) and not isinstance(r, bool) for r in rates):
        return None
    return composite_of([float(r) for r in rates])


def processor_scores(con: sqlite3.Connection, selection: Selection) -> list[ProcessorScore]:
    """The processors of the runs SELECTION chooses, by run and number, each
    with its composite (from its record's entry where the store holds none)."""
    rows = con.execute(f"SELECT run, cpu, composite, verdict FROM processors WHERE run IN"
                       f" (SELECT id FROM runs WHERE {selection.condition}) ORDER BY run, cpu",
                       selection.params).fetchall()
    missing = sorted({r["run"] for r in rows if r["composite"] is None and r["verdict"] != "wrong"})
    entries: dict[tuple[int, int], Optional[float]] = {}
    for run in missing:
        row = con.execute("SELECT record FROM runs WHERE id = ?", (run,)).fetchone()
        try:
            record = json.loads(row["record"]) if row else None
        except (TypeError, ValueError):  # a damaged record gives no composite
            record = None
        cpus = record.get("cpus") if isinstance(record, dict) else None
        for entry in cpus if isinstance(cpus, list) else []:
            if isinstance(entry, dict) and isinstance(entry.get("cpu"), int):
                entries[(run, entry["cpu"])] = entry_composite(entry)
    out = []
    for r in rows:
        composite = r["composite"]
        if composite is None and r["verdict"] != "wrong":
            composite = entries.get((r["run"], r["cpu"]))
        out.append(ProcessorScore(r["run"], r["cpu"], composite, r["verdict"]))
    return out


def run_scores(con: sqlite3.Connection, selection: Selection,
               processors: Optional[list[ProcessorScore]] = None) -> dict[int, Score]:
    """{run id: Score} of the runs SELECTION chooses; PROCESSORS, their
    processor_scores when the caller has them already."""
    if processors is None:
        processors = processor_scores(con, selection)
    by_run: dict[int, list[ProcessorScore]] = {}
    for p in processors:
        by_run.setdefault(p.run, []).append(p)
    out = {}
    for r in con.execute(f"SELECT id, composite, verdict FROM runs WHERE {selection.condition}",
                         selection.params):
        own = by_run.get(r["id"], [])
        wrong = r["verdict"] == "wrong" or any(p.verdict == "wrong" for p in own)
        composite = r["composite"]
        if composite is None and own:
            values = [p.composite for p in own if p.composite is not None]
            composite = statistics.median(values) if values else None
        out[r["id"]] = Score(None if wrong else composite, wrong)
    return out


def score_text(score: Score) -> str:
    """A run's composite as tables print it: wrong, - for none."""
    if score.wrong:
        return "wrong"
    return "-" if score.composite is None else f"{score.composite:.2f}"
