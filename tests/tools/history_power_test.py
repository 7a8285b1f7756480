#!/usr/bin/python3
"""bench/history_power.py in its quick mode, as CI runs it, so that a change
that costs the detector its power or floods it with false alarms shows: a
10 % step at 0.5 % CV found within 5 runs in nearly every history, a 2 %
step at 1 % CV within 10 in most, and few false alarms in every cell. The
histories come from fixed seeds, so the figures are the same at every run;
the bounds sit well away from them. Also its arguments and the file it
updates: each bad one is one line on standard error and a failing status,
and the file is left as it was.

    tests/tools/history_power_test.py
"""
import contextlib
import io
import os
import subprocess
import sys
import tempfile
import unittest
from typing import Dict, List, Tuple

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, os.pardir, os.pardir, "bench", "history_power.py")
sys.path.insert(0, os.path.dirname(SCRIPT))
import history_power as hp  # noqa: E402

# Long enough for a slow, busy machine; a hang is what runs past it.
LIMIT = 600
# The smallest run there is, for the tests of its arguments and output.
TINY = ["--histories", "1", "--step-free", "1", "--long-histories", "0", "--oracle-histories", "100", "--jobs", "1"]


def run(*args: str, stdout: int = subprocess.PIPE) -> "subprocess.CompletedProcess[str]":
    return subprocess.run([sys.executable, SCRIPT, *args], stdout=stdout, stderr=subprocess.PIPE,
                          text=True, timeout=LIMIT)


def figures(table: str) -> Tuple[Dict[Tuple[str, str, str], List[float]], Dict[Tuple[str, str], float]]:
    """The first figure of every column of the step table, by (noise, CV,
    step), and the false alarms by (noise, CV)."""
    steps: Dict[Tuple[str, str, str], List[float]] = {}
    false: Dict[Tuple[str, str], float] = {}
    for line in table.splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if cells[0] not in ("normal", "outliers"):
            continue
        numbers = [float(c.split()[0]) if c.split()[0] != "-" else -1.0 for c in cells[2:]]
        if len(cells) == 9:
            steps[(cells[0], cells[1], cells[2])] = numbers[1:]
        elif len(cells) == 4:
            false[(cells[0], cells[1])] = numbers[0]
    return steps, false


class Quick(unittest.TestCase):
    def test_the_quick_table_shows_the_detector_works(self) -> None:
        done = run("--quick", "--jobs", "2")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(len(done.stderr.splitlines()), 1, done.stderr)
        steps, false = figures(done.stdout)
        self.assertEqual(len(steps), 2 * len(hp.CVS) * len(hp.STEPS))
        self.assertEqual(len(false), 2 * len(hp.CVS))
        for noise in ("normal", "outliers"):
            within5, within10 = steps[(noise, "0.5", "10")][:2]
            self.assertGreaterEqual(within5, 95.0, noise)
            self.assertGreaterEqual(within10, 97.5, noise)
        self.assertGreaterEqual(steps[("normal", "1", "2")][1], 75.0)
        for cell, alarms in false.items():
            self.assertLessEqual(alarms, 5.0, cell)

    def test_histories_are_as_the_text_says(self) -> None:
        ratios, spread, slow, runs = [], [], 0, 0
        for index in range(2000):
            values, none = hp.history(90, index, 0.05, 0.01, False)
            self.assertFalse(none.any())
            ratios.append(values[hp.STEP_AT:].mean() / values[:hp.STEP_AT].mean())
            spread += list(values[:hp.STEP_AT] / hp.LEVEL - 1.0)
            disturbed, outliers = hp.history(90, index, 0.05, 0.01, True)
            # The same noise, some runs slowed by 10 to 30 %.
            self.assertTrue(np.array_equal(disturbed[~outliers], values[~outliers]))
            factors = disturbed[outliers] / values[outliers]
            self.assertTrue(np.all((factors >= 0.7) & (factors <= 0.9)), factors)
            slow += int(outliers.sum())
            runs += len(values)
        # 2000 histories: the mean ratio within 0.0005 of 0.95 (its spread
        # is 0.0001), the CV within 2 % of 1 % (0.3 %), the outliers' rate
        # within 0.2 points of 3.5 % (0.05).
        self.assertAlmostEqual(float(np.mean(ratios)), 0.95, delta=0.0005)
        self.assertAlmostEqual(float(np.std(spread)), 0.01, delta=0.0002)
        self.assertAlmostEqual(slow / runs, 0.035, delta=0.002)

    def test_work_judges_as_the_definitions_say(self) -> None:
        # A loose level, so that alarms come often and early.
        o = hp.Options(0.0, 10, 0.02, hp.changepoints.MIN_RUNS, hp.changepoints.OUTLIER_LIMIT)
        critical = 2.5
        for step, prefixes in ((0.0, range(2, 51)), (0.01, range(31, 41))):
            rows = hp.work((5, step, 0.01, True, 0, 30, o, critical))
            for index, (n, after, m) in enumerate(rows):
                values, slow = hp.history(5, index, step, 0.01, True)
                first, place = 0, -1
                for k in prefixes:
                    point = hp.changepoints.regression(
                        hp.changepoints.detect(list(values[:k]), alpha=0.02), k, 0.0, 10)
                    if point is not None:
                        first, place = k, point.after
                        break
                oracle = 0
                for k in prefixes:
                    kept = [i for i in range(k) if not slow[i]]
                    for i in range(max(1, k - 10), k):
                        before = [values[j] for j in kept if j < i]
                        later = [values[j] for j in kept if j >= i]
                        if before and later:
                            z = (np.mean(before) - np.mean(later)) / (
                                10.0 * np.sqrt(1.0 / len(before) + 1.0 / len(later)))
                            if z > critical:
                                oracle = oracle or k
                    if oracle:
                        break
                self.assertEqual((n, after, m), (first, place, oracle), (step, index))
            self.assertTrue(any(n for n, _, _ in rows))
            self.assertTrue(any(m for _, _, m in rows))

    def test_long_work_counts_as_the_definitions_say(self) -> None:
        # A loose level and no floor, so that alarms and change points come
        # often; a long history with outliers.
        o = hp.Options(0.0, 10, 0.2, hp.changepoints.MIN_RUNS, hp.changepoints.OUTLIER_LIMIT, 0.0)
        (starts, store, whole), = hp.long_work((True, 3, 4, o))
        rng = np.random.default_rng([hp.SEED, 8888, 1, 3])
        values = hp.LEVEL * (1.0 + hp.LONG_CV * rng.standard_normal(hp.LONG_RUNS))
        slow = rng.random(hp.LONG_RUNS) < rng.uniform(*hp.OUTLIER_RATE)
        values[slow] *= 1.0 - rng.uniform(*hp.OUTLIER_SLOWNESS, size=int(slow.sum()))
        alarming, points = [], {}
        for n in range(2, hp.LONG_RUNS + 1):
            found = hp.changepoints.detect(list(values[:n]), alpha=0.2, min_step=0.0)
            if hp.changepoints.regression(found, n, 0.0, 10):
                alarming.append(n)
            points[n] = len(found.points)
        self.assertEqual((store, whole), (points[hp.STORE_RUNS], points[hp.LONG_RUNS]))
        self.assertLess(store, whole)
        self.assertEqual(starts, [n for n in alarming if n - 1 not in alarming])
        self.assertTrue(starts)

    def test_the_oracle_raises_one_false_alarm_in_100(self) -> None:
        critical = hp.oracle_critical(20000, 10)
        self.assertAlmostEqual(critical, 3.87, delta=0.05)
        alarms = 0
        for index in range(3000):
            values, slow = hp.history(91, index, 0.0, 0.01, False)
            alarms += bool((hp.oracle_scores(values, slow, 10.0, range(2, 51), 10) > critical).any())
        # 1 % of 3000 is 30, with a spread of 5.5.
        self.assertGreaterEqual(alarms, 12)
        self.assertLessEqual(alarms, 50)

    def test_tables_count_as_the_text_says(self) -> None:
        results: hp.Results = {(step, cv, outliers): [(0, -1, 0)]
                               for step in (0.0,) + hp.STEPS for cv in hp.CVS for outliers in (False, True)}
        results[(0.02, 0.01, False)] = [(33, 30, 32), (38, 29, 0), (0, -1, 36), (35, 31, 35)]
        results[(0.0, 0.01, True)] = [(12, 5, 0), (0, -1, 0), (0, -1, 40), (0, -1, 0)]
        o = hp.Options(0.0, 10, 1e-4, 7, 3.0)
        text = hp.tables(results, {False: [([10, 200], 0, 2), ([], 1, 1), ([], 0, 0)],
                                   True: [([], 0, 0), ([], 0, 1)]}, o, 3.87, 4, 4)
        steps, false = figures(text)
        # found within 5 and 10, at 30 and 30 +- 2 (of the found), the oracle within 5 and 10
        self.assertEqual(steps[("normal", "1", "2")], [50.0, 75.0, 33.0, 100.0, 50.0, 75.0])
        self.assertEqual(steps[("normal", "1", "5")], [0.0, 0.0, -1.0, -1.0, 0.0, 0.0])
        self.assertIn("| 50.0 [6.8, 93.2] | 75.0 [19.4, 99.4] |", text)
        self.assertEqual(false[("outliers", "1")], 25.0)
        self.assertEqual(false[("normal", "1")], 0.0)
        self.assertIn("| 25.0 [0.6, 80.6] | 25.0 [0.6, 80.6] |", text)
        # Two alarms started in 3 long histories of 499 runs checked; one
        # after run 100, in 3 x 400; change points over the first 176 runs
        # in 1 history of 3, over all 500 in 2 of 3 (and 1 of 2 with
        # outliers, none over 176 runs).
        self.assertIn(f"| normal | {1000 * 2 / 1497:.2f} [", text)
        self.assertIn(f"| {1000 * 1 / 1200:.2f} [", text)
        self.assertIn("| 33.3 [0.8, 90.6] | 66.7 [9.4, 99.2] |", text)
        self.assertIn("| 0.0 [0.0, 84.2] | 50.0 [1.3, 98.7] |", text)

    def test_histories_do_not_depend_on_how_work_is_shared(self) -> None:
        o = hp.Options(0.0, 10, hp.changepoints.ALPHA, hp.changepoints.MIN_RUNS,
                       hp.changepoints.OUTLIER_LIMIT)
        whole = hp.work((3, 0.02, 0.01, True, 0, 6, o, 3.9))
        parts = hp.work((3, 0.02, 0.01, True, 0, 2, o, 3.9)) + hp.work((3, 0.02, 0.01, True, 2, 6, o, 3.9))
        self.assertEqual(whole, parts)


class Arguments(unittest.TestCase):
    def assertOneLineFailure(self, done: "subprocess.CompletedProcess[str]") -> None:
        self.assertNotIn("Traceback", done.stderr)
        self.assertNotEqual(done.returncode, 0)
        self.assertEqual(done.stdout, "")
        self.assertEqual(len(done.stderr.splitlines()), 1, done.stderr)

    def test_bad_arguments_are_one_line(self) -> None:
        # In this process, but for the first, which runs the script itself.
        self.assertOneLineFailure(run("--histories", "0"))
        for args in (["--step-free", "-1"], ["--jobs", "0"], ["--window", "0"], ["--long-histories", "-1"],
                     ["--histories", "many"], ["--alpha", "0"], ["--alpha", "1.5"], ["--min-runs", "1"],
                     ["--outlier-limit", "-1"], ["--threshold", "nan"], ["--no-such-option"],
                     ["--histories", "1\x01"]):
            with self.subTest(args=args):
                err = io.StringIO()
                with contextlib.redirect_stderr(err), self.assertRaises(SystemExit) as stop:
                    hp.main(args)
                self.assertEqual(stop.exception.code, 2)
                self.assertEqual(len(err.getvalue().splitlines()), 1, err.getvalue())

    def test_bad_files_to_update_are_one_line_and_left_alone(self) -> None:
        with tempfile.TemporaryDirectory() as folder:
            cases = {
                "no markers": "# History\n\nNo table here.\n".encode(),
                "markers in the wrong order": f"x\n{hp.END}\n{hp.BEGIN}\n".encode(),
                "not UTF-8": f"x\n{hp.BEGIN}\n\xff\n{hp.END}\n".encode("latin-1"),
                "empty": b"",
            }
            for name, content in cases.items():
                with self.subTest(name=name):
                    path = os.path.join(folder, name)
                    with open(path, "wb") as f:
                        f.write(content)
                    self.assertOneLineFailure(run(*TINY, "--update", path))
                    with open(path, "rb") as f:
                        self.assertEqual(f.read(), content)
            for path in (os.path.join(folder, "missing"), folder):
                with self.subTest(path=path):
                    self.assertOneLineFailure(run(*TINY, "--update", path))

    def test_the_tables_go_between_the_markers(self) -> None:
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "history.md")
            with open(path, "w", encoding="utf-8") as f:
                f.write(f"# Before\n\n{hp.BEGIN}\nold table\n{hp.END}\n\nAfter.\n")
            done = run(*TINY, "--update", path)
            self.assertEqual(done.returncode, 0, done.stderr)
            with open(path, encoding="utf-8") as f:
                text = f.read()
            self.assertEqual(text, f"# Before\n\n{hp.BEGIN}\n\n{done.stdout}\n{hp.END}\n\nAfter.\n")
            self.assertEqual(os.listdir(folder), ["history.md"])

    def test_a_manual_page_gets_the_same_tables_in_roff(self) -> None:
        with tempfile.TemporaryDirectory() as folder:
            page, notes = os.path.join(folder, "tool.1"), os.path.join(folder, "notes.md")
            with open(page, "w", encoding="utf-8") as f:
                f.write(f".TH T 1\n.SH A\nBefore.\n{hp.ROFF_BEGIN}\nold\n{hp.ROFF_END}\n.SH B\nAfter.\n")
            with open(notes, "w", encoding="utf-8") as f:
                f.write(f"x\n{hp.BEGIN}\n{hp.END}\n")
            done = run(*TINY, "--update", page, "--update", notes)
            self.assertEqual(done.returncode, 0, done.stderr)
            with open(page, encoding="utf-8") as f:
                text = f.read()
            head, rest = text.split(f"{hp.ROFF_BEGIN}\n")
            body, tail = rest.split(f"{hp.ROFF_END}\n")
            self.assertEqual((head, tail), (".TH T 1\n.SH A\nBefore.\n", ".SH B\nAfter.\n"))
            # Every table row of the Markdown, cell by cell, in the roff:
            # the intervals without their spaces, within 5 without its own.
            markdown = [[c.strip() for c in line.strip("|").split("|")] for line in done.stdout.splitlines()
                        if line.startswith("| ") and not line.startswith("| ---")]
            lines = body.splitlines()
            tables = [i for i, line in enumerate(lines) if line == ".nf"]
            rows = [lines[i + 3:lines.index(".fi", i) - 1] for i in tables]
            self.assertEqual(len(tables), 2)
            roff_rows = [line for table in rows for line in table]
            self.assertEqual(len(roff_rows), len(markdown) - len(tables))
            data = [r for r in markdown if r[0] in ("normal", "outliers")]
            for cells, line in zip(data, roff_rows):
                words = line.replace("\\-", "-").split()
                wanted = [c.split(" [")[0] if len(cells) == 9 and i == 3 else c.replace(", ", ",")
                          for i, c in enumerate(cells)]
                self.assertEqual(words, " ".join(wanted).split(), line)
            self.assertFalse([line for line in lines if line.startswith((".", "'"))
                              and line.split()[0] not in (".PP", ".nf", ".fi", ".ft")], body)
            self.assertNotRegex(body.replace("\\(+-", ""), r"[^\\]-")

    def test_a_closed_output_is_one_line(self) -> None:
        with open(os.devnull, "w") as sink:
            done = subprocess.run(f"exec {sys.executable} {SCRIPT} {' '.join(TINY)} >&-", shell=True,
                                  stdout=sink, stderr=subprocess.PIPE, text=True, timeout=LIMIT)
        self.assertNotIn("Traceback", done.stderr)
        self.assertEqual(done.returncode, 1)
        self.assertEqual(len(done.stderr.splitlines()), 1, done.stderr)

    def test_a_full_output_is_one_line(self) -> None:
        with open("/dev/full", "w") as full:
            done = run(*TINY, stdout=full.fileno())
        self.assertNotIn("Traceback", done.stderr)
        self.assertEqual(done.returncode, 1)
        self.assertEqual(len(done.stderr.splitlines()), 1, done.stderr)

    def test_a_full_disk_leaves_the_file_whole(self) -> None:
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "history.md")
            content = f"x\n{hp.BEGIN}\nold\n{hp.END}\n"
            with open(path, "w", encoding="utf-8") as f:
                f.write(content)
            head, tail = hp.read_document(path)
            real = hp.tempfile.mkstemp

            def full(**kwargs: str) -> Tuple[int, str]:
                temporary = os.path.join(folder, "history.md.lost.new")
                open(temporary, "w").close()
                return os.open("/dev/full", os.O_WRONLY), temporary

            hp.tempfile.mkstemp = full  # type: ignore[assignment]
            try:
                with self.assertRaises(hp.Failure):
                    hp.write_document(path, head, "new\n", tail)
            finally:
                hp.tempfile.mkstemp = real
            with open(path, encoding="utf-8") as f:
                self.assertEqual(f.read(), content)
            self.assertEqual(os.listdir(folder), ["history.md"])


if __name__ == "__main__":
    unittest.main()
