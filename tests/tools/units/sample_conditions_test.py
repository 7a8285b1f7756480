#!/usr/bin/python3
"""Each sample's conditions (records of schema version 3) in the records
and the results database: records of versions 2 and 3 are both read and
stored, each sample of a version 3 record keeps its conditions in its row
(unknown ones null), a store of every older schema keeps its samples with
their conditions unknown, a hostile value is refused in one line naming its
place, and a run is disturbed by the causes its samples name, or by the
shared-processor rule alone where they name none."""
import copy
import json
import os
import shutil
import sqlite3
import tempfile
import unittest
from typing import Any, Callable

import support

from veltrix2 import conditions, migrations
from veltrix2.frame import Failure
from veltrix2.records import SAMPLE_CONDITIONS, read_record, record_validator
from veltrix2.store import add_records, open_db

WORDS = {"FFT": "FFT", "SOR": "SOR", "MonteCarlo": "MonteCarlo", "Sparse matmult": "Sparse", "LU": "LU"}
QUIET = {"cpu": 14, "moved": False, "others": 14, "others_busy": 0.125, "siblings": 0, "sibling_busy": 0,
         "steal": 0, "involuntary_switches": 3, "load": 1.5, "disturbed": []}


def version2(r: dict[str, Any]) -> dict[str, Any]:
    """The fixture's record R (version 1) as version 2 writes it."""
    r = copy.deepcopy(r)
    r["schema_version"] = 2
    for k in r["kernels"]:
        k["word"] = WORDS[k["name"]]
        k["sizes"] = {}
    return r


def version3(r: dict[str, Any], each: Callable[[int, int], dict[str, Any]] = lambda k, i: QUIET) -> dict[str, Any]:
    """R as version 3 writes it, sample i of kernel k with the conditions EACH(k, i)."""
    r = version2(r)
    r["schema_version"] = 3
    for k, kernel in enumerate(r["kernels"]):
        kernel["working_set_bytes"] = 80000
        for i, s in enumerate(kernel["samples"]):
            s["operations"] = 1.0e6
            s["conditions"] = copy.deepcopy(each(k, i))
    return r


class SampleConditions(unittest.TestCase):
    def setUp(self) -> None:
        self.dir = tempfile.mkdtemp(prefix="veltrix2-sample-conditions-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        self.validator = record_validator()

    def file(self, name: str, r: Any) -> str:
        path = os.path.join(self.dir, name)
        with open(path, "w") as f:
            json.dump(r, f)
        return path

    def samples(self, con: sqlite3.Connection, run: int) -> list[sqlite3.Row]:
        return con.execute("SELECT * FROM samples WHERE run = ? ORDER BY kernel, repetition", (run,)).fetchall()

    def test_records_of_versions_2_and_3_are_stored_with_each_samples_conditions(self) -> None:
        busy: dict[str, Any] = dict(QUIET, others_busy=0.875, disturbed=["others_busy"])
        bare: dict[str, Any] = {"disturbed": []}
        old = version2(support.record(repetitions=2, seed=1))
        new = version3(support.record(repetitions=2, seed=2),
                       lambda k, i: busy if (k, i) == (1, 0) else bare if (k, i) == (4, 1) else QUIET)
        con = open_db(os.path.join(self.dir, "r.sqlite"), create=True)
        files = [(p, read_record(self.file(p, r), self.validator)) for p, r in (("old.json", old), ("new.json", new))]
        stored = add_records(con, "r.sqlite", files, None)
        self.assertEqual([s.refused for s in stored], [None, None])
        run_old, run_new = stored[0].run, stored[1].run
        assert run_old is not None and run_new is not None
        for row in self.samples(con, run_old):
            self.assertEqual([row[c] for c in SAMPLE_CONDITIONS + ("disturbed",)], [None] * 9)
        rows = self.samples(con, run_new)
        self.assertEqual(len(rows), 10)
        by_place = {(row["kernel"], row["repetition"]): row for row in rows}
        self.assertEqual(by_place[1, 0]["others_busy"], 0.875)
        self.assertEqual(by_place[1, 0]["disturbed"], "others_busy")
        self.assertEqual(by_place[0, 0]["others_busy"], 0.125)
        self.assertEqual(by_place[0, 0]["involuntary_switches"], 3)
        self.assertEqual(by_place[0, 0]["load"], 1.5)
        self.assertEqual(by_place[0, 0]["disturbed"], "")
        # What the system did not show stays unknown, never 0.
        self.assertIsNone(by_place[0, 0]["frequency_start_mhz"])
        self.assertIsNone(by_place[0, 0]["throttles"])
        self.assertEqual([by_place[4, 1][c] for c in SAMPLE_CONDITIONS], [None] * 8)
        self.assertEqual(by_place[4, 1]["disturbed"], "")
        con.close()

    def test_a_store_of_every_older_schema_keeps_its_samples_with_their_conditions_unknown(self) -> None:
        for version in range(1, migrations.LATEST):
            with self.subTest(version=version):
                db = os.path.join(self.dir, f"at{version}.sqlite")
                with sqlite3.connect(db, isolation_level=None) as con:
                    con.execute(f"PRAGMA application_id = {migrations.APPLICATION_ID}")
                    for steps in migrations.MIGRATIONS[:version]:
                        for sql in steps:
                            con.execute(sql)
                    con.execute(f"PRAGMA user_version = {version}")
                    columns = [row[1] for row in con.execute("PRAGMA table_info(runs)")]
                    values = {"digest": "d", "added": "a", "source": "s", "start": "2026-12-01T08:00:00Z",
                              "host": "h", "cpu_model": "m", "revision": "r", "build": "b", "flags": "f",
                              "sizes": "default {}", "record_schema": 2, "repetitions": 2, "fft": 1.0,
                              "sor": 2.0, "montecarlo": 3.0, "sparse": 4.0, "lu": 5.0, "composite": 3.0,
                              "verdict": "ok", "record": "{}", "kernels": "FFT"}
                    names = [c for c in columns if c in values]
                    con.execute(f"INSERT INTO runs ({', '.join(names)}) VALUES ({', '.join('?' * len(names))})",
                                [values[c] for c in names])
                    con.executemany("INSERT INTO samples (run, kernel, repetition, rate) VALUES (1, 0, ?, ?)",
                                    [(0, 10.0), (1, 11.0)])
                con2 = open_db(db)
                rows = self.samples(con2, 1)
                self.assertEqual([(r["repetition"], r["rate"]) for r in rows], [(0, 10.0), (1, 11.0)])
                for r in rows:
                    self.assertEqual([r[c] for c in SAMPLE_CONDITIONS + ("disturbed",)], [None] * 9)
                con2.close()

    def test_a_hostile_condition_is_refused_in_one_line_naming_its_place(self) -> None:
        place = "kernels[0].samples[0].conditions"
        cases: list[tuple[str, Callable[[dict[str, Any]], None], str]] = [
            ("a share past 1", lambda c: c.update(others_busy=1.5), f"{place}.others_busy"),
            ("a negative share", lambda c: c.update(steal=-0.25), f"{place}.steal"),
            ("a share as text", lambda c: c.update(sibling_busy="0.5"), f"{place}.sibling_busy"),
            ("a share as a boolean", lambda c: c.update(others_busy=True), f"{place}.others_busy"),
            ("switches past 2^62", lambda c: c.update(involuntary_switches=2 ** 62 + 1), f"{place}.involuntary_switches"),
            ("switches as a fraction", lambda c: c.update(involuntary_switches=1.5), f"{place}.involuntary_switches"),
            ("a negative processor", lambda c: c.update(cpu=-1), f"{place}.cpu"),
            ("a frequency of 0", lambda c: c.update(frequency_start_mhz=0, frequency_end_mhz=1), f"{place}.frequency_start_mhz"),
            ("a cause it does not know", lambda c: c.update(disturbed=["gremlins"]), f"{place}.disturbed[0]"),
            ("a cause twice", lambda c: c.update(disturbed=["steal", "steal"]), f"{place}.disturbed"),
            ("no causes", lambda c: c.pop("disturbed"), place),
            ("control characters as a cause", lambda c: c.update(disturbed=["steal\x1b[2J"]), f"{place}.disturbed[0]"),
        ]
        for what, change, where in cases:
            with self.subTest(what):
                r = version3(support.record(repetitions=1))
                change(r["kernels"][0]["samples"][0]["conditions"])
                with self.assertRaises(Failure) as caught:
                    read_record(self.file("hostile.json", r), self.validator)
                message = str(caught.exception)
                self.assertTrue(message.startswith(f"not a valid record: {where}: "), message)
                self.assertNotIn("\n", message)
                self.assertNotIn("\x1b", message.encode("ascii", "backslashreplace").decode())
        # Conditions as something else than an object, and none at all.
        for what, value in (("a list", [0.5]), ("missing", None)):
            with self.subTest(what):
                r = version3(support.record(repetitions=1))
                sample = r["kernels"][0]["samples"][0]
                if value is None:
                    sample.pop("conditions")
                else:
                    sample["conditions"] = value
                with self.assertRaises(Failure) as caught:
                    read_record(self.file("hostile.json", r), self.validator)
                self.assertTrue(str(caught.exception).startswith("not a valid record: kernels[0]"),
                                str(caught.exception))

    def test_a_run_is_disturbed_by_the_causes_its_samples_name(self) -> None:
        quiet = version3(support.record(repetitions=3))
        self.assertFalse(conditions.disturbed(quiet))
        for cause in ("others_busy", "sibling_busy", "steal", "involuntary_switches", "frequency_drop", "throttles"):
            with self.subTest(cause):
                one = version3(support.record(repetitions=3),
                               lambda k, i: dict(QUIET, disturbed=[cause]) if (k, i) == (3, 2) else QUIET)
                self.assertTrue(conditions.disturbed(one))
        # A busy share the program did not call a cause (another build's limits) is not one.
        shares = version3(support.record(repetitions=3), lambda k, i: dict(QUIET, others_busy=0.99))
        self.assertFalse(conditions.disturbed(shares))
        # Records without conditions keep the shared-processor rule, and so do those with.
        makers: list[Callable[[dict[str, Any]], dict[str, Any]]] = [lambda r: r, version2, version3]
        for make in makers:
            r = make(support.record(repetitions=3))
            self.assertFalse(conditions.disturbed(r))
            s = r["kernels"][2]["samples"][1]
            s["cpu_seconds"] = s["wall_seconds"] * 0.5
            self.assertTrue(conditions.disturbed(r))
            s["wall_seconds"] = 0.05
            s["cpu_seconds"] = 0.01
            self.assertFalse(conditions.disturbed(r))
        # Hostile values in records read without the schema never raise.
        for bad in ({"disturbed": "steal"}, {"disturbed": None}, [], "x", None):
            r = version3(support.record(repetitions=1))
            r["kernels"][0]["samples"][0]["conditions"] = bad
            self.assertFalse(conditions.disturbed(r))


if __name__ == "__main__":
    unittest.main()
