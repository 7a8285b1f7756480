#!/usr/bin/python3
"""The results database's schema (veltrix2.migrations and store.open_db): a
new database gets every migration and the application id, a database at any
earlier version is taken to the same schema, one at the latest is left as it
is, a migration that fails leaves the database as it was, and a file that is
not a database of veltrix2-results is refused in one line."""
import os
import shutil
import sqlite3
import tempfile
import unittest
from unittest import mock

import support

from veltrix2 import migrations
from veltrix2.frame import Failure
from veltrix2.store import RATE_COLUMNS, open_db


def schema(path: str) -> list[tuple[str, str]]:
    """The tables and indexes of the database at PATH, with their SQL."""
    with sqlite3.connect(path) as con:
        rows = con.execute("SELECT name, sql FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY name")
        return [(name, sql) for name, sql in rows]


def schema_of_a_new_database(path: str) -> list[tuple[str, str]]:
    open_db(path, create=True).close()
    return schema(path)


def header(path: str) -> tuple[int, int]:
    """(application id, user version) of the database at PATH."""
    with sqlite3.connect(path) as con:
        return (con.execute("PRAGMA application_id").fetchone()[0],
                con.execute("PRAGMA user_version").fetchone()[0])


class Migrations(unittest.TestCase):
    def setUp(self) -> None:
        self.dir = tempfile.mkdtemp(prefix="veltrix2-migrations-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)

    def path(self, name: str) -> str:
        return os.path.join(self.dir, name)

    def test_a_new_database_gets_every_migration_and_the_application_id(self) -> None:
        db = self.path("new.sqlite")
        open_db(db, create=True).close()
        self.assertEqual(header(db), (0x56325253, migrations.LATEST))
        self.assertEqual(migrations.LATEST, len(migrations.MIGRATIONS))
        tables = dict(schema(db))
        self.assertLessEqual({"runs", "samples", "processors"}, set(tables))
        with sqlite3.connect(db) as con:
            columns = [row[1] for row in con.execute("PRAGMA table_info(runs)")]
        self.assertLessEqual(set(RATE_COLUMNS) | {"id", "digest", "tag", "host", "revision", "cpu_model"},
                             set(columns))

    def test_a_database_at_every_earlier_version_is_taken_to_the_latest_schema(self) -> None:
        fresh = self.path("fresh.sqlite")
        open_db(fresh, create=True).close()
        for version in range(migrations.LATEST):
            with self.subTest(version=version):
                db = self.path(f"at{version}.sqlite")
                with sqlite3.connect(db, isolation_level=None) as con:
                    if version:
                        con.execute(f"PRAGMA application_id = {migrations.APPLICATION_ID}")
                    for steps in migrations.MIGRATIONS[:version]:
                        for sql in steps:
                            con.execute(sql)
                    con.execute(f"PRAGMA user_version = {version}")
                open_db(db).close()
                self.assertEqual(header(db), header(fresh))
                self.assertEqual(schema(db), schema(fresh))

    def test_runs_stored_before_the_rates_could_be_null_keep_every_sample(self) -> None:
        db = self.path("at1.sqlite")
        run = ("d1", "2026-12-01T08:00:00Z", "r.json", "a", "2026-12-01T08:00:00Z", "node01", "cpu", "0ae6d64",
               "0ae6d64 Release native", "-O3", "default {}", 1, 5, 1.0, 2.0, 3.0, 4.0, 5.0, 3.0, "ok", "{}")
        with sqlite3.connect(db, isolation_level=None) as con:
            con.execute(f"PRAGMA application_id = {migrations.APPLICATION_ID}")
            for sql in migrations.MIGRATIONS[0]:
                con.execute(sql)
            con.execute("PRAGMA user_version = 1")
            con.execute("PRAGMA foreign_keys = ON")
            for i in range(2):
                con.execute("INSERT INTO runs (digest, added, source, tag, start, host, cpu_model, revision,"
                            " build, flags, sizes, record_schema, repetitions, fft, sor, montecarlo, sparse,"
                            " lu, composite, verdict, record) VALUES (" + ", ".join("?" * len(run)) + ")",
                            (f"d{i}",) + run[1:])
            con.executemany("INSERT INTO samples VALUES (?, ?, ?, ?)",
                            [(r, k, i, float(k)) for r in (1, 2) for k in range(5) for i in range(5)])
            con.executemany("INSERT INTO processors VALUES (?, ?, ?, ?)", [(2, 0, 3.0, "ok"), (2, 1, 2.0, "ok")])
            before = [[tuple(r) for r in con.execute(f"SELECT * FROM {t} ORDER BY 1, 2")]
                      for t in ("runs", "samples", "processors")]
        con = open_db(db)
        after = [[tuple(r) for r in con.execute(f"SELECT * FROM {t} ORDER BY 1, 2")]
                 for t in ("runs", "samples", "processors")]
        five = "\t".join(["FFT", "SOR", "MonteCarlo", "Sparse matmult", "LU"])
        # The samples gain their conditions, unknown for every sample stored before.
        conditions = (None,) * 9
        self.assertEqual(after, [[r + (five,) for r in before[0]], [r + conditions for r in before[1]],
                                 before[2]])
        self.assertEqual(len(after[1]), 2 * 5 * 5)
        # The next run gets the next id, and a run without some rates is stored.
        support.store_runs(con, [support.record(seed=3)], ["c"])
        con.execute("UPDATE runs SET fft = NULL WHERE id = 1")
        self.assertEqual([r[0] for r in con.execute("SELECT id FROM runs ORDER BY id")], [1, 2, 3])
        con.close()

    def test_a_database_at_the_latest_version_is_left_as_it_is(self) -> None:
        db = self.path("r.sqlite")
        con = open_db(db, create=True)
        support.store_runs(con, [support.record()], ["kept"])
        con.close()
        before = schema(db)
        con = open_db(db)
        self.assertEqual([tuple(r) for r in con.execute("SELECT id, tag FROM runs")], [(1, "kept")])
        con.close()
        self.assertEqual(schema(db), before)

    def test_a_migration_that_fails_leaves_the_database_as_it_was(self) -> None:
        db = self.path("failing.sqlite")
        failing = [migrations.MIGRATIONS[0] + ["CREATE TABLE runs (again INTEGER)"]] + migrations.MIGRATIONS[1:]
        with mock.patch.object(migrations, "MIGRATIONS", failing):
            with self.assertRaisesRegex(Failure, f"^cannot use the database {db}: table runs already exists$"):
                open_db(db, create=True)
        self.assertFalse(os.path.exists(db))
        self.assertEqual(os.listdir(self.dir), [])
        # Nothing is left half done: the next open makes the whole schema.
        open_db(db, create=True).close()
        self.assertEqual(header(db), (migrations.APPLICATION_ID, migrations.LATEST))

    def test_a_database_another_process_migrates_meanwhile_is_not_migrated_again(self) -> None:
        db = self.path("shared.sqlite")
        real = migrations.schema_version
        raced: list[bool] = []

        def racing(con: sqlite3.Connection, path: str) -> int:
            # This process has read version 0; before it takes the write
            # lock, another process opens the database and migrates it.
            version = real(con, path)
            if not raced:
                raced.append(True)
                open_db(path, create=True).close()
            return version

        # An empty file, as SQLite leaves it for a moment when another
        # program makes a database.
        open(db, "wb").close()
        with mock.patch.object(migrations, "schema_version", racing):
            open_db(db, create=True).close()
        self.assertEqual(raced, [True])
        self.assertEqual(header(db), (migrations.APPLICATION_ID, migrations.LATEST))
        self.assertEqual(schema(db), schema_of_a_new_database(self.path("fresh.sqlite")))

    def test_what_is_not_a_database_of_veltrix2_results_is_refused_in_one_line(self) -> None:
        foreign = self.path("foreign.sqlite")
        with sqlite3.connect(foreign) as con:
            con.execute("CREATE TABLE notes (text TEXT)")
        other = self.path("other.sqlite")
        with sqlite3.connect(other) as con:
            con.execute("PRAGMA application_id = 1234")
        newer = self.path("newer.sqlite")
        open_db(newer, create=True).close()
        with sqlite3.connect(newer) as con:
            con.execute(f"PRAGMA user_version = {migrations.LATEST + 1}")
        text = self.path("text.sqlite")
        with open(text, "wb") as f:
            f.write(b"this is no database\n" * 100)
        cases = [  # path, what the line says
            (foreign, f"{foreign} is an SQLite database of another program, not of veltrix2-results"),
            (other, f"{other} is an SQLite database of another program"),
            (newer, f"{newer} has database schema {migrations.LATEST + 1}, newer than this veltrix2-results "
                    f"knows ({migrations.LATEST}): use a newer veltrix2-results"),
            (text, f"cannot use the database {text}: file is not a database"),
            (self.dir, f"the database {self.dir} is a folder"),
            (self.path("missing.sqlite"), "no results database at"),
        ]
        for path, message in cases:
            with self.subTest(path=os.path.basename(path)):
                with self.assertRaises(Failure) as caught:
                    open_db(path)
                self.assertIn(message, str(caught.exception))
                self.assertNotIn("\n", str(caught.exception))
        self.assertEqual(header(foreign), (0, 0))
        self.assertEqual(header(newer)[1], migrations.LATEST + 1)
        self.assertFalse(os.path.exists(self.path("missing.sqlite")))


if __name__ == "__main__":
    unittest.main()
