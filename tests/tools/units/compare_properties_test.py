#!/usr/bin/python3
"""What the compare command's statistics promise, through the functions the
command uses (veltrix2.stats.compare_samples, veltrix2.comparison): a set
against itself is never faster or slower (stats_test.py); multiplying every sample of B by
c multiplies the ratio and both ends of its interval by c, and moves no
verdict toward slower for c > 1 (toward faster for c < 1); multiplying both
sides by c changes no verdict; a selection's samples are exactly the
medians of the repetitions of the runs a plain reading of the records
gives. Each row alone (compare_samples) and the rows of one comparison
judged together as the command judges them (compare_family). The interval's
coverage is coverage_test.py's."""
import statistics
import unittest
from typing import Any

import support
from hypothesis import given
from hypothesis import strategies as st

from veltrix2 import comparison, stats
from veltrix2.frame import Failure
from veltrix2.kernels import COMPOSITE, ROWS

# From slower to faster; unsure stands apart.
ORDER = {"slower": 0, "no change": 1, "faster": 2}

# Rates spread wide, and rates from a few hundredths, many of them tied.
samples = st.one_of(st.lists(support.rates(), min_size=0, max_size=12),
                    st.lists(support.rates(100, 106), min_size=0, max_size=12))
factors = st.sampled_from([1e-3, 0.37, 0.5, 0.9, 0.999, 1.001, 1.1, 1.9, 2.0, 7.25, 1e3])


def close(x: float, y: float) -> bool:
    return abs(x - y) <= 1e-12 * abs(y)


def expect_scaled(test: unittest.TestCase, plain: stats.KernelComparison,
                  scaled: stats.KernelComparison, c: float) -> None:
    """SCALED's ratio and interval are PLAIN's times C."""
    test.assertEqual(scaled.ratio is None, plain.ratio is None)
    if plain.ratio is not None and scaled.ratio is not None:
        test.assertTrue(close(scaled.ratio, plain.ratio * c), (scaled.ratio, plain.ratio))
    test.assertEqual(scaled.interval is None, plain.interval is None)
    if plain.interval is not None and scaled.interval is not None:
        for s, p in zip(scaled.interval, plain.interval):
            test.assertTrue(close(s, p * c), (scaled.interval, plain.interval))


class Properties(unittest.TestCase):
    @given(samples, samples, factors)
    def test_scaling_b_scales_the_ratio_and_its_interval(self, a: list[float], b: list[float],
                                                         c: float) -> None:
        plain = stats.compare_samples("FFT", a, b)
        scaled = stats.compare_samples("FFT", a, [x * c for x in b])
        expect_scaled(self, plain, scaled, c)
        if plain.verdict == "unsure":
            self.assertEqual(scaled.verdict, "unsure")
        elif c > 1:
            self.assertGreaterEqual(ORDER[scaled.verdict], ORDER[plain.verdict])
        else:
            self.assertLessEqual(ORDER[scaled.verdict], ORDER[plain.verdict])

    @given(samples, samples, factors)
    def test_scaling_both_sides_changes_no_verdict(self, a: list[float], b: list[float],
                                                   c: float) -> None:
        plain = stats.compare_samples("SOR", a, b)
        scaled = stats.compare_samples("SOR", [x * c for x in a], [x * c for x in b])
        self.assertEqual(scaled.verdict, plain.verdict)


# The rows of one comparison: a few kernels, each with its two sides.
families = st.lists(st.tuples(samples, samples), min_size=1, max_size=4)


def family(pairs: list[tuple[list[float], list[float]]]) -> list[stats.KernelComparison]:
    return stats.compare_family([(ROWS[i], a, b) for i, (a, b) in enumerate(pairs)])


class FamilyProperties(unittest.TestCase):
    @given(st.lists(samples, min_size=1, max_size=4))
    def test_sets_against_themselves_are_never_faster_or_slower(self, sides: list[list[float]]) -> None:
        for row in family([(a, list(a)) for a in sides]):
            self.assertIn(row.verdict, ("no change", "unsure"))

    @given(families, factors)
    def test_scaling_every_b_scales_each_ratio_and_its_interval(
            self, pairs: list[tuple[list[float], list[float]]], c: float) -> None:
        plain = family(pairs)
        scaled = family([(a, [x * c for x in b]) for a, b in pairs])
        # A row's verdict may move back in a family: see below.
        for p, s in zip(plain, scaled):
            expect_scaled(self, p, s, c)

    # Fails today. Holm's adjustment makes each row's verdict depend on the
    # other rows' p values: here scaling every B by 1.1 turns the second
    # row from slower (p 0.016) to faster (p 0.027), the family's smallest p
    # becomes the first row's 0.0177, which times three is no longer below
    # 0.05, and the third row, faster at 1.0, is no change at 1.1, though on
    # its own it moves the right way (p 0.030 to 0.017). Found by this
    # file's family property run with 3000 examples.
    @unittest.expectedFailure
    def test_scaling_every_b_moves_no_row_of_a_family_toward_slower(self) -> None:
        pairs = [([0.01, 0.01, 0.01, 0.01], [1.0, 1.0, 1.0, 1.01]),
                 ([1.05, 1.06, 1.07, 1.1], [1.0, 1.01, 1.02, 1.03, 1.04]),
                 ([1.0, 1.0, 1.0, 1.01, 1.01], [1.01, 1.02, 1.02, 1.03])]
        plain = family(pairs)
        scaled = family([(a, [x * 1.1 for x in b]) for a, b in pairs])
        self.assertEqual(plain[2].verdict, "faster")
        self.assertEqual(scaled[2].verdict, "faster")

    @given(families, factors)
    def test_scaling_both_sides_of_every_row_changes_no_verdict(
            self, pairs: list[tuple[list[float], list[float]]], c: float) -> None:
        plain = family(pairs)
        scaled = family([([x * c for x in a], [x * c for x in b]) for a, b in pairs])
        self.assertEqual([r.verdict for r in scaled], [r.verdict for r in plain])


# A run as the plain reading sees it: its host, its repetitions' rates (one a
# kernel, in the run order) and whether its answers were right.
runs = st.lists(st.tuples(st.sampled_from(["a", "b"]), st.integers(1, 4), st.booleans(),
                          st.integers(0, 1000)),
                min_size=1, max_size=6)


class Selections(unittest.TestCase):
    @given(runs, st.sampled_from([["host:a"], ["host:b"], [], ["1,3"], ["2-4", "host:a"]]))
    def test_a_selections_samples_are_its_runs_medians(self, drawn: list[Any],
                                                           words: list[str]) -> None:
        records = [support.record(seed=seed, host=host, repetitions=repetitions, when=i,
                                  wrong=() if right else ("LU",))
                   for i, (host, repetitions, right, seed) in enumerate(drawn)]
        con = support.memory_store()
        try:
            ids = support.store_runs(con, records)
            chosen = []
            for run_id, r in zip(ids, records):
                host_terms = [w[5:] for w in words if w.startswith("host:")]
                id_terms = [w for w in words if not w.startswith("host:")]
                in_ids = not id_terms or any(
                    int(p.partition("-")[0]) <= run_id <= int(p.partition("-")[2] or p.partition("-")[0])
                    for w in id_terms for p in w.split(","))
                if in_ids and (not host_terms or r["machine"]["host"] in host_terms):
                    chosen.append(r)
            if not chosen:
                with self.assertRaises(Failure):
                    comparison.selection_samples(con, words)
                return
            side = comparison.selection_samples(con, words)
        finally:
            con.close()
        expected: dict[str, list[float]] = {k: [] for k in ROWS}
        # One sample a run: the median of its repetitions.
        for r in chosen:
            for k in r["kernels"]:
                expected[k["name"]].append(statistics.median(s["rate_mflops"] for s in k["samples"]))
            if r["composite_mflops"] is not None:
                composites = []
                for rep in range(r["repetitions"]):
                    total = 0.0
                    for k in r["kernels"]:
                        total += k["samples"][rep]["rate_mflops"]
                    composites.append(total / 5)
                expected[COMPOSITE].append(statistics.median(composites))
        self.assertEqual(sorted(side.samples), sorted(ROWS))
        for row in ROWS:
            self.assertEqual(len(side.samples[row]), len(expected[row]), row)
            for got, want in zip(sorted(side.samples[row]), sorted(expected[row])):
                self.assertAlmostEqual(got, want, delta=1e-9 * want, msg=row)
        self.assertEqual(len(side.runs), len(chosen))


if __name__ == "__main__":
    unittest.main()
