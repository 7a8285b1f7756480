"""The results database: where it is, opening it, and storing records in it.

A run is one row of runs (what the record says of its build, machine and
rates, and the whole record), one row of samples a kernel and repetition,
and one row of processors a processor of a run with --each-cpu or
--all-cpus. Rows come back as sqlite3.Row, read by their columns' names.
"""
import datetime
import errno
import json
import os
import random
import sqlite3
import stat
import tempfile
import time
import urllib.parse
from typing import NamedTuple, Optional, Sequence

from .frame import RESULTS, Failure
from .kernels import KERNEL_NAMES, KERNELS
from .migrations import LATEST, migrate, schema_version
from .records import SAMPLE_CONDITIONS, RecordFile, build_of, record_kernel_names, sample_conditions
from .safe_text import shown, utf8

# How long a command waits for another's lock on the database.
BUSY_MS = 120000

# The runs' kernels column joins the names of the kernels a run measured
# with this; a sample's kernel is the place of its name there.
KERNEL_SEPARATOR = "\t"

# The runs' column of each kernel's rate, in the run order (null for a
# kernel the run did not measure).
RATE_COLUMNS = ("fft", "sor", "montecarlo", "sparse", "lu")
assert len(RATE_COLUMNS) == len(KERNELS)

_RUN_COLUMNS = ("digest", "added", "source", "tag", "start", "host", "cpu_model", "revision", "build",
                "flags", "sizes", "record_schema", "repetitions") + RATE_COLUMNS + ("composite", "verdict",
                                                                                     "record", "kernels")
_INSERT_RUN = (f"INSERT INTO runs ({', '.join(_RUN_COLUMNS)})"
               f" VALUES ({', '.join('?' for _ in _RUN_COLUMNS)})")


# The processor model of a run whose record names none (a machine whose
# system does not say).
UNKNOWN_MODEL = "unknown"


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


def _connect(target: "str | bytes", path: str, uri: bool = False) -> sqlite3.Connection:
    try:
        con = sqlite3.connect(target, timeout=BUSY_MS / 1000, isolation_level=None, uri=uri)
    except sqlite3.DatabaseError as e:
        raise Failure(f"cannot use the database {shown(path)}: {e}")
    con.row_factory = sqlite3.Row
    return con


def _prepared(con: sqlite3.Connection, path: str) -> sqlite3.Connection:
    # A database refused is closed at once: a migration that failed holds
    # the write lock until its transaction is rolled back.
    try:
        con.execute(f"PRAGMA busy_timeout = {BUSY_MS}")
        set_wal(con)
        con.execute("PRAGMA foreign_keys = ON")
        migrate(con, shown(path))
    except sqlite3.DatabaseError as e:
        con.close()
        raise Failure(f"cannot use the database {shown(path)}: {e}")
    except Failure:
        con.close()
        raise
    return con


def _create(path: str) -> None:
    """Makes a new database at PATH whole: made and migrated under a
    temporary name in its folder, then linked to PATH, so that no other
    process ever finds PATH empty. Another process that made PATH first
    wins; its database is used."""
    folder = os.path.dirname(os.path.abspath(path))
    try:
        os.makedirs(folder, exist_ok=True)
    except OSError as e:
        raise Failure(f"cannot make the folder of the database {shown(folder)}: {e.strerror}")
    try:
        fd, temporary = tempfile.mkstemp(prefix=".results-", suffix=".sqlite", dir=folder)
    except OSError as e:
        raise Failure(f"cannot make the database {shown(path)}: {e.strerror}")
    os.close(fd)
    try:
        con = _prepared(_connect(os.fsencode(temporary), path), path)
        con.close()
        os.chmod(temporary, 0o666 & ~_umask())
        try:
            os.link(temporary, path)
        except FileExistsError:
            pass
        except OSError as e:
            # A file system without hard links: a rename that may replace a
            # database made at the same moment, which no record is in yet.
            if os.path.exists(path):
                return
            if e.errno not in (errno.EPERM, errno.ENOTSUP, errno.EOPNOTSUPP, errno.EXDEV):
                raise Failure(f"cannot make the database {shown(path)}: {e.strerror}")
            os.rename(temporary, path)
    except OSError as e:
        raise Failure(f"cannot make the database {shown(path)}: {e.strerror}")
    finally:
        for leftover in (temporary, temporary + "-wal", temporary + "-shm"):
            try:
                os.unlink(leftover)
            except OSError:
                pass


def _umask() -> int:
    mask = os.umask(0)
    os.umask(mask)
    return mask


def _open_read_only(path: str) -> sqlite3.Connection:
    """The database at PATH open for reading alone, on a file or a file
    system this process cannot write. Its write-ahead log's index needs a
    file beside it; where none can be made, the database is read as it
    stands on disk (immutable)."""
    location = "file:" + urllib.parse.quote(os.fsencode(os.path.abspath(path)))
    con = None
    for query in ("?mode=ro", "?mode=ro&immutable=1"):
        con = _connect(location + query, path, uri=True)
        try:
            con.execute("PRAGMA busy_timeout = 5000")
            con.execute("BEGIN")
            version = schema_version(con, shown(path))
            con.execute("COMMIT")
            break
        except sqlite3.OperationalError as e:
            con.close()
            if query.endswith("immutable=1") or "unable to open" not in str(e):
                raise Failure(f"cannot read the database {shown(path)}: {e}")
        except sqlite3.DatabaseError as e:
            con.close()
            raise Failure(f"cannot read the database {shown(path)}: {e}")
        except Failure:
            con.close()
            raise
    assert con is not None
    if version < LATEST:
        con.close()
        raise Failure(f"the database {shown(path)} has the older schema {version} and cannot be written "
                      f"to bring it to {LATEST}: open it once where it can be written")
    return con


def open_db(path: str, create: bool = False, write: bool = True) -> sqlite3.Connection:
    """The database at PATH, open in autocommit mode and migrated to the
    latest schema. Only CREATE makes a database where there is none or in
    an empty file; any other command refuses an empty file, which is no
    database, without changing it. Without WRITE, a database this
    process cannot write is opened for reading alone."""
    if not path:
        raise Failure("--db takes the path of a database, not an empty word")
    try:
        info = os.stat(path)
    except (FileNotFoundError, NotADirectoryError):
        if not create:
            raise Failure(f"no results database at {shown(path)} ({RESULTS} add FILE makes one)")
        _create(path)
        info = os.stat(path)
    except OSError as e:
        raise Failure(f"cannot use the database {shown(path)}: {e.strerror}")
    if stat.S_ISDIR(info.st_mode):
        raise Failure(f"the database {shown(path)} is a folder")
    if not stat.S_ISREG(info.st_mode):
        raise Failure(f"the database {shown(path)} is not a regular file")
    if info.st_size == 0 and not create:
        raise Failure(f"the database {shown(path)} is an empty file, no results database "
                      f"(remove it, and {RESULTS} add FILE makes one there)")
    folder = os.path.dirname(os.path.abspath(path))
    if not write and not (os.access(path, os.W_OK) and os.access(folder, os.W_OK | os.X_OK)):
        return _open_read_only(path)
    return _prepared(_connect(os.fsencode(path), path), path)


class Stored(NamedTuple):
    """What add_records did with one file: stored it as run RUN, found it
    stored already (FRESH false) as run RUN with tag TAG, or refused it
    (RUN None) for the reason REFUSED."""
    path: str
    run: Optional[int]
    tag: Optional[str]
    fresh: bool
    refused: Optional[str] = None


def _insert_run(con: sqlite3.Connection, path: str, record: RecordFile, tag: Optional[str], added: str) -> int:
    r, text, digest = record
    program, machine = r["program"], r["machine"]
    rates = {k["name"]: k["rate_mflops"] for k in r["kernels"]}
    cur = con.execute(_INSERT_RUN, (
        digest, added, utf8(path), tag, r["start"], machine["host"], machine["cpu_model"] or UNKNOWN_MODEL,
        program["revision"], build_of(program), program["flags"],
        r["size_set"] + " " + json.dumps(r["sizes"], sort_keys=True), r["schema_version"],
        r["repetitions"], *[rates.get(name) for name in KERNEL_NAMES], r.get("composite_mflops"),
        r["verdict"], text, KERNEL_SEPARATOR.join(record_kernel_names(r))))
    run = cur.lastrowid
    assert run is not None
    # A sample's kernel is its place in the run's own list of kernels.
    columns = ("run", "kernel", "repetition", "rate") + SAMPLE_CONDITIONS + ("disturbed",)
    con.executemany(f"INSERT INTO samples ({', '.join(columns)}) VALUES ({', '.join('?' for _ in columns)})",
                    [(run, k, i, s["rate_mflops"]) + sample_conditions(s) for k, kernel in enumerate(r["kernels"])
                     for i, s in enumerate(kernel["samples"])])
    if r["cpus"]:
        con.executemany("INSERT OR REPLACE INTO processors (run, cpu, composite, verdict)"
                        " VALUES (?, ?, ?, ?)",
                        [(run, c["cpu"], c.get("composite_mflops"), c["verdict"]) for c in r["cpus"]])
    return run


def add_records(con: sqlite3.Connection, db: str, files: Sequence[tuple[str, RecordFile]],
                tag: Optional[str]) -> list[Stored]:
    """Stores each (path, record file) of FILES under TAG in one write
    transaction; a record stored already is not stored again, and one the
    database cannot hold (a value out of its range) is refused alone, the
    others stored. Failure, and nothing stored, when the database fails."""
    added = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
    done = []
    try:
        con.execute("BEGIN IMMEDIATE")
        for path, record in files:
            old = con.execute("SELECT id, tag FROM runs WHERE digest = ?", (record.digest,)).fetchone()
            if old:
                done.append(Stored(path, old["id"], old["tag"], False))
                continue
            con.execute("SAVEPOINT record")
            try:
                run = _insert_run(con, path, record, tag, added)
            except (OverflowError, UnicodeEncodeError, sqlite3.IntegrityError) as e:
                con.execute("ROLLBACK TO record")
                done.append(Stored(path, None, tag, False, f"the database cannot hold it: {e}"))
            else:
                done.append(Stored(path, run, tag, True))
            con.execute("RELEASE record")
        con.execute("COMMIT")
    except sqlite3.DatabaseError as e:
        if con.in_transaction:
            try:
                con.execute("ROLLBACK")
            except sqlite3.DatabaseError:
                pass
        raise Failure(f"cannot store in the database {shown(db)}: {e}")
    return done


def insert_records(con: sqlite3.Connection, files: Sequence[tuple[str, RecordFile]],
                   tag: Optional[str]) -> list[Stored]:
    """Stores each (path, record file) of FILES under TAG inside the write
    transaction the caller holds, all of them or the caller rolls back; a
    record stored already is not stored again. sqlite3.DatabaseError,
    OverflowError or UnicodeEncodeError when the database cannot hold one."""
    added = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
    done = []
    for path, record in files:
        old = con.execute("SELECT id, tag FROM runs WHERE digest = ?", (record.digest,)).fetchone()
        if old:
            done.append(Stored(path, old["id"], old["tag"], False))
            continue
        done.append(Stored(path, _insert_run(con, path, record, tag, added), tag, True))
    return done
