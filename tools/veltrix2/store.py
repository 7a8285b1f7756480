"""The results database: where it is, opening it, and storing records in it.

A run is one row of runs (what the record says of its build, machine and
rates, and the whole record), one row of samples a kernel and repetition,
and one row of processors a processor of a run with --each-cpu or
--all-cpus. Rows come back as sqlite3.Row, read by their columns' names.
"""
import datetime
import json
import os
import random
import sqlite3
import time
from typing import NamedTuple, Optional, Sequence

from .frame import RESULTS, Failure
from .kernels import KERNEL_NAMES, KERNELS
from .migrations import migrate
from .records import RecordFile, build_of

# How long a command waits for another's lock on the database.
BUSY_MS = 120000

# The runs' column of each kernel's rate, in the run order (null for a
# kernel the run did not measure).
RATE_COLUMNS = ("fft", "sor", "montecarlo", "sparse", "lu")
assert len(RATE_COLUMNS) == len(KERNELS)

_RUN_COLUMNS = ("digest", "added", "source", "tag", "start", "host", "cpu_model", "revision", "build",
                "flags", "sizes", "record_schema", "repetitions") + RATE_COLUMNS + ("composite", "verdict",
                                                                                     "record")
_INSERT_RUN = (f"INSERT INTO runs ({', '.join(_RUN_COLUMNS)})"
               f" VALUES ({', '.join('?' for _ in _RUN_COLUMNS)})")


def default_db() -> str:
    """$XDG_DATA_HOME/veltrix2/results.sqlite, else ~/.local/share/veltrix2/results.sqlite."""
    base = os.environ.get("XDG_DATA_HOME") or os.path.join(os.path.expanduser("~"), ".local", "share")
    return os.path.join(base, "veltrix2", "results.sqlite")


def set_wal(con: sqlite3.Connection) -> None:
    """Write-ahead logging on the open database. Turning it on for a new
    database takes its exclusive lock, and SQLite answers "database is
    locked" at once, without waiting out the busy timeout, while another
    process holds a lock on it (as when several add to a new database at
    once): so the change is tried again until the busy timeout has passed."""
    deadline = time.monotonic() + BUSY_MS / 1000
    while True:
        try:
            con.execute("PRAGMA journal_mode = WAL")
            return
        except sqlite3.OperationalError as e:
            if "locked" not in str(e) or time.monotonic() > deadline:
                raise
            time.sleep(0.01 + random.random() * 0.04)


def open_db(path: str, create: bool = False) -> sqlite3.Connection:
    """The database at PATH, open in autocommit mode and migrated to the
    latest schema. Only CREATE makes a database where there is none."""
    if not os.path.exists(path):
        if not create:
            raise Failure(f"no results database at {path} ({RESULTS} add FILE makes one)")
        folder = os.path.dirname(os.path.abspath(path))
        try:
            os.makedirs(folder, exist_ok=True)
        except OSError as e:
            raise Failure(f"cannot make the folder of the database {folder}: {e.strerror}")
    elif os.path.isdir(path):
        raise Failure(f"the database {path} is a folder")
    try:
        con = sqlite3.connect(path, timeout=BUSY_MS / 1000, isolation_level=None)
    except sqlite3.DatabaseError as e:
        raise Failure(f"cannot use the database {path}: {e}")
    # A database refused is closed at once: a migration that failed holds
    # the write lock until its transaction is rolled back.
    try:
        con.row_factory = sqlite3.Row
        con.execute(f"PRAGMA busy_timeout = {BUSY_MS}")
        set_wal(con)
        con.execute("PRAGMA foreign_keys = ON")
        migrate(con, path)
    except sqlite3.DatabaseError as e:
        con.close()
        raise Failure(f"cannot use the database {path}: {e}")
    except Failure:
        con.close()
        raise
    return con


class Stored(NamedTuple):
    """What add_records did with one file: stored it as run RUN, or found it
    stored already (FRESH false) as run RUN with tag TAG."""
    path: str
    run: int
    tag: Optional[str]
    fresh: bool


def add_records(con: sqlite3.Connection, db: str, files: Sequence[tuple[str, RecordFile]],
                tag: Optional[str]) -> list[Stored]:
    """Stores each (path, record file) of FILES under TAG in one write
    transaction, all or none; a record stored already is not stored again."""
    added = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
    done = []
    try:
        con.execute("BEGIN IMMEDIATE")
        for path, (r, text, digest) in files:
            old = con.execute("SELECT id, tag FROM runs WHERE digest = ?", (digest,)).fetchone()
            if old:
                done.append(Stored(path, old["id"], old["tag"], False))
                continue
            program, machine = r["program"], r["machine"]
            rates = {k["name"]: k["rate_mflops"] for k in r["kernels"]}
            cur = con.execute(_INSERT_RUN, (
                digest, added, path, tag, r["start"], machine["host"], machine["cpu_model"],
                program["revision"], build_of(program), program["flags"],
                r["size_set"] + " " + json.dumps(r["sizes"], sort_keys=True), r["schema_version"],
                r["repetitions"], *[rates.get(name) for name in KERNEL_NAMES], r.get("composite_mflops"),
                r["verdict"], text))
            run = cur.lastrowid
            assert run is not None
            # A sample's kernel is its place in KERNEL_NAMES, whatever the
            # record measured.
            con.executemany("INSERT INTO samples (run, kernel, repetition, rate) VALUES (?, ?, ?, ?)",
                            [(run, KERNEL_NAMES.index(kernel["name"]), i, s["rate_mflops"])
                             for kernel in r["kernels"] for i, s in enumerate(kernel["samples"])])
            if r["cpus"]:
                con.executemany("INSERT OR REPLACE INTO processors (run, cpu, composite, verdict)"
                                " VALUES (?, ?, ?, ?)",
                                [(run, c["cpu"], c.get("composite_mflops"), c["verdict"]) for c in r["cpus"]])
            done.append(Stored(path, run, tag, True))
        con.execute("COMMIT")
    except sqlite3.DatabaseError as e:
        raise Failure(f"cannot store in the database {db}: {e}")
    return done
