#!/usr/bin/python3
"""The history of stored runs (veltrix2.history) and the history command:
series by host and build, the runs ordered by their revisions in a git
repository or by time, a step found at the right runs and revisions, the
regression rule of --fail-on-regression and --window, runs with wrong
answers left out, and bad arguments in one line. Properties: scaling every
rate changes no change point, a selection's series hold exactly its runs.
Every history is drawn from a fixed seed."""
import os
import random
import re
import subprocess
import sys
import tempfile
import unittest
from typing import Any, Dict, List, Optional, Sequence, Tuple

import support
from hypothesis import given, settings
from hypothesis import strategies as st

from veltrix2 import history, page
from veltrix2.frame import Failure
from veltrix2.kernels import COMPOSITE

RESULTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir, os.pardir,
                       "tools", "veltrix2-results")


def git(folder: str, *args: str) -> str:
    env = dict(os.environ, GIT_AUTHOR_NAME="t", GIT_AUTHOR_EMAIL="t@example.org", GIT_COMMITTER_NAME="t",
               GIT_COMMITTER_EMAIL="t@example.org")
    return subprocess.run(["git", "-C", folder, *args], check=True, capture_output=True, text=True,
                          env=env).stdout.strip()


def repository(folder: str, commits: int) -> List[str]:
    """A git repository of COMMITS commits in FOLDER, each dated a day
    before the previous one (so commit time runs against the history);
    their abbreviated hashes, oldest first."""
    git(folder, "init", "-q")
    hashes = []
    for i in range(commits):
        with open(os.path.join(folder, "f"), "w") as f:
            f.write(f"{i}\n")
        git(folder, "add", "f")
        date = f"2026-11-{28 - i // 24:02d}T{23 - i % 24:02d}:00:00Z"
        os.environ["GIT_COMMITTER_DATE"] = date
        try:
            git(folder, "commit", "-q", "-m", f"c{i}", "--date", date)
        finally:
            del os.environ["GIT_COMMITTER_DATE"]
        hashes.append(git(folder, "rev-parse", "--short=9", "HEAD"))
    return hashes


def records(count: int, step_at: int, factor: float, seed: int, kernel: str = "LU", spread: float = 0.01,
            **fields: Any) -> List[Dict[str, Any]]:
    """COUNT records, one repetition each, KERNEL's mean times FACTOR from
    record STEP_AT on; FIELDS go to every record, a callable value called
    with the record's index."""
    rng = random.Random(seed)
    out = []
    for i in range(count):
        means = dict(support.record_fixture.MEANS)
        if i >= step_at:
            means[kernel] *= factor
        args = {k: (v(i) if callable(v) else v) for k, v in fields.items()}
        args.setdefault("when", i)
        out.append(support.record_fixture.record(rng, means=means, spread=spread, repetitions=1, **args))
    return out


def points(series: Sequence[history.Series]) -> Dict[Tuple[str, str, str], List[Tuple[int, int, str]]]:
    """Per (host, build, row) with change points: (run id before, run id
    after, direction) of each."""
    out: Dict[Tuple[str, str, str], List[Tuple[int, int, str]]] = {}
    for s in series:
        for row in s.rows:
            if row.changes.points:
                out[(s.host, s.build, row.name)] = [(s.runs[p.before].id, s.runs[p.after].id, p.direction)
                                                    for p in row.changes.points]
    return out


class Series(unittest.TestCase):
    def test_a_step_is_found_at_its_runs_in_the_kernel_and_the_composite(self) -> None:
        con = support.memory_store()
        ids = support.store_runs(con, records(50, 30, 0.9, 1))
        series, missing = history.series_of(con, [])
        self.assertEqual(missing, [])
        self.assertEqual(len(series), 1)
        self.assertEqual([r.id for r in series[0].runs], ids)
        found = points(series)
        build = "g++ 12.2.0 Release native, default sizes"
        self.assertEqual(found, {("node01", build, "LU"): [(ids[29], ids[30], "slower")],
                                 ("node01", build, COMPOSITE): [(ids[29], ids[30], "slower")]})
        lu = [row for row in series[0].rows if row.name == "LU"][0]
        p = lu.changes.points[0]
        self.assertLess(p.low, 0.9)
        self.assertGreater(p.high, 0.9)
        self.assertEqual((p.runs_before, p.runs_after), (30, 20))

    def test_hosts_and_builds_are_series_of_their_own(self) -> None:
        # Host b is 10 % slower than a, and the debug build 30 % slower than
        # the release build: interleaved in time, one series would step at
        # every run; each of the four has no change point.
        con = support.memory_store()
        rs = []
        for host, factor in (("a", 1.0), ("b", 0.9)):
            rs += records(40, 0, factor, 2 if host == "a" else 3, kernel="SOR", host=host,
                          when=lambda i: 2 * i)
        debug = records(40, 0, 0.7, 4, kernel="FFT", host="a", when=lambda i: 2 * i + 1)
        for r in debug:
            r["program"]["build_type"] = "Debug"
        support.store_runs(con, rs + debug)
        series, _ = history.series_of(con, [])
        self.assertEqual(sorted((s.host, s.build, len(s.runs)) for s in series),
                         [("a", "g++ 12.2.0 Debug native, default sizes", 40),
                          ("a", "g++ 12.2.0 Release native, default sizes", 40),
                          ("b", "g++ 12.2.0 Release native, default sizes", 40)])
        self.assertEqual(points(series), {})

    def test_runs_with_a_wrong_answer_are_left_out(self) -> None:
        con = support.memory_store()
        rs = records(40, 0, 1.0, 5)
        for i in (20, 21, 22, 23, 24, 36, 37, 38, 39):
            rs[i] = support.record_fixture.record(random.Random(i), when=i, repetitions=1, wrong=("LU",),
                                                  means={k: v * 0.5 for k, v in support.record_fixture.MEANS.items()})
        support.store_runs(con, rs)
        series, _ = history.series_of(con, [])
        self.assertEqual(points(series), {})
        for row in series[0].rows:
            self.assertEqual(row.changes.left_out[-9:], (20, 21, 22, 23, 24, 36, 37, 38, 39), row.name)
            self.assertEqual(row.weights.count(0.0), 9)
        # Without the rule, those runs are a slowdown of half in every row.
        self.assertEqual(len(history.regressions(series, 0.0, 40)), 0)

    def test_disturbed_runs_count_for_a_quarter(self) -> None:
        con = support.memory_store()
        rs = records(30, 0, 1.0, 12)
        for i in (3, 17, 29):
            sample = rs[i]["kernels"][2]["samples"][0]
            sample["cpu_seconds"] = 0.85 * sample["wall_seconds"]
        rs[5]["kernels"][0]["samples"][0]["cpu_seconds"] = 0.95 * rs[5]["kernels"][0]["samples"][0]["wall_seconds"]
        support.store_runs(con, rs)
        series, _ = history.series_of(con, [])
        for row in series[0].rows:
            self.assertEqual([i for i, w in enumerate(row.weights) if w != 1.0], [3, 17, 29], row.name)
            self.assertEqual({w for w in row.weights if w != 1.0}, {history.DISTURBED_WEIGHT})

    def test_regressions_follow_the_threshold_and_the_window(self) -> None:
        con = support.memory_store()
        support.store_runs(con, records(45, 37, 0.9, 6))
        series, _ = history.series_of(con, [])
        cases = [  # threshold, window, the rows found
            (5.0, 10, ["LU"]),
            (0.0, 10, ["LU", COMPOSITE]),
            (5.0, 8, ["LU"]),           # the first run after is run 37 of 45: the last 8
            (5.0, 7, []),
            (10.5, 10, []),             # a step of about 10 %
            (float("inf"), 45, []),
        ]
        for threshold, window, rows in cases:
            with self.subTest(threshold=threshold, window=window):
                found = history.regressions(series, threshold, window)
                self.assertEqual([r.row.name for r in found], rows)
                for r in found:
                    self.assertEqual(r.point.after, 37)
                    self.assertIn("from run 38 (", history.regression_text(r, threshold, window))

    @settings(max_examples=15)
    @given(st.integers(0, 10 ** 6), st.sampled_from([0.5, 3.0, 1000.0]))
    def test_scaling_every_rate_changes_no_change_point(self, seed: int, factor: float) -> None:
        base = records(40, 25, 0.95, seed)
        scaled = [dict(r) for r in records(40, 25, 0.95, seed)]
        for r in scaled:
            for k in r["kernels"]:
                k["rate_mflops"] *= factor
            r["composite_mflops"] *= factor
        found = []
        for rs in (base, scaled):
            con = support.memory_store()
            support.store_runs(con, rs)
            series, _ = history.series_of(con, [])
            found.append({(row.name, p.before, p.after, p.direction) for row in series[0].rows
                          for p in row.changes.points})
        self.assertEqual(found[0], found[1])

    @settings(max_examples=20)
    @given(st.lists(st.sampled_from(["a", "b", "c"]), min_size=1, max_size=30), st.sampled_from(["a", "b", "c"]))
    def test_a_selection_gives_exactly_its_runs(self, hosts: List[str], chosen: str) -> None:
        con = support.memory_store()
        ids = support.store_runs(con, [support.record(host=h, when=i, seed=i, repetitions=1)
                                       for i, h in enumerate(hosts)])
        expected = [i for i, h in zip(ids, hosts) if h == chosen]
        if not expected:
            with self.assertRaises(Failure):
                history.series_of(con, [f"host:{chosen}"])
            return
        series, _ = history.series_of(con, [f"host:{chosen}"])
        self.assertEqual([r.id for s in series for r in s.runs], expected)


class Revisions(unittest.TestCase):
    def test_places_of_recorded_revisions(self) -> None:
        hashes = sorted(["0123abcd" + "0" * 32, "0123abce" + "1" * 32, "fedcba98" + "2" * 32])
        places = [2, 0, 1]
        cases = [  # the revision as a build records it, its place
            ("0123abcd", 2), ("0123abce", 0), ("fedcba98", 1), ("fedcba98-dirty", 1),
            ("v1.0-3-gfedcba98", 1), ("v1.0-3-gfedcba98-dirty", 1),
            ("0123abc", None),           # two commits have this prefix
            ("0123abcf", None), ("unknown", None), ("", None), ("ffff", None), ("FEDCBA98", None),
            ("fedcba98\n", None),
        ]
        for revision, place in cases:
            with self.subTest(revision=revision):
                self.assertEqual(history.revision_place(revision, hashes, places), place)

    def test_runs_follow_their_revisions_not_their_times(self) -> None:
        with tempfile.TemporaryDirectory() as folder:
            hashes = repository(folder, 40)
            # The runs start in the reverse order of their revisions: by
            # time, the slow revisions come first.
            rs = records(40, 28, 0.85, 7, revision=lambda i: hashes[i], when=lambda i: 1000 - i)
            con = support.memory_store()
            ids = support.store_runs(con, rs)
            by_time, _ = history.series_of(con, [])
            self.assertEqual([r.id for r in by_time[0].runs], ids[::-1])
            series, missing = history.series_of(con, [], folder)
            self.assertEqual(missing, [])
            self.assertEqual([r.id for r in series[0].runs], ids)
            lu = points(series)[("node01", "g++ 12.2.0 Release native, default sizes", "LU")]
            self.assertEqual(lu, [(ids[27], ids[28], "slower")])
            s = series[0]
            p = [row for row in s.rows if row.name == "LU"][0].changes.points[0]
            self.assertEqual((s.runs[p.before].revision, s.runs[p.after].revision), (hashes[27], hashes[28]))

    def test_runs_of_revisions_outside_the_repository_are_left_out_and_named(self) -> None:
        with tempfile.TemporaryDirectory() as folder:
            hashes = repository(folder, 3)
            revisions = [hashes[0], "unknown", hashes[2], "abcdef1", hashes[1], hashes[1] + "-dirty"]
            con = support.memory_store()
            ids = support.store_runs(con, [support.record(revision=r, when=i, seed=i) for i, r in enumerate(revisions)])
            series, missing = history.series_of(con, [], folder)
            self.assertEqual(missing, ["unknown", "abcdef1"])
            self.assertEqual([r.id for r in series[0].runs], [ids[0], ids[4], ids[5], ids[2]])

    def test_a_folder_that_is_no_repository_is_one_failure(self) -> None:
        with tempfile.TemporaryDirectory() as folder:
            con = support.memory_store()
            support.store_runs(con, [support.record()])
            for place in (folder, os.path.join(folder, "missing")):
                with self.subTest(place=place), self.assertRaises(Failure) as e:
                    history.series_of(con, [], place)
                self.assertNotIn("\n", str(e.exception))
            git(folder, "init", "-q")
            with self.assertRaises(Failure) as e:
                history.series_of(con, [], folder)
            self.assertIn("has no commit", str(e.exception))


class Page(unittest.TestCase):
    def test_the_page_lists_the_change_points_and_marks_them_on_the_charts(self) -> None:
        con = support.memory_store()
        ids = support.store_runs(con, records(40, 25, 0.8, 9, kernel="SOR", host="<b>x</b>",
                                              revision=lambda i: f"r{i}&"))
        text = page.page(con, [], "host", None, None, 500)
        section = text[text.index("<h2>Change points</h2>"):text.index("<h2>Runs</h2>")]
        rows = re.findall(r"<tr><td>.*?</tr>", section)
        self.assertEqual(len(rows), 2, section)
        for row, name in zip(rows, ("SOR", COMPOSITE)):
            cells = re.findall(r"<td[^>]*>(.*?)</td>", row)
            self.assertEqual(cells[1:6], ["&lt;b&gt;x&lt;/b&gt;", "g++ 12.2.0 Release native, default sizes", name,
                                          f"{ids[24]} (r24&amp;)", f"{ids[25]} (r25&amp;)"])
            self.assertEqual(cells[-1], "slower")
        # Two dashed marks, one in SOR's panel and one in the composite's.
        self.assertEqual(text.count("stroke-dasharray"), 2)
        support.store_runs(con, records(40, 0, 1.0, 10, host="steady", when=lambda i: 100 + i))
        quiet = page.page(con, ["host:steady"], "host", None, None, 500)
        self.assertIn("No change point in any series.", quiet)
        self.assertEqual(quiet.count("stroke-dasharray"), 0)


class Command(unittest.TestCase):
    def setUp(self) -> None:
        self.folder = tempfile.mkdtemp(prefix="veltrix2-history-")
        self.db = os.path.join(self.folder, "results.sqlite")

    def tearDown(self) -> None:
        subprocess.run(["rm", "-rf", self.folder], check=True)

    def store(self, rs: Sequence[Dict[str, Any]]) -> None:
        paths = []
        for i, r in enumerate(rs):
            paths.append(support.record_fixture.write(os.path.join(self.folder, f"r{i:03d}.json"), r))
        done = self.results("add", *paths)
        self.assertEqual(done.returncode, 0, done.stderr)

    def results(self, *args: str, db: Optional[str] = None) -> "subprocess.CompletedProcess[str]":
        return subprocess.run([sys.executable, RESULTS, "--db", db or self.db, *args], capture_output=True,
                              text=True, timeout=300)

    def test_history_prints_each_change_point_and_fails_on_a_regression(self) -> None:
        self.store(records(45, 37, 0.9, 8, revision=lambda i: f"{i:07x}"))
        done = self.results("history")
        self.assertEqual((done.returncode, done.stderr), (0, ""))
        lines = done.stdout.splitlines()
        self.assertEqual(lines[0], "host node01, g++ 12.2.0 Release native, default sizes: 45 runs, "
                                   "0000000 to 000002c, in time order")
        self.assertEqual(len(lines), 1 + 6 + 2)
        lu = lines.index([line for line in lines if line.startswith("  LU ")][0])
        self.assertRegex(lines[lu], r"^  LU +45 runs used, noise [0-9]\.[0-9]{2}%: 1 change point$")
        self.assertRegex(lines[lu + 1], r"^    slower -[0-9]+\.[0-9]%: ratio 0\.[0-9]{3} \[0\.[0-9]{3}, "
                                        r"0\.[0-9]{3}\], p <0\.0001; 37 runs up to run 37 \(0000024, "
                                        r"2026-12-01T08:36:00Z\), 8 from run 38 \(0000025, 2026-12-01T08:37:00Z\)$")
        for status, args in ((2, ["--fail-on-regression", "5"]), (0, ["--fail-on-regression", "5", "--window", "7"]),
                             (0, ["--fail-on-regression", "20"]), (2, ["--fail-on-regression", "0", "--window", "8"])):
            with self.subTest(args=args):
                failed = self.results("history", *args)
                self.assertEqual(failed.returncode, status, failed.stderr)
                self.assertEqual(failed.stdout, done.stdout)
                if status:
                    self.assertIn("veltrix2-results: regression: host node01, g++ 12.2.0 Release native, "
                                  "default sizes, LU -", failed.stderr)
                else:
                    self.assertEqual(failed.stderr, "")

    def test_bad_arguments_are_one_line_and_status_1(self) -> None:
        self.store([support.record(when=i, seed=i) for i in range(3)])
        with open(os.path.join(self.folder, "bad.sqlite"), "wb") as f:
            f.write(b"SQLite format 3\x00" + b"\xff" * 2000)
        cases = [
            ["history", "--window", "0"],
            ["history", "--fail-on-regression", "-1"],
            ["history", "--fail-on-regression", "nan"],
            ["history", "--git", self.folder],
            ["history", "--git", os.path.join(self.folder, "none")],
            ["history", "host:nobody"],
            ["history", "bogus:term"],
            ["history", "--window", "x"],
            ["history", "--fail-on-regression"],
            ["history", "--git", os.path.join(self.folder, "a\x1b[31mb\nc")],
            ["history", os.fsdecode(b"host:\xff")],
        ]
        for args in cases:
            with self.subTest(args=args):
                done = self.results(*args)
                self.assertEqual(done.returncode, 1, done.stderr)
                self.assertEqual(done.stdout, "")
                self.assertEqual(len(done.stderr.splitlines()), 1, done.stderr)
                self.assertNotIn("Traceback", done.stderr)
                self.assertNotIn("\x1b", done.stderr)
        # A window longer than any series is every run.
        self.assertEqual(self.results("history", "--window", "9" * 30, "--fail-on-regression", "0").returncode, 0)
        done = self.results("history", db=os.path.join(self.folder, "bad.sqlite"))
        self.assertEqual(done.returncode, 1)
        self.assertEqual(len(done.stderr.splitlines()), 1, done.stderr)

    def test_runs_outside_the_repository_are_a_warning(self) -> None:
        with tempfile.TemporaryDirectory() as repo:
            hashes = repository(repo, 2)
            self.store([support.record(revision=r, when=i, seed=i) for i, r in enumerate([hashes[0], "unknown"])])
            done = self.results("history", "--git", repo)
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertEqual(done.stderr, f"veltrix2-results: warning: left out the runs of 1 revision that {repo} "
                                          "does not hold: unknown\n")
            self.assertIn("1 runs, ", done.stdout)


if __name__ == "__main__":
    unittest.main()
