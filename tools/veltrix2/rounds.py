"""The rounds of veltrix2-compare in the results database: storing a
comparison's runs with their pairing, and finding the pairs of two
selections.

A comparison is one row of comparisons; each of its runs is a run as
veltrix2-results add stores it (tagged with its executable's tag) and one
row of rounds: the comparison, the round, the run's place in the round's
order and its executable's place on the command line. Two runs of one
comparison and one round were taken seconds apart, one after the other:
they are a pair.
"""
import datetime
import sqlite3
from typing import NamedTuple, Optional, Sequence

from .frame import Failure
from .records import RecordFile
from .safe_text import shown
from .store import Stored, insert_records


class RoundRun(NamedTuple):
    """One run of a comparison: its executable (0 the first), its round
    (0 the first), its place in the round's order, the path of its record
    and the record."""
    executable: int
    round: int
    place: int
    path: str
    record: RecordFile


def store_comparison(con: sqlite3.Connection, db: str, runs: Sequence[RoundRun], tags: Sequence[Optional[str]],
                     rounds: int) -> tuple[int, list[Stored]]:
    """Stores RUNS, each tagged with TAGS[its executable], and their rounds in
    one write transaction, all or none: (the comparison's id, what was done
    with each run, in RUNS' order). A record stored already keeps its tag
    and its round, if it has one."""
    added = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
    try:
        con.execute("BEGIN IMMEDIATE")
    except sqlite3.DatabaseError as e:
        raise Failure(f"cannot store in the database {shown(db)}: {e}")
    try:
        cur = con.execute("INSERT INTO comparisons (added, executables, rounds) VALUES (?, ?, ?)",
                          (added, len(tags), rounds))
        comparison = cur.lastrowid
        assert comparison is not None
        done = []
        for r in runs:
            [stored] = insert_records(con, [(r.path, r.record)], tags[r.executable])
            if stored.fresh:
                con.execute("INSERT INTO rounds (run, comparison, round, place, executable)"
                            " VALUES (?, ?, ?, ?, ?)", (stored.run, comparison, r.round, r.place, r.executable))
            done.append(stored)
        con.execute("COMMIT")
    except BaseException as e:
        try:
            con.execute("ROLLBACK")
        except sqlite3.DatabaseError:
            pass
        if isinstance(e, (sqlite3.DatabaseError, OverflowError, UnicodeEncodeError)):
            raise Failure(f"cannot store in the database {shown(db)}: {e}") from None
        raise
    return comparison, done


def pairs(con: sqlite3.Connection, a: Sequence[int], b: Sequence[int]) -> Optional[list[tuple[int, int]]]:
    """The pairs (run of A, run of B) of the runs A and B, in the order of
    their comparisons and rounds, when every run of each is one of a pair:
    one run of A and one of B in each round. None otherwise (runs that were
    not interleaved, or rounds holding several runs of one side)."""
    if not a or not b or set(a) & set(b):
        return None
    ids = list(a) + list(b)
    found: dict[int, tuple[int, int]] = {}
    for chunk in range(0, len(ids), 500):
        part = ids[chunk:chunk + 500]
        for row in con.execute(f"SELECT run, comparison, round FROM rounds WHERE run IN "
                               f"({', '.join('?' for _ in part)})", part):
            found[row["run"]] = (row["comparison"], row["round"])
    if len(found) != len(ids):
        return None
    by_round: dict[tuple[int, int], list[list[int]]] = {}
    for side, runs in enumerate((a, b)):
        for run in runs:
            by_round.setdefault(found[run], [[], []])[side].append(run)
    if any(len(x) != 1 or len(y) != 1 for x, y in by_round.values()):
        return None
    return [(x[0], y[0]) for _, (x, y) in sorted(by_round.items())]
