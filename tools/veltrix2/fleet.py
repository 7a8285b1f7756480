"""The hosts of a fleet against the fleet's median composite score.

A group is a host with one processor model, and, for runs that measured
each processor (--each-cpu, --all-cpus), a processor of such a host, listed
after its host. A host's values are its runs' composites, a run that
measured each processor counting the median of its processors' (scores).
The fleet's median is the median of the hosts' medians. A
group is slow when its median is more than THRESHOLD percent below the
fleet's and even the fastest of its runs is below the fleet's median, and
WRONG when one of its runs computed a wrong answer.
"""
import sqlite3
import statistics
from typing import NamedTuple, Optional, Sequence

from .scores import processor_scores, run_scores
from .selections import nothing_matches, parse_selection, select_runs

THRESHOLD = 5.0


class HostRun(NamedTuple):
    """What the fleet reads of a run: its host, processor model, composite
    (None when a wrong answer suppressed it) and verdict."""
    host: str
    model: str
    composite: Optional[float]
    verdict: str


class ProcessorRun(NamedTuple):
    """What the fleet reads of one processor of a run."""
    host: str
    model: str
    cpu: int
    composite: Optional[float]
    verdict: str


class Group:
    """One row of the fleet: a host and processor model (cpu None), or one
    processor of it; its runs, their composites and wrong answers, its median
    and ratio to the fleet's median, and its flags ("slow", "WRONG")."""

    def __init__(self, host: str, processor: str, cpu: Optional[int]) -> None:
        self.host = host
        self.processor = processor
        self.cpu = cpu
        self.runs = 0
        self.values: list[float] = []
        self.wrong = 0
        self.median: Optional[float] = None
        self.ratio: Optional[float] = None
        self.flags = ""

    def count(self, composite: Optional[float], verdict: str) -> None:
        """One more run of the group, with its composite and verdict."""
        self.runs += 1
        self.wrong += verdict == "wrong"
        if composite is not None:
            self.values.append(composite)


def judge_fleet(runs: Sequence[HostRun], processors: Sequence[ProcessorRun],
                threshold: float) -> tuple[list[Group], Optional[float], int]:
    """The fleet's rows (each host in the order of RUNS, each followed by its
    processors in the order of their numbers), the fleet's median composite
    (None when no host has one) and the number of hosts."""
    hosts: dict[tuple[str, str], Group] = {}
    for r in runs:
        hosts.setdefault((r.host, r.model), Group(r.host, r.model, None)).count(r.composite, r.verdict)
    per_cpu: dict[tuple[str, str, int], Group] = {}
    for p in processors:
        per_cpu.setdefault((p.host, p.model, p.cpu), Group(p.host, p.model, p.cpu)).count(p.composite, p.verdict)
    medians = [statistics.median(g.values) for g in hosts.values() if g.values]
    fleet = statistics.median(medians) if medians else None
    rows = []
    for g in hosts.values():
        rows.append(g)
        rows += [c for key, c in sorted(per_cpu.items(), key=lambda kv: kv[0][2])
                 if key[:2] == (g.host, g.processor)]
    for g in rows:
        g.median = statistics.median(g.values) if g.values else None
        g.ratio = g.median / fleet if fleet and g.median is not None else None
        flags = []
        # Slow: the median more than the threshold below the fleet's, and
        # even the fastest of the host's runs below the fleet's median.
        if fleet is not None and g.ratio is not None and g.ratio < 1 - threshold / 100 and max(g.values) < fleet:
            flags.append("slow")
        if g.wrong:
            flags.append("WRONG")
        g.flags = " ".join(flags)
    return rows, fleet, len(hosts)


def fleet_rows(con: sqlite3.Connection, words: Sequence[str],
               threshold: float) -> tuple[list[Group], Optional[float], int]:
    """judge_fleet of the runs the selection of WORDS chooses, each run with
    its score (a run that measured each processor, the median of theirs);
    Failure when it chooses none."""
    selection = parse_selection(words)
    runs = select_runs(con, selection, "id, host, cpu_model", order="host, start, id")
    if not runs:
        raise nothing_matches(selection)
    processors = processor_scores(con, selection)
    scores = run_scores(con, selection, processors)
    where = {r["id"]: (r["host"], r["cpu_model"]) for r in runs}
    return judge_fleet([HostRun(r["host"], r["cpu_model"], scores[r["id"]].composite,
                                "wrong" if scores[r["id"]].wrong else "ok") for r in runs],
                       [ProcessorRun(*where[p.run], p.cpu, p.composite, p.verdict)
                        for p in sorted(processors, key=lambda p: (where[p.run][0], p.cpu))], threshold)
