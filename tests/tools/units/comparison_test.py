#!/usr/bin/python3
"""Two selections of a store compared (veltrix2.comparison): a side's
samples are one a run, the median of its repetitions' rates, and the median
of its repetitions' composites for a run that has a composite score; runs
interleaved by veltrix2-compare are judged in pairs, and a busy minute that
moves both runs of a round does not hide a slower build, nor make one of a
build against itself; the notes name what differs between the sides and the
runs with wrong answers, the differences their conditions."""
import random
import sqlite3
import statistics
import unittest

import support

from veltrix2.comparison import compare_sides, comparison, describe, selection_samples
from veltrix2.frame import Failure
from veltrix2.kernels import COMPOSITE, KERNEL_NAMES, ROWS
from veltrix2.rounds import RoundRun, store_comparison


def composites(r: dict) -> list[float]:
    return [sum(k["samples"][rep]["rate_mflops"] for k in r["kernels"]) / len(KERNEL_NAMES)
            for rep in range(r["repetitions"])]


class Comparison(unittest.TestCase):
    def setUp(self) -> None:
        self.con = support.memory_store()
        self.addCleanup(self.con.close)
        half = {k: v * 0.5 for k, v in support.record_fixture.MEANS.items()}
        self.records = [
            support.record(seed=1, repetitions=3, when=0),
            support.record(seed=2, repetitions=2, when=1, host="node02"),
            support.record(seed=3, repetitions=2, when=2, wrong=("LU",)),
            support.record(seed=4, repetitions=1, when=3),
            support.record(seed=5, repetitions=2, when=4),
        ] + [support.record(seed=6 + i, repetitions=4, when=5 + i, flags="-O2", revision="1b06add", means=half)
             for i in range(5)]
        self.tags = ["a"] * 5 + ["b"] * 5
        support.store_runs(self.con, self.records, self.tags)

    def test_the_samples_are_each_runs_median(self) -> None:
        side = selection_samples(self.con, ["tag:a"])
        self.assertEqual([r["id"] for r in side.runs], [1, 2, 3, 4, 5])
        self.assertEqual(side.text, "tag:a")
        for i, name in enumerate(KERNEL_NAMES):
            expected = [statistics.median(s["rate_mflops"] for s in r["kernels"][i]["samples"])
                        for r in self.records[:5]]
            self.assertEqual(side.samples[name], expected, name)
            self.assertEqual(side.by_run[name], dict(zip([1, 2, 3, 4, 5], expected)), name)
        # The run with a wrong answer has no composite.
        self.assertEqual(len(side.samples[COMPOSITE]), 4)
        for got, r in zip(side.samples[COMPOSITE], self.records[:2] + self.records[3:5]):
            middle = statistics.median(composites(r))
            self.assertAlmostEqual(got, middle, delta=1e-9 * middle)

    def test_the_rows_notes_and_descriptions_of_two_sides(self) -> None:
        c = compare_sides(self.con, ["tag:a"], ["tag:b"])
        self.assertIsNone(c.pairs)
        self.assertEqual([r.kernel for r in c.rows], list(ROWS))
        for row in c.rows:
            self.assertEqual((row.n_a, row.n_b), (len(c.a.samples[row.kernel]), len(c.b.samples[row.kernel])))
            self.assertEqual(row.n_b, 5)
            self.assertEqual(row.median_a, statistics.median(c.a.samples[row.kernel]))
            self.assertEqual(row.median_b, statistics.median(c.b.samples[row.kernel]))
            assert row.median_a is not None and row.median_b is not None
            self.assertEqual(row.ratio, row.median_b / row.median_a)
            self.assertEqual(row.verdict, "slower", row.kernel)
        self.assertEqual(len(c.notes), 2, c.notes)
        self.assertTrue(c.notes[0].startswith("the selections differ in build flags: A has -O3 "), c.notes[0])
        self.assertTrue(c.notes[0].endswith(", B has -O2"), c.notes[0])
        self.assertEqual(c.notes[1], "A holds 1 run with wrong answers: their rates count, their composite does not")
        self.assertEqual(c.differences, [])
        self.assertEqual(describe(c.a), "tag:a: 5 runs, 2 hosts, revision 0ae6d64")
        self.assertEqual(describe(c.b), "tag:b: 5 runs, node01, revision 1b06add")

    def test_the_conditions_differences_are_among_the_notes_of_comparison(self) -> None:
        for r in self.records[5:]:
            r["conditions"]["load_average_start"] = [8.7, 5.0, 3.0]
        con = support.memory_store()
        self.addCleanup(con.close)
        support.store_runs(con, self.records, self.tags)
        rows, a, b, notes = comparison(con, ["tag:a"], ["tag:b"])
        self.assertEqual(notes[2:], ["the conditions differ: load: median load average A 0.10, B 8.70"])

    def test_each_run_names_its_own_kernels(self) -> None:
        # Runs of some kernels (FFT and LU), and of a kernel this package does
        # not know: each is read by the names its record gives, the
        # composite only of the runs of all their kernels, over their own
        # number of kernels.
        con = support.memory_store()
        self.addCleanup(con.close)
        some = support.record(seed=5, repetitions=2)
        some["kernels"] = [k for k in some["kernels"] if k["name"] in ("FFT", "LU")]
        del some["composite_mflops"]
        six = support.record(seed=6, repetitions=2)
        six["kernels"].append(dict(six["kernels"][0], name="Sum"))
        six["composite_mflops"] = sum(k["rate_mflops"] for k in six["kernels"]) / 6
        full = support.record(seed=7, repetitions=2)
        support.store_runs(con, [some, six, full], ["some", "six", "full"])
        side = selection_samples(con, ["tag:some"])
        self.assertEqual(list(side.samples), ["FFT", "LU"])
        self.assertEqual(side.samples["LU"], [statistics.median(s["rate_mflops"] for s in some["kernels"][1]["samples"])])
        side = selection_samples(con, ["tag:six"])
        self.assertEqual(list(side.samples), list(KERNEL_NAMES) + ["Sum", COMPOSITE])
        self.assertEqual(side.samples[COMPOSITE],
                         [statistics.median(sum(k["samples"][rep]["rate_mflops"] for k in six["kernels"]) / 6
                                            for rep in range(2))])
        rows, _, _, _ = comparison(con, ["tag:some"], ["tag:full"])
        self.assertEqual([r.kernel for r in rows], ["FFT", "LU"])
        rows, _, _, _ = comparison(con, ["tag:six"], ["tag:full"])
        self.assertEqual([r.kernel for r in rows], list(ROWS))
        rows, _, _, _ = comparison(con, ["tag:six"], ["tag:six"])
        self.assertEqual([r.kernel for r in rows], list(KERNEL_NAMES) + ["Sum", COMPOSITE])

    def test_a_side_that_chooses_no_run_is_a_failure(self) -> None:
        with self.assertRaisesRegex(Failure, "^no run matches 'tag:c'$"):
            comparison(self.con, ["tag:a"], ["tag:c"])


def interleaved(con: sqlite3.Connection, rounds: int, factor: dict[str, float], stored_as_rounds: bool = True,
                order: int = 0) -> list[int]:
    """ROUNDS rounds of a base and a candidate whose kernels run at FACTOR
    of the base's rates, each round on a machine whose speed is a round's
    own (0.6 to 1.4 of a quiet one's), stored as one comparison's runs with
    their rounds, or as plain runs: the run ids."""
    runs: list[RoundRun] = []
    for i in range(rounds):
        speed = 0.6 + 0.8 * ((i * 7 + order) % rounds) / max(rounds - 1, 1)
        for place, executable in enumerate((i % 2, 1 - i % 2)):
            means = {k: v * speed * (factor.get(k, 1.0) if executable else 1.0)
                     for k, v in support.record_fixture.MEANS.items()}
            r = support.record(seed=100 * i + executable + order, repetitions=3, when=2 * i + place,
                               means=means, spread=0.004)
            runs.append(RoundRun(executable, i, place, f"r{i}-{executable}.json", support.record_file(r)))
    if stored_as_rounds:
        _, done = store_comparison(con, ":memory:", runs, ["base", "new"], rounds)
        return [s.run for s in done if s.run is not None]
    ids = []
    for run in runs:
        ids += support.store_runs(con, [run.record.record], [["base", "new"][run.executable]])
    return ids


class Paired(unittest.TestCase):
    def setUp(self) -> None:
        self.con = support.memory_store()
        self.addCleanup(self.con.close)

    def verdicts(self) -> dict[str, str]:
        c = compare_sides(self.con, ["tag:base"], ["tag:new"])
        return {r.kernel: r.verdict for r in c.rows}

    def test_a_slower_kernel_is_found_in_pairs_whatever_each_rounds_speed(self) -> None:
        interleaved(self.con, 9, {"LU": 0.9})
        c = compare_sides(self.con, ["tag:base"], ["tag:new"])
        assert c.pairs is not None
        self.assertEqual(len(c.pairs), 9)
        # Each pair is one round: a run of each side, one after the other.
        for x, y in c.pairs:
            rx = self.con.execute("SELECT comparison, round FROM rounds WHERE run = ?", (x,)).fetchone()
            ry = self.con.execute("SELECT comparison, round FROM rounds WHERE run = ?", (y,)).fetchone()
            self.assertEqual(tuple(rx), tuple(ry))
        rows = {r.kernel: r for r in c.rows}
        self.assertEqual(rows["LU"].verdict, "slower")
        assert rows["LU"].interval is not None and rows["LU"].ratio is not None
        self.assertLess(rows["LU"].interval[1], 0.95)
        self.assertAlmostEqual(rows["LU"].ratio, 0.9, delta=0.01)
        for kernel in ("FFT", "SOR", "MonteCarlo", "Sparse matmult"):
            self.assertEqual(rows[kernel].verdict, "no change", kernel)
        self.assertEqual(c.differences, [])

    def test_the_same_runs_unpaired_hide_the_slower_kernel(self) -> None:
        interleaved(self.con, 9, {"LU": 0.9}, stored_as_rounds=False)
        c = compare_sides(self.con, ["tag:base"], ["tag:new"])
        self.assertIsNone(c.pairs)
        self.assertEqual({r.kernel: r.verdict for r in c.rows}["LU"], "no change")

    def test_a_build_against_itself_is_no_change_in_every_row(self) -> None:
        for order in range(3):
            with self.subTest(order=order):
                con = support.memory_store()
                self.addCleanup(con.close)
                self.con = con
                interleaved(con, 9, {}, order=order)
                self.assertEqual(set(self.verdicts().values()), {"no change"})

    def test_too_few_rounds_are_unsure(self) -> None:
        interleaved(self.con, 7, {"LU": 0.5})
        self.assertEqual(set(self.verdicts().values()), {"unsure"})

    def test_runs_that_are_not_all_paired_are_judged_unpaired(self) -> None:
        ids = interleaved(self.con, 9, {"LU": 0.9})
        # One more run of the base, outside the comparison.
        support.store_runs(self.con, [support.record(seed=999)], ["base"])
        c = compare_sides(self.con, ["tag:base"], ["tag:new"])
        self.assertIsNone(c.pairs)
        # A selection of some rounds is paired over those rounds.
        chosen = ",".join(str(i) for i in ids[:8])
        c = compare_sides(self.con, [f"{chosen} tag:base"], [f"{chosen} tag:new"])
        assert c.pairs is not None
        self.assertEqual(len(c.pairs), 4)

    def test_rounds_holding_two_runs_of_a_side_are_judged_unpaired(self) -> None:
        runs = []
        for i in range(9):
            for place in range(3):
                r = support.record(seed=10 * i + place, repetitions=1, when=3 * i + place)
                runs.append(RoundRun(place, i, place, f"r{i}-{place}.json", support.record_file(r)))
        store_comparison(self.con, ":memory:", runs, ["base", "base", "new"], 9)
        self.assertIsNone(compare_sides(self.con, ["tag:base"], ["tag:new"]).pairs)
        # Each executable's runs on their own are pairs again.
        chosen = ",".join(str(3 * i + 1) for i in range(9))
        c = compare_sides(self.con, [chosen], ["tag:new"])
        assert c.pairs is not None
        self.assertEqual(c.pairs, [(3 * i + 1, 3 * i + 3) for i in range(9)])

    def test_a_failed_store_keeps_nothing_of_the_comparison(self) -> None:
        r = support.record(seed=1)
        bad = support.record(seed=2)
        del bad["machine"]["host"]
        runs = [RoundRun(0, 0, 0, "a.json", support.record_file(r)),
                RoundRun(1, 0, 1, "b.json", support.record_file(bad))]
        with self.assertRaises(Exception):
            store_comparison(self.con, ":memory:", runs, ["base", "new"], 1)
        counts = [self.con.execute(f"SELECT count(*) FROM {t}").fetchone()[0]
                  for t in ("runs", "samples", "comparisons", "rounds")]
        self.assertEqual(counts, [0, 0, 0, 0])


class Sizes(unittest.TestCase):
    def test_fifty_comparisons_and_pages_of_3_to_8_runs_against_3_to_200_never_fail(self) -> None:
        from veltrix2.page import page
        con = support.memory_store()
        self.addCleanup(con.close)
        rng = random.Random(37)
        # Runs 1-8 and 9-208, of 1 to 5 repetitions; rates of whole Mflops,
        # so that many samples are tied.
        means = {k: float(round(v)) for k, v in support.record_fixture.MEANS.items()}
        records = [support.record(seed=i, when=i, repetitions=rng.randint(1, 5), spread=0.001, means=means,
                                  host=f"node{i % 3}") for i in range(208)]
        for r in records:
            for k in r["kernels"]:
                for sample in k["samples"]:
                    sample["rate_mflops"] = float(round(sample["rate_mflops"]))
        support.store_runs(con, records)
        for _ in range(50):
            a, b = rng.randint(3, 8), rng.randint(3, 200)
            base, candidate = f"1-{a}", f"9-{8 + b}"
            with self.subTest(a=a, b=b):
                rows, side_a, side_b, _ = comparison(con, [base], [candidate])
                self.assertEqual((len(side_a.runs), len(side_b.runs)), (a, b))
                self.assertEqual([r.kernel for r in rows], list(ROWS))
                for row in rows:
                    self.assertIn(row.verdict, ("faster", "slower", "no change", "unsure"))
                    if row.interval is not None:
                        self.assertLessEqual(row.interval[0], row.interval[1])
                text = page(con, [f"1-{8 + b}"], "host", base, candidate, 20)
                self.assertIn(f"A: {base}: {a} runs", text)


if __name__ == "__main__":
    unittest.main()
