#!/usr/bin/python3
"""Two selections of a store compared (veltrix2.comparison): the samples of
a side are every repetition's rate, and the composite of every repetition
of a run that has a composite score; the rows follow the samples; the notes
name what differs between the sides and the runs with wrong answers."""
import random
import statistics
import unittest

import support

from veltrix2.comparison import comparison, describe, selection_samples
from veltrix2.frame import Failure
from veltrix2.kernels import COMPOSITE, KERNEL_NAMES, ROWS


class Comparison(unittest.TestCase):
    def setUp(self) -> None:
        self.con = support.memory_store()
        self.addCleanup(self.con.close)
        self.records = [
            support.record(seed=1, repetitions=3, when=0),
            support.record(seed=2, repetitions=2, when=1, host="node02"),
            support.record(seed=3, repetitions=2, when=2, wrong=("LU",)),
            support.record(seed=4, repetitions=4, when=3, flags="-O2", revision="1b06add",
                           means={k: v * 0.5 for k, v in support.record_fixture.MEANS.items()}),
        ]
        support.store_runs(self.con, self.records, ["a", "a", "a", "b"])

    def test_the_samples_are_every_repetition_and_each_repetitions_composite(self) -> None:
        side = selection_samples(self.con, ["tag:a"])
        self.assertEqual([r["id"] for r in side.runs], [1, 2, 3])
        self.assertEqual(side.text, "tag:a")
        for i, name in enumerate(KERNEL_NAMES):
            self.assertEqual(side.samples[name], [s["rate_mflops"] for r in self.records[:3]
                                                  for s in r["kernels"][i]["samples"]], name)
        # The run with a wrong answer has no composite, so neither have its repetitions.
        composites = [sum(k["samples"][rep]["rate_mflops"] for k in r["kernels"]) / len(KERNEL_NAMES)
                      for r in self.records[:2] for rep in range(r["repetitions"])]
        self.assertEqual(len(side.samples[COMPOSITE]), 5)
        for got, expected in zip(side.samples[COMPOSITE], composites):
            self.assertAlmostEqual(got, expected, delta=1e-9 * expected)

    def test_the_rows_notes_and_descriptions_of_two_sides(self) -> None:
        rows, a, b, notes = comparison(self.con, ["tag:a"], ["tag:b"])
        self.assertEqual([r.kernel for r in rows], list(ROWS))
        for row in rows:
            self.assertEqual((row.n_a, row.n_b), (len(a.samples[row.kernel]), len(b.samples[row.kernel])))
            self.assertEqual(row.median_a, statistics.median(a.samples[row.kernel]))
            self.assertEqual(row.median_b, statistics.median(b.samples[row.kernel]))
            assert row.median_a is not None and row.median_b is not None
            self.assertEqual(row.ratio, row.median_b / row.median_a)
            self.assertEqual(row.verdict, "slower")
        self.assertEqual(len(notes), 2, notes)
        self.assertTrue(notes[0].startswith("the selections differ in build flags: A has -O3 "), notes[0])
        self.assertTrue(notes[0].endswith(", B has -O2"), notes[0])
        self.assertEqual(notes[1], "A holds 1 run with wrong answers: their rates count, their composite does not")
        self.assertEqual(describe(a), "tag:a: 3 runs, 2 hosts, revision 0ae6d64")
        self.assertEqual(describe(b), "tag:b: 1 run, node01, revision 1b06add")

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
        self.assertEqual(side.samples["LU"], [s["rate_mflops"] for s in some["kernels"][1]["samples"]])
        side = selection_samples(con, ["tag:six"])
        self.assertEqual(list(side.samples), list(KERNEL_NAMES) + ["Sum", COMPOSITE])
        self.assertEqual(side.samples[COMPOSITE],
                         [sum(k["samples"][rep]["rate_mflops"] for k in six["kernels"]) / 6 for rep in range(2)])
        rows, _, _, _ = comparison(con, ["tag:some"], ["tag:full"])
        self.assertEqual([r.kernel for r in rows], ["FFT", "LU"])
        rows, _, _, _ = comparison(con, ["tag:six"], ["tag:full"])
        self.assertEqual([r.kernel for r in rows], list(ROWS))
        rows, _, _, _ = comparison(con, ["tag:six"], ["tag:six"])
        self.assertEqual([r.kernel for r in rows], list(KERNEL_NAMES) + ["Sum", COMPOSITE])

    def test_a_side_that_chooses_no_run_is_a_failure(self) -> None:
        with self.assertRaisesRegex(Failure, "^no run matches 'tag:c'$"):
            comparison(self.con, ["tag:a"], ["tag:c"])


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
