"""The results database's schema, one migration a version.

MIGRATIONS[i] takes a database from schema version i to i + 1; its version
is SQLite's user_version, and the application id "V2RS" in its header tells
the databases of veltrix2-results from other SQLite files. An empty file is
version 0. migrate applies the migrations a database lacks inside one write
transaction, so that a database is at one version or the next, never between.
"""
import sqlite3

from .frame import RESULTS, Failure

APPLICATION_ID = 0x56325253

MIGRATIONS = [
    [
        """CREATE TABLE runs (
            id INTEGER PRIMARY KEY AUTOINCREMENT,
            digest TEXT NOT NULL UNIQUE,
            added TEXT NOT NULL,
            source TEXT NOT NULL,
            tag TEXT,
            start TEXT NOT NULL,
            host TEXT NOT NULL,
            cpu_model TEXT NOT NULL,
            revision TEXT NOT NULL,
            build TEXT NOT NULL,
            flags TEXT NOT NULL,
            sizes TEXT NOT NULL,
            record_schema INTEGER NOT NULL,
            repetitions INTEGER NOT NULL,
            fft REAL NOT NULL, sor REAL NOT NULL, montecarlo REAL NOT NULL,
            sparse REAL NOT NULL, lu REAL NOT NULL,
            composite REAL,
            verdict TEXT NOT NULL,
            record TEXT NOT NULL)""",
        "CREATE INDEX runs_start ON runs (start)",
        "CREATE INDEX runs_tag ON runs (tag)",
        "CREATE INDEX runs_host ON runs (host)",
        "CREATE INDEX runs_revision ON runs (revision)",
        # The rate of every repetition: kernel is the index in KERNELS.
        """CREATE TABLE samples (
            run INTEGER NOT NULL REFERENCES runs (id) ON DELETE CASCADE,
            kernel INTEGER NOT NULL,
            repetition INTEGER NOT NULL,
            rate REAL NOT NULL,
            PRIMARY KEY (run, kernel, repetition)) WITHOUT ROWID""",
        # Runs with --each-cpu or --all-cpus: the composite of every processor.
        """CREATE TABLE processors (
            run INTEGER NOT NULL REFERENCES runs (id) ON DELETE CASCADE,
            cpu INTEGER NOT NULL,
            composite REAL,
            verdict TEXT NOT NULL,
            PRIMARY KEY (run, cpu)) WITHOUT ROWID""",
    ],
    [
        # The runs of one veltrix2-compare: one row a comparison, and one row
        # a run of it, with its round, its place in the round's order and
        # the executable's place on the command line (0 the first).
        """CREATE TABLE comparisons (
            id INTEGER PRIMARY KEY AUTOINCREMENT,
            added TEXT NOT NULL,
            executables INTEGER NOT NULL,
            rounds INTEGER NOT NULL)""",
        """CREATE TABLE rounds (
            run INTEGER PRIMARY KEY REFERENCES runs (id) ON DELETE CASCADE,
            comparison INTEGER NOT NULL REFERENCES comparisons (id) ON DELETE CASCADE,
            round INTEGER NOT NULL,
            place INTEGER NOT NULL,
            executable INTEGER NOT NULL)""",
        "CREATE INDEX rounds_comparison ON rounds (comparison, round)",
    ],
    # A run names the kernels it measured, as its record lists them (kernels:
    # their names joined by tabs, in the run order), and a sample's kernel is
    # its place in that list: a run of some of the kernels (veltrix2
    # --kernel) or of kernels this package does not know is stored as it is.
    # The rate columns of the kernels a run did not measure are null. SQLite
    # changes no column's constraint in place, so the table is made again
    # (foreign keys off meanwhile, so that dropping the old one deletes no
    # sample); the runs stored before measured the five kernels.
    [
        """CREATE TABLE runs_new (
            id INTEGER PRIMARY KEY AUTOINCREMENT,
            digest TEXT NOT NULL UNIQUE,
            added TEXT NOT NULL,
            source TEXT NOT NULL,
            tag TEXT,
            start TEXT NOT NULL,
            host TEXT NOT NULL,
            cpu_model TEXT NOT NULL,
            revision TEXT NOT NULL,
            build TEXT NOT NULL,
            flags TEXT NOT NULL,
            sizes TEXT NOT NULL,
            record_schema INTEGER NOT NULL,
            repetitions INTEGER NOT NULL,
            fft REAL, sor REAL, montecarlo REAL, sparse REAL, lu REAL,
            composite REAL,
            verdict TEXT NOT NULL,
            record TEXT NOT NULL,
            kernels TEXT NOT NULL)""",
        "INSERT INTO runs_new SELECT *, 'FFT' || char(9) || 'SOR' || char(9) || 'MonteCarlo' || char(9) ||"
        " 'Sparse matmult' || char(9) || 'LU' FROM runs",
        "DROP TABLE runs",
        "ALTER TABLE runs_new RENAME TO runs",
        "CREATE INDEX runs_start ON runs (start)",
        "CREATE INDEX runs_tag ON runs (tag)",
        "CREATE INDEX runs_host ON runs (host)",
        "CREATE INDEX runs_revision ON runs (revision)",
    ],
    # Each sample's conditions, as records of schema version 3 give them
    # (records.SAMPLE_CONDITIONS): null where the record does not show one,
    # and for every sample stored before, whose records hold none. disturbed
    # is the causes the program found, joined by commas ("" for none).
    [f"ALTER TABLE samples ADD COLUMN {column} {kind}" for column, kind in (
        ("others_busy", "REAL"), ("sibling_busy", "REAL"), ("steal", "REAL"),
        ("involuntary_switches", "INTEGER"), ("frequency_start_mhz", "REAL"),
        ("frequency_end_mhz", "REAL"), ("throttles", "INTEGER"), ("load", "REAL"),
        ("disturbed", "TEXT"))],
]
LATEST = len(MIGRATIONS)


def schema_version(con: sqlite3.Connection, path: str) -> int:
    """The schema version of an open database: 0 for an empty file; Failure
    for another program's database or one newer than this package knows."""
    app = con.execute("PRAGMA application_id").fetchone()[0]
    version = con.execute("PRAGMA user_version").fetchone()[0]
    if app == 0 and version == 0:
        tables = con.execute("SELECT count(*) FROM sqlite_master").fetchone()[0]
        if tables == 0:
            return 0
    if app != APPLICATION_ID:
        raise Failure(f"{path} is an SQLite database of another program, not of {RESULTS}")
    if version > LATEST:
        raise Failure(f"{path} has database schema {version}, newer than this {RESULTS} "
                      f"knows ({LATEST}): use a newer {RESULTS}")
    return version


def migrate(con: sqlite3.Connection, path: str) -> None:
    """Takes the database open in CON (in autocommit mode) to the latest
    schema. The header's fields are read in one snapshot, since another
    process may be making the database between two reads; several processes
    may open a new database at once, so the version is read again under the
    write lock before anything is changed."""
    con.execute("BEGIN")
    version = schema_version(con, path)
    con.execute("COMMIT")
    if version < LATEST:
        # Set outside a transaction only; a table made again must not take
        # its dependents with the old one.
        con.execute("PRAGMA foreign_keys = OFF")
        con.execute("BEGIN IMMEDIATE")
        version = schema_version(con, path)
        if version == 0:
            con.execute(f"PRAGMA application_id = {APPLICATION_ID}")
        for steps in MIGRATIONS[version:]:
            for sql in steps:
                con.execute(sql)
        if con.execute("PRAGMA foreign_key_check").fetchone() is not None:
            con.execute("ROLLBACK")
            raise Failure(f"{path}: a sample or processor of no run; the database is left as it was")
        con.execute(f"PRAGMA user_version = {LATEST}")
        con.execute("COMMIT")
        con.execute("PRAGMA foreign_keys = ON")
