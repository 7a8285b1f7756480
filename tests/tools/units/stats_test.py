#!/usr/bin/python3
"""The verdict and interval of two sets of samples (veltrix2.stats), against
answers computed here another way: the test's exact distribution by
enumeration, the interval by a bootstrap of many more resamples; and its
properties: a set against itself is no change, scaling both sides changes
no verdict, swapping the sides mirrors it."""
import itertools
import math
import unittest
from typing import Optional

import support
from hypothesis import given
from hypothesis import strategies as st

from veltrix2 import stats


def exact_p(a: list[float], b: list[float]) -> float:
    """The two-sided p value of the Mann-Whitney U statistic of B against A
    (no ties), from every way of splitting the pooled samples in two."""
    pooled = sorted(a + b)
    observed = sum(y > x for y in b for x in a)
    counts = []
    for chosen in itertools.combinations(range(len(pooled)), len(b)):
        picked = set(chosen)
        counts.append(sum(pooled[j] > pooled[i] for j in picked for i in range(len(pooled)) if i not in picked))
    below = sum(u <= observed for u in counts) / len(counts)
    above = sum(u >= observed for u in counts) / len(counts)
    return min(1.0, 2 * min(below, above))


def normal_p(a: list[float], b: list[float]) -> float:
    """The two-sided p value of the normal approximation with continuity
    and tie correction, from the midranks of the pooled samples."""
    n, m = len(a), len(b)
    u = sum((y > x) + (y == x) / 2 for y in b for x in a)
    pooled = a + b
    ties = [pooled.count(v) for v in set(pooled)]
    total = n + m
    variance = n * m / 12 * ((total + 1) - sum(t ** 3 - t for t in ties) / (total * (total - 1)))
    z = (abs(u - n * m / 2) - 0.5) / math.sqrt(variance)
    return min(1.0, math.erfc(z / math.sqrt(2)))


class Verdicts(unittest.TestCase):
    def test_verdict_and_p_value_of_small_samples_against_the_exact_distribution(self) -> None:
        cases = [  # A, B, verdict
            ([1, 2, 3, 4, 5], [6, 7, 8, 9, 10], "faster"),
            ([6, 7, 8, 9, 10], [1, 2, 3, 4, 5], "slower"),
            ([10, 11, 12, 13], [1, 2, 3, 14, 15], "no change"),
            ([1, 2, 4, 5, 7], [3, 6, 8, 9, 10], "no change"),  # p 0.095: no change at 0.05
            ([1, 3, 5, 7, 9], [2, 4, 6, 8, 10, 12], "no change"),
            ([20, 21, 22, 23, 24, 25], [10, 11, 12, 13], "slower"),
        ]
        for a, b, verdict in cases:
            with self.subTest(a=a, b=b):
                fa, fb = [float(x) for x in a], [float(x) for x in b]
                got, p = stats.judge(fa, fb)
                self.assertEqual(got, verdict)
                assert p is not None
                self.assertAlmostEqual(p, exact_p(fa, fb), delta=1e-12)

    def test_large_samples_follow_the_normal_approximation(self) -> None:
        a = [100.0 + 3 * i for i in range(60)]
        cases = [(a, [101.5 + 3 * i for i in range(60)], "no change"),
                 (a, [130.5 + 3 * i for i in range(60)], "faster"),
                 (a, [70.5 + 3 * i for i in range(60)], "slower"),
                 # Ties, at a size the exact count would take.
                 (a[:8], [100.0, 103.0, 106.0, 109.0, 130.0, 133.0, 136.0, 139.0], "no change"),
                 (a[:5] * 3, [x + 60 for x in a[:5]] * 3, "faster")]
        for a, b, verdict in cases:
            with self.subTest(b=b[:3]):
                self.assertEqual(stats.method_of(a, b), "normal")
                got, p = stats.judge(a, b)
                self.assertEqual(got, verdict)
                assert p is not None
                self.assertAlmostEqual(p, normal_p(a, b), delta=1e-9)

    def test_the_method_at_each_size_is_exact_only_while_its_cost_is_bounded(self) -> None:
        def distinct(n: int, start: float = 0.0) -> list[float]:
            return [start + i for i in range(n)]

        cases = [  # size of A, of B, the method
            (4, 4, "exact"), (5, 500, "exact"), (50, 50, "exact"), (1, stats.EXACT_MAX_PRODUCT, "exact"),
            (1, stats.EXACT_MAX_PRODUCT + 1, "normal"), (51, 50, "normal"),
            (30, 10000, "normal"),      # 6 runs of 5 repetitions against 2000
            (25000, 25000, "normal"),   # 5000 runs of 5 repetitions a side
        ]
        for n, m, method in cases:
            with self.subTest(n=n, m=m):
                self.assertEqual(stats.method_of(distinct(n), distinct(m, 0.5)), method)
                if n * m <= 20000:
                    self.assertEqual(stats.mann_whitney(distinct(n), distinct(m, 0.5)).method, method)
        # The exact count and its bound: C(n+m, n) orders, U from 0 to n*m,
        # symmetric, and each count that of the enumeration.
        for n, m in ((1, 1), (3, 5), (5, 3), (6, 6), (2, 9)):
            counts = stats.u_counts(n, m)
            self.assertEqual(sum(counts), math.comb(n + m, n))
            self.assertEqual(counts, counts[::-1])
            u_of = []
            for picked in itertools.combinations(range(n + m), m):
                chosen = set(picked)
                u_of.append(sum(i < j for j in chosen for i in range(n + m) if i not in chosen))
            self.assertEqual(counts, [u_of.count(u) for u in range(n * m + 1)])

    def test_holm_adjusts_the_rows_step_down(self) -> None:
        cases: list[tuple[list[Optional[float]], list[Optional[float]]]] = [  # p values, adjusted
            ([0.01, 0.04, 0.03, None], [0.03, 0.06, 0.06, None]),
            ([0.005, 0.011, 0.02, 0.04, 0.5, 0.3], [0.03, 0.055, 0.08, 0.12, 0.6, 0.6]),
            ([0.9], [0.9]), ([None, None], [None, None]), ([0.4, 0.3], [0.6, 0.6]),
        ]
        for ps, adjusted in cases:
            with self.subTest(ps=ps):
                got = stats.holm(ps)
                self.assertEqual([g is None for g in got], [a is None for a in adjusted])
                for g, e in zip(got, adjusted):
                    if e is not None:
                        assert g is not None
                        self.assertAlmostEqual(g, e, delta=1e-12)

    def test_a_family_is_judged_on_its_adjusted_p_values(self) -> None:
        a = [100.0 + i for i in range(6)]
        far = [200.0 + i for i in range(6)]      # p 0.0022 alone: faster after Holm over six
        near = [103.5, 104.5, 105.5, 106.5, 107.5, 108.5]  # p 0.026 alone: faster, not in a family
        self.assertEqual(stats.judge(a, near)[0], "faster")
        rows = stats.compare_family([("FFT", a, far), ("SOR", a, near), ("LU", a, a), ("x", a, a),
                                     ("y", a, a), ("z", a[:3], a)])
        self.assertEqual([r.verdict for r in rows], ["faster", "no change", "no change", "no change",
                                                     "no change", "unsure"])
        p_far = stats.judge(a, far)[1]
        assert p_far is not None and rows[0].p is not None
        self.assertAlmostEqual(rows[0].p, 5 * p_far, delta=1e-12)
        # Four a side can never reach 0.05 / 6 (its smallest p is 2/70): unsure, not no change.
        four = stats.compare_family([(k, a[:4], far[:4]) for k in "abcdef"])
        self.assertEqual({r.verdict for r in four}, {"unsure"})
        self.assertEqual(stats.compare_family([("FFT", a[:4], far[:4])])[0].verdict, "faster")

    def test_fewer_than_the_minimum_on_a_side_is_unsure(self) -> None:
        few, many = [1.0, 2.0, 3.0], [float(x) for x in range(10, 30)]
        self.assertEqual(stats.MIN_SAMPLES, 4)
        cases: list[tuple[list[float], list[float]]] = [(few, many), (many, few), ([], many), ([], [])]
        for a, b in cases:
            with self.subTest(a=len(a), b=len(b)):
                self.assertEqual(stats.judge(a, b), ("unsure", None))
        self.assertEqual(stats.judge(few + [4.0], [x + 100 for x in few + [4.0]])[0], "faster")


class Intervals(unittest.TestCase):
    def test_the_interval_is_the_95_percent_percentile_bootstrap_of_the_ratio_of_medians(self) -> None:
        import numpy as np
        a = [float(x) for x in range(100, 120)]
        b = [x * 1.1 for x in a]
        interval = stats.ratio_interval(a, b)
        assert interval is not None
        # The same bootstrap with 200 times the resamples, and another generator.
        rng = np.random.default_rng(1)
        ia = rng.integers(0, len(a), (200000, len(a)))
        ib = rng.integers(0, len(b), (200000, len(b)))
        ratios = np.median(np.asarray(b)[ib], axis=1) / np.median(np.asarray(a)[ia], axis=1)
        low, high = np.percentile(ratios, [2.5, 97.5])
        # 50000 resamples place a 2.5 % quantile within about 0.1 % of its value here;
        # a 90 % interval would end 1.5 % inside at either end.
        self.assertAlmostEqual(interval[0], low, delta=0.005 * low)
        self.assertAlmostEqual(interval[1], high, delta=0.005 * high)
        self.assertEqual(stats.INTERVAL_HEADING, "95% interval")
        self.assertEqual(stats.ratio_interval(a, b), interval)

    def test_no_interval_below_the_minimum_a_side_or_with_a_rate_of_zero(self) -> None:
        for a, b in (([1.0, 2.0, 3.0], [1.0, 2.0, 3.0, 4.0]), ([1.0, 2.0, 3.0, 4.0], [1.0]),
                     ([0.0, 2.0, 3.0, 4.0], [1.0, 2.0, 3.0, 4.0])):
            with self.subTest(a=a, b=b):
                self.assertIsNone(stats.ratio_interval(a, b))

    def test_few_samples_get_the_converged_interval(self) -> None:
        import numpy as np
        # Five a side: the bootstrap distribution of the ratio is lumpy; the
        # interval is that of two million ordinary resamples.
        cases = [([2412.0, 2301.5, 2511.0, 1190.0, 2470.0], [1210.0, 2390.0, 1180.0, 2460.0, 1850.0]),
                 ([100.0, 101.0, 99.0, 130.0, 70.0, 98.0], [90.0, 95.0, 93.0, 99.0, 120.0, 91.0, 60.0])]
        rng = np.random.default_rng(7)
        for a, b in cases:
            with self.subTest(a=a):
                ia = rng.integers(0, len(a), (2000000, len(a)))
                ib = rng.integers(0, len(b), (2000000, len(b)))
                ratios = np.median(np.asarray(b)[ib], axis=1) / np.median(np.asarray(a)[ia], axis=1)
                low, high = np.quantile(ratios, [0.025, 0.975])
                interval = stats.ratio_interval(a, b)
                assert interval is not None
                self.assertAlmostEqual(interval[0], low, delta=1e-9 * low)
                self.assertAlmostEqual(interval[1], high, delta=1e-9 * high)

    def test_a_row_with_an_empty_side_has_no_median_and_no_ratio(self) -> None:
        row = stats.compare_samples("LU", [], [1.0, 2.0, 3.0, 4.0])
        self.assertEqual(stats.compare_family([("LU", [], [1.0, 2.0, 3.0, 4.0])])[0], row)
        self.assertEqual((row.n_a, row.n_b, row.median_a, row.median_b, row.ratio, row.interval, row.verdict),
                         (0, 4, None, 2.5, None, None, "unsure"))


samples = st.lists(support.rates(), min_size=0, max_size=12)
# Factors that scale a rate of hundredths without bringing two distinct rates together.
factors = st.sampled_from([1e-3, 0.37, 0.5, 1.9, 2.0, 7.25, 1e3])


class Properties(unittest.TestCase):
    @given(samples)
    def test_a_set_against_itself_is_no_change(self, a: list[float]) -> None:
        row = stats.compare_samples("FFT", a, a)
        self.assertEqual(row.verdict, "unsure" if len(a) < stats.MIN_SAMPLES else "no change")
        if a:
            self.assertEqual(row.ratio, 1.0)
        if row.interval is not None:
            self.assertLessEqual(row.interval[0], 1.0)
            self.assertGreaterEqual(row.interval[1], 1.0)

    @given(samples, samples, factors)
    def test_scaling_both_sides_changes_no_verdict(self, a: list[float], b: list[float], factor: float) -> None:
        plain = stats.compare_samples("SOR", a, b)
        scaled = stats.compare_samples("SOR", [x * factor for x in a], [x * factor for x in b])
        self.assertEqual((scaled.verdict, scaled.p), (plain.verdict, plain.p))
        self.assertEqual(scaled.interval is None, plain.interval is None)
        if plain.ratio is not None:
            assert scaled.ratio is not None
            self.assertAlmostEqual(scaled.ratio, plain.ratio, delta=1e-12 * plain.ratio)
        if plain.interval is not None and scaled.interval is not None:
            for s, p in zip(scaled.interval, plain.interval):
                self.assertAlmostEqual(s, p, delta=1e-12 * p)

    @given(samples, samples)
    def test_swapping_the_sides_mirrors_the_verdict(self, a: list[float], b: list[float]) -> None:
        mirror = {"faster": "slower", "slower": "faster", "no change": "no change", "unsure": "unsure"}
        forward, backward = stats.judge(a, b), stats.judge(b, a)
        self.assertEqual(backward[0], mirror[forward[0]])
        self.assertEqual(backward[1], forward[1])

    @given(st.lists(samples, min_size=1, max_size=6))
    def test_a_family_of_sets_against_themselves_finds_no_change(self, sets: list[list[float]]) -> None:
        rows = stats.compare_family([(str(i), a, a) for i, a in enumerate(sets)])
        for row, a in zip(rows, sets):
            self.assertIn(row.verdict, ("no change", "unsure"))
            if len(a) < stats.MIN_SAMPLES:
                self.assertEqual((row.verdict, row.p), ("unsure", None))

    @given(st.lists(st.tuples(samples, samples), min_size=1, max_size=6), factors)
    def test_scaling_both_sides_of_a_family_changes_no_verdict(self, pairs: list[tuple[list[float], list[float]]],
                                                               factor: float) -> None:
        plain = stats.compare_family([(str(i), a, b) for i, (a, b) in enumerate(pairs)])
        scaled = stats.compare_family([(str(i), [x * factor for x in a], [x * factor for x in b])
                                       for i, (a, b) in enumerate(pairs)])
        self.assertEqual([(r.verdict, r.p) for r in scaled], [(r.verdict, r.p) for r in plain])


if __name__ == "__main__":
    unittest.main()
